#pragma once
// The stone hall behind the drum: a synthetic impulse response (korvend::StoneHall), convolved with
// the dry drum on the audio thread and mixed in at a level that glides.
//
// The convolution is partitioned in two tiers, both overlap-save on FFTW plans made off the audio
// thread (out of place, on buffers that live as long as the plans, so executing them allocates
// nothing):
//   head  the first HEAD taps, in partitions of the host's block size (a power of two), with no
//         latency: each call transforms the part of the block it has so far;
//   tail  the rest, in partitions of HEAD samples. A tail partition needs only input that is at
//         least HEAD samples old, so each one is transformed once, when its input block is
//         complete; the multiply-adds for the next block are spread over the calls in between.
// A new hall (a room-size change from the page) is built on the message thread and handed over
// under a spin lock; the audio thread crossfades from the old one over FADE_SECONDS and hands it
// back for the message thread to free. Nothing on the audio thread allocates or frees.

#include "StoneHall.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace hv
{

// One FFT size, forward and inverse, on scratch buffers of its own. FFTW's planner is not
// re-entrant: plans are made and destroyed under one lock for the whole process (instances may
// be prepared on different threads at once); executing a plan needs no lock.
class RealFft
{
  public:
    explicit RealFft(int n) : size(n)
    {
        const std::lock_guard<std::mutex> hold(plannerLock());
        time = fftwf_alloc_real(static_cast<std::size_t>(n));
        freq = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
        forwardPlan = fftwf_plan_dft_r2c_1d(n, time, freq, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d(n, freq, time, FFTW_ESTIMATE);
        std::fill(time, time + n, 0.0f);
    }

    ~RealFft()
    {
        const std::lock_guard<std::mutex> hold(plannerLock());
        fftwf_destroy_plan(forwardPlan);
        fftwf_destroy_plan(inversePlan);
        fftwf_free(time);
        fftwf_free(freq);
    }

    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    void forward() { fftwf_execute(forwardPlan); } // time -> freq
    void inverse() { fftwf_execute(inversePlan); } // freq -> time, unscaled (times size)

    const int size;
    float* time = nullptr;         // size reals
    fftwf_complex* freq = nullptr; // size / 2 + 1 bins

  private:
    static std::mutex& plannerLock()
    {
        static std::mutex m;
        return m;
    }

    fftwf_plan forwardPlan = nullptr, inversePlan = nullptr;
};

// One channel's convolution with one stretch of the response, uniformly partitioned: partitions
// of `part` taps, transforms of 2 × part (overlap-save). Spectra are kept split into real and
// imaginary rows so the multiply-adds run straight down memory.
class PartitionedConvolver
{
  public:
    PartitionedConvolver(const float* taps, int count, int partLength, RealFft& transform)
        : part(partLength), bins(partLength + 1), parts(std::max(1, (count + partLength - 1) / partLength)),
          fft(transform), scale(1.0f / static_cast<float>(2 * partLength))
    {
        const auto cells = static_cast<std::size_t>(parts * bins);
        hRe.assign(cells, 0.0f);
        hIm.assign(cells, 0.0f);
        xRe.assign(cells, 0.0f);
        xIm.assign(cells, 0.0f);
        accRe.assign(static_cast<std::size_t>(bins), 0.0f);
        accIm.assign(static_cast<std::size_t>(bins), 0.0f);
        curRe.assign(static_cast<std::size_t>(bins), 0.0f);
        curIm.assign(static_cast<std::size_t>(bins), 0.0f);
        input.assign(static_cast<std::size_t>(2 * part), 0.0f);
        output.assign(static_cast<std::size_t>(part), 0.0f);

        for (int k = 0; k < parts; ++k)
        {
            std::fill(fft.time, fft.time + 2 * part, 0.0f);
            const int from = k * part;
            const int n = std::max(0, std::min(part, count - from));
            std::copy(taps + from, taps + from + n, fft.time);
            fft.forward();
            split(hRe.data() + k * bins, hIm.data() + k * bins);
        }
    }

    // Samples still to come before the current input block is complete.
    int room() const { return part - pos; }

    // Zero latency (the head): convolves n ≤ room() new samples and writes their output.
    void processNow(const float* in, float* out, int n)
    {
        std::copy(in, in + n, input.data() + part + pos);
        transformInput();
        // Partition 0 against the block so far, plus the older blocks summed at its start.
        multiplyIntoTransform();
        fft.inverse();
        const float* y = fft.time + part + pos;
        for (int i = 0; i < n; ++i) out[i] = y[i] * scale;

        pos += n;
        if (pos == part)
        {
            pushSpectrum();
            // Everything but partition 0 of the next block depends on complete blocks only.
            std::fill(accRe.begin(), accRe.end(), 0.0f);
            std::fill(accIm.begin(), accIm.end(), 0.0f);
            for (int k = 1; k < parts; ++k) accumulate(k);
        }
    }

    // One block late (the tail): takes n ≤ room() new samples; `delayed()` holds the output of the
    // previous complete block, valid until the current one completes.
    void push(const float* in, int n)
    {
        std::copy(in, in + n, input.data() + part + pos);
        pos += n;
        // The older partitions' share of the next output, spread over the block in proportion.
        const auto due =
            parts <= 1 ? 0 : static_cast<int>((static_cast<std::int64_t>(parts - 1) * pos + part - 1) / part);
        while (summed < due) accumulate(++summed);
        if (pos < part) return;

        transformInput();
        multiplyIntoTransform();
        fft.inverse();
        for (int i = 0; i < part; ++i) output[static_cast<std::size_t>(i)] = fft.time[part + i] * scale;
        pushSpectrum();
        std::fill(accRe.begin(), accRe.end(), 0.0f);
        std::fill(accIm.begin(), accIm.end(), 0.0f);
        summed = 0;
    }

    const float* delayed() const { return output.data() + pos; }

    const int part, bins, parts;

  private:
    // The spectrum of the last two input blocks (the current one as far as it goes) into cur.
    void transformInput()
    {
        std::copy(input.begin(), input.end(), fft.time);
        fft.forward();
        split(curRe.data(), curIm.data());
    }

    void split(float* re, float* im) const
    {
        for (int b = 0; b < bins; ++b)
        {
            re[b] = fft.freq[b][0];
            im[b] = fft.freq[b][1];
        }
    }

    // The transform's bins become acc + partition 0 × cur, ready for the inverse.
    void multiplyIntoTransform()
    {
        const float* hr = hRe.data();
        const float* hi = hIm.data();
        const float* xr = curRe.data();
        const float* xi = curIm.data();
        for (int b = 0; b < bins; ++b)
        {
            fft.freq[b][0] = accRe[static_cast<std::size_t>(b)] + (hr[b] * xr[b] - hi[b] * xi[b]);
            fft.freq[b][1] = accIm[static_cast<std::size_t>(b)] + (hr[b] * xi[b] + hi[b] * xr[b]);
        }
    }

    // A complete block: its spectrum becomes the newest of the ring, its samples the older half.
    void pushSpectrum()
    {
        newest = (newest + 1) % parts;
        std::copy(curRe.begin(), curRe.end(), xRe.begin() + newest * bins);
        std::copy(curIm.begin(), curIm.end(), xIm.begin() + newest * bins);
        std::copy(input.begin() + part, input.end(), input.begin());
        std::fill(input.begin() + part, input.end(), 0.0f);
        pos = 0;
    }

    // acc += partition k times the block k - 1 before the newest complete one.
    void accumulate(int k)
    {
        const int slot = ((newest - (k - 1)) % parts + parts) % parts;
        const float* hr = hRe.data() + k * bins;
        const float* hi = hIm.data() + k * bins;
        const float* xr = xRe.data() + slot * bins;
        const float* xi = xIm.data() + slot * bins;
        float* ar = accRe.data();
        float* ai = accIm.data();
        for (int b = 0; b < bins; ++b)
        {
            ar[b] += hr[b] * xr[b] - hi[b] * xi[b];
            ai[b] += hr[b] * xi[b] + hi[b] * xr[b];
        }
    }

    RealFft& fft;
    const float scale;
    std::vector<float> hRe, hIm;     // the response, partition by partition
    std::vector<float> xRe, xIm;     // ring of the last `parts` complete input blocks' spectra
    std::vector<float> accRe, accIm; // the older partitions' share of the next output
    std::vector<float> curRe, curIm; // the current input's spectrum
    std::vector<float> input;        // the previous complete block, then the current one so far
    std::vector<float> output;       // the tail's output for the current block
    int pos = 0;                     // samples of the current block so far
    int newest = 0;                  // ring slot of the newest complete block
    int summed = 0;                  // older partitions already in acc (tail)
};

// One hall: the response for one length and rate, split into head and tail, for both channels,
// with everything its processing touches.
class Hall
{
  public:
    static constexpr int HEAD = 4096; // taps convolved without latency, and the tail's partition

    Hall(const juce::AudioBuffer<float>& response, int headPart)
        : length(response.getNumSamples()), headFft(2 * headPart), tailFft(2 * HEAD)
    {
        const int headTaps = std::min(length, HEAD);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* taps = response.getReadPointer(ch);
            head[ch] = std::make_unique<PartitionedConvolver>(taps, headTaps, headPart, headFft);
            if (length > HEAD)
            {
                tail[ch] = std::make_unique<PartitionedConvolver>(taps + HEAD, length - HEAD, HEAD, tailFft);
            }
        }
    }

    // Largest stretch the next call of `process` may take.
    int room() const { return tail[0] ? std::min(head[0]->room(), tail[0]->room()) : head[0]->room(); }

    // Both channels over n ≤ room() samples.
    void process(const float* const* in, float* const* out, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            head[ch]->processNow(in[ch], out[ch], n);
            if (tail[ch])
            {
                const float* t = tail[ch]->delayed();
                for (int i = 0; i < n; ++i) out[ch][i] += t[i];
                tail[ch]->push(in[ch], n);
            }
        }
    }

    const int length; // taps a channel

  private:
    RealFft headFft, tailFft;
    std::unique_ptr<PartitionedConvolver> head[2], tail[2];
};

class Room
{
  public:
    static constexpr double MIN_SECONDS = 0.4, MAX_SECONDS = 5.0, DEFAULT_SECONDS = 2.6;
    static constexpr double FADE_SECONDS = 0.05; // from one hall to the next
    static constexpr int MIN_HEAD_PART = 64;

    // The stone hall for `seconds` at `sampleRate` (see korvend::StoneHall, which the page's
    // WebAssembly build makes too): both channels, as long as the tail needs to fade below -90 dB.
    static juce::AudioBuffer<float> response(double seconds, double sampleRate)
    {
        const korvend::StoneHall hall(seconds, sampleRate);
        juce::AudioBuffer<float> ir(2, hall.length());
        ir.copyFrom(0, 0, hall.leftSamples(), hall.length());
        ir.copyFrom(1, 0, hall.rightSamples(), hall.length());
        return ir;
    }

    static double clampSeconds(double seconds)
    {
        if (std::isnan(seconds)) return DEFAULT_SECONDS;
        return std::max(MIN_SECONDS, std::min(seconds, MAX_SECONDS));
    }

    Room() = default;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    // Builds the hall for `seconds` and plays it from the next sample on, with no crossfade and a
    // fresh history: what follows is the same from sample 0 whenever it is called. The level
    // starts at `wet` with no glide. Not while blocks are processed.
    void prepare(double sampleRate, int maximumBlock, double seconds, float wet)
    {
        rate = sampleRate;
        headPart = MIN_HEAD_PART;
        while (headPart < maximumBlock && headPart < Hall::HEAD) headPart *= 2;
        auto fresh = std::make_unique<Hall>(response(seconds, sampleRate), headPart);
        std::unique_ptr<Hall> old[4];
        {
            const juce::SpinLock::ScopedLockType hold(lock);
            old[0] = std::move(current);
            old[1] = std::move(fading);
            old[2] = std::move(pending);
            old[3] = std::move(retired);
            current = std::move(fresh);
        }
        fadeLength = std::max(1, static_cast<int>(std::floor(FADE_SECONDS * sampleRate)));
        fadePos = fadeLength;
        const int scratch = std::max(1, std::min(headPart, Hall::HEAD));
        for (auto* b : {&wetL, &wetR, &oldL, &oldR}) b->assign(static_cast<std::size_t>(scratch), 0.0f);
        wetSmooth.reset(sampleRate, 0.03);
        wetSmooth.setCurrentAndTargetValue(finiteOrZero(wet));
    }

    // Builds a hall for `seconds` at the prepared rate and hands it to the audio thread, which
    // crossfades to it at its next block. Message thread; does nothing before `prepare`.
    void load(double seconds)
    {
        if (rate <= 0.0) return;
        auto fresh = std::make_unique<Hall>(response(seconds, rate), headPart);
        std::unique_ptr<Hall> done, superseded;
        {
            const juce::SpinLock::ScopedLockType hold(lock);
            done = std::move(retired);
            superseded = std::move(pending);
            pending = std::move(fresh);
        }
        // `done` and `superseded` are freed here, on this thread.
    }

    // Mixes the hall into the block in place: out = (dry + w × hall(dry)) × gain, w gliding to
    // `wet` over 30 ms. `right` is null for a mono bus, whose single channel feeds both sides of
    // the hall. Before `prepare` there is no hall and the block is only scaled.
    void mix(float* left, float* right, int n, float wet, float gain)
    {
        setWetTarget(finiteOrZero(wet));
        takePending();

        int done = 0;
        while (done < n)
        {
            int len = n - done;
            const float* in[2] = {left + done, (right != nullptr ? right : left) + done};
            if (current)
            {
                len = std::min(len, current->room());
                if (fading && fadePos < fadeLength) len = std::min(len, fading->room());
                float* out[2] = {wetL.data(), wetR.data()};
                current->process(in, out, len);
                if (fading && fadePos < fadeLength)
                {
                    float* old[2] = {oldL.data(), oldR.data()};
                    fading->process(in, old, len);
                    // A straight line from the old hall to the new over the fade.
                    const float step = 1.0f / static_cast<float>(fadeLength);
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        float* y = out[ch];
                        const float* x = old[ch];
                        for (int i = 0; i < len; ++i)
                        {
                            const float t = static_cast<float>(std::min(fadePos + i, fadeLength)) * step;
                            y[i] = x[i] + t * (y[i] - x[i]);
                        }
                    }
                    fadePos = std::min(fadeLength, fadePos + len);
                }
            }
            else
            {
                len = std::min(len, static_cast<int>(SILENT.size()));
            }

            const float* w0 = current ? wetL.data() : SILENT.data();
            const float* w1 = current ? wetR.data() : SILENT.data();
            float* L = left + done;
            for (int i = 0; i < len; ++i)
            {
                const float w = wetSmooth.getNextValue();
                L[i] = (L[i] + w * w0[i]) * gain;
                if (right != nullptr) right[done + i] = (right[done + i] + w * w1[i]) * gain;
            }
            done += len;
        }
    }

    // Taps a channel of the hall now playing (0 before `prepare`). Audio thread, or while no block
    // is processed.
    int length() const { return current ? current->length : 0; }

    double sampleRate() const { return rate; }
    int headPartition() const { return headPart; }

    juce::LinearSmoothedValue<float> wetSmooth; // the level actually applied

  private:
    static float finiteOrZero(float w) { return std::isfinite(w) ? w : 0.0f; }

    void setWetTarget(float target)
    {
        // A target within float rounding of the current one starts no new glide.
        const float old = wetSmooth.getTargetValue();
        const float diff = std::abs(target - old);
        if (diff <= std::numeric_limits<float>::min() ||
            diff <= std::numeric_limits<float>::epsilon() * std::max(std::abs(target), std::abs(old)))
            return;
        wetSmooth.setTargetValue(target);
    }

    // A hall handed over by `load` starts playing; the one it replaces fades out and, at the next
    // hand-over, goes back to the message thread.
    void takePending()
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        if (!pending || retired) return;
        retired = std::move(fading);
        fading = std::move(current);
        current = std::move(pending);
        fadePos = 0;
    }

    static constexpr std::array<float, 256> SILENT{};

    double rate = 0.0;
    int headPart = MIN_HEAD_PART;
    // `current` and `fading` belong to the audio thread (and to `prepare`); `pending` and `retired`
    // change hands under `lock`, which is held only for those pointer moves.
    std::unique_ptr<Hall> current, fading, pending, retired;
    juce::SpinLock lock;
    int fadeLength = 1, fadePos = 1;
    std::vector<float> wetL, wetR, oldL, oldR; // the hall's output for one stretch
};

} // namespace hv
