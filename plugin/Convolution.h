#pragma once
// The hall's convolution, partitioned in three tiers, all overlap-save on FFTW plans made off the
// audio thread (out of place, on buffers that live as long as the plans, so executing them
// allocates nothing):
//   head  the first HEAD taps, in partitions of the host's block size (a power of two), with no
//         latency: each call transforms the part of the block it has so far;
//   mid   the next HEAD taps, in partitions of MID_PART samples;
//   tail  the rest, in partitions of TAIL_PART samples.
// Mid and tail each start two of their partitions into the response, so the output of one of
// their blocks needs input that was complete a whole block earlier. All the work for the next
// block (one forward transform, the multiply-adds of every partition, one inverse transform) is
// then done during the current one, a share at every call: no call pays for a whole 8192-point
// transform pair, and with host blocks of up to 128 samples no call does two large transforms.

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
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

    void forward() // time -> freq
    {
        fftwf_execute(forwardPlan);
        ++executed;
    }
    void inverse() // freq -> time, unscaled (times size)
    {
        fftwf_execute(inversePlan);
        ++executed;
    }

    const int size;
    float* time = nullptr;         // size reals
    fftwf_complex* freq = nullptr; // size / 2 + 1 bins
    std::int64_t executed = 0;     // transforms run so far, either way

  private:
    static std::mutex& plannerLock()
    {
        static std::mutex m;
        return m;
    }

    fftwf_plan forwardPlan = nullptr, inversePlan = nullptr;
};

// A response cut into partitions of `part` taps, each as its spectrum (2 × part transform), kept
// split into real and imaginary rows so the multiply-adds run straight down memory.
class PartitionedResponse
{
  public:
    PartitionedResponse(const float* taps, int count, int partLength, RealFft& fft)
        : part(partLength), bins(partLength + 1), parts(std::max(1, (count + partLength - 1) / partLength)),
          re(static_cast<std::size_t>(parts * bins), 0.0f), im(static_cast<std::size_t>(parts * bins), 0.0f)
    {
        for (int k = 0; k < parts; ++k)
        {
            std::fill(fft.time, fft.time + 2 * part, 0.0f);
            const int from = k * part;
            const int n = std::max(0, std::min(part, count - from));
            std::copy(taps + from, taps + from + n, fft.time);
            fft.forward();
            split(fft, re.data() + k * bins, im.data() + k * bins);
        }
    }

    void split(const RealFft& fft, float* toRe, float* toIm) const
    {
        for (int b = 0; b < bins; ++b)
        {
            toRe[b] = fft.freq[b][0];
            toIm[b] = fft.freq[b][1];
        }
    }

    // acc[from..to) += partition k × the spectrum (xr, xi), bins from..to.
    void multiplyAdd(int k, const float* xr, const float* xi, float* ar, float* ai, int from, int to) const
    {
        const float* hr = re.data() + k * bins;
        const float* hi = im.data() + k * bins;
        for (int b = from; b < to; ++b)
        {
            ar[b] += hr[b] * xr[b] - hi[b] * xi[b];
            ai[b] += hr[b] * xi[b] + hi[b] * xr[b];
        }
    }

    const int part, bins, parts;
    std::vector<float> re, im;
};

// One channel's convolution with the first stretch of the response, uniformly partitioned, with
// zero latency: each call convolves the samples it brings, the part of the block so far against
// partition 0 plus the older blocks against the rest (summed once, when a block completes).
class PartitionedConvolver
{
  public:
    PartitionedConvolver(const float* taps, int count, int partLength, RealFft& transform)
        : response(taps, count, partLength, transform), part(partLength), bins(partLength + 1),
          parts(response.parts), fft(transform), scale(1.0f / static_cast<float>(2 * partLength))
    {
        const auto cells = static_cast<std::size_t>(parts * bins);
        xRe.assign(cells, 0.0f);
        xIm.assign(cells, 0.0f);
        for (auto* v : {&accRe, &accIm, &curRe, &curIm}) v->assign(static_cast<std::size_t>(bins), 0.0f);
        input.assign(static_cast<std::size_t>(2 * part), 0.0f);
    }

    // Samples still to come before the current input block is complete.
    int room() const { return part - pos; }

    // Convolves n ≤ room() new samples and writes their output.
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
            for (int k = 1; k < parts; ++k)
            {
                const int slot = ((newest - (k - 1)) % parts + parts) % parts;
                response.multiplyAdd(k, xRe.data() + slot * bins, xIm.data() + slot * bins, accRe.data(),
                                     accIm.data(), 0, bins);
            }
        }
    }

  private:
    // The spectrum of the last two input blocks (the current one as far as it goes) into cur.
    void transformInput()
    {
        std::copy(input.begin(), input.end(), fft.time);
        fft.forward();
        response.split(fft, curRe.data(), curIm.data());
    }

    // The transform's bins become acc + partition 0 × cur, ready for the inverse.
    void multiplyIntoTransform()
    {
        const float* hr = response.re.data();
        const float* hi = response.im.data();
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

    const PartitionedResponse response;
    const int part, bins, parts;
    RealFft& fft;
    const float scale;
    std::vector<float> xRe, xIm;     // ring of the last `parts` complete input blocks' spectra
    std::vector<float> accRe, accIm; // the older partitions' share of the next output
    std::vector<float> curRe, curIm; // the current input's spectrum
    std::vector<float> input;        // the previous complete block, then the current one so far
    int pos = 0;                     // samples of the current block so far
    int newest = 0;                  // ring slot of the newest complete block
};

// One channel's convolution with a later stretch of the response, taken to start two partitions
// after the input (its taps are those from 2 × part on; the caller lines them up). Output block
// j needs input blocks up to j − 2 only, so it is computed during block j − 1 and played during
// block j. Within a block the work falls at fixed places: the forward transform at
// `forwardAt` × part samples in, the multiply-adds spread evenly from there to `inverseAt` ×
// part, the inverse transform there. Channels sharing one transform take different places.
class SpreadConvolver
{
  public:
    SpreadConvolver(const float* taps, int count, int partLength, RealFft& transform, double forwardAt,
                    double inverseAt)
        : response(taps, count, partLength, transform), part(partLength), bins(partLength + 1),
          parts(response.parts), fft(transform), scale(1.0f / static_cast<float>(2 * partLength)),
          forwardPos(std::max(0, std::min(partLength - 1, static_cast<int>(forwardAt * partLength)))),
          inversePos(std::max(forwardPos, std::min(partLength - 1, static_cast<int>(inverseAt * partLength)))),
          cells(static_cast<std::int64_t>(parts) * (partLength + 1))
    {
        xRe.assign(static_cast<std::size_t>(parts * bins), 0.0f);
        xIm.assign(static_cast<std::size_t>(parts * bins), 0.0f);
        accRe.assign(static_cast<std::size_t>(bins), 0.0f);
        accIm.assign(static_cast<std::size_t>(bins), 0.0f);
        lastTwo.assign(static_cast<std::size_t>(2 * part), 0.0f);
        filling.assign(static_cast<std::size_t>(part), 0.0f);
        playing.assign(static_cast<std::size_t>(part), 0.0f);
        next.assign(static_cast<std::size_t>(part), 0.0f);
    }

    // Samples still to come before the current block is complete.
    int room() const { return part - pos; }

    // Adds the output for the next n ≤ room() samples to `out` and takes n new input samples.
    void process(const float* in, float* out, int n)
    {
        const float* y = playing.data() + pos;
        for (int i = 0; i < n; ++i) out[i] += y[i];
        std::copy(in, in + n, filling.data() + pos);
        pos += n;
        workUpTo(pos);
        if (pos < part) return;

        // The block is complete; everything for the next one was done on the way (inversePos <
        // part). What was computed plays now, and this block joins the input.
        std::swap(playing, next);
        std::copy(lastTwo.begin() + part, lastTwo.end(), lastTwo.begin());
        std::copy(filling.begin(), filling.end(), lastTwo.begin() + part);
        std::fill(accRe.begin(), accRe.end(), 0.0f);
        std::fill(accIm.begin(), accIm.end(), 0.0f);
        transformed = inverted = false;
        summed = 0;
        pos = 0;
    }

  private:
    // The share of the next block's work due once `at` samples of this block have come.
    void workUpTo(int at)
    {
        if (!transformed && at >= forwardPos)
        {
            // The newest complete block with the one before it: the spectrum of block b − 1.
            std::copy(lastTwo.begin(), lastTwo.end(), fft.time);
            fft.forward();
            newest = (newest + 1) % parts;
            response.split(fft, xRe.data() + newest * bins, xIm.data() + newest * bins);
            transformed = true;
        }
        if (!transformed) return;
        const std::int64_t span = inversePos - forwardPos;
        const std::int64_t due =
            at >= inversePos || span == 0 ? cells : cells * (at - forwardPos) / span;
        while (summed < due)
        {
            const int k = static_cast<int>(summed / bins);
            const int from = static_cast<int>(summed % bins);
            const int to = static_cast<int>(std::min<std::int64_t>(bins, from + (due - summed)));
            const int slot = ((newest - k) % parts + parts) % parts;
            response.multiplyAdd(k, xRe.data() + slot * bins, xIm.data() + slot * bins, accRe.data(),
                                 accIm.data(), from, to);
            summed += to - from;
        }
        if (!inverted && at >= inversePos)
        {
            for (int b = 0; b < bins; ++b)
            {
                fft.freq[b][0] = accRe[static_cast<std::size_t>(b)];
                fft.freq[b][1] = accIm[static_cast<std::size_t>(b)];
            }
            fft.inverse();
            for (int i = 0; i < part; ++i) next[static_cast<std::size_t>(i)] = fft.time[part + i] * scale;
            inverted = true;
        }
    }

    const PartitionedResponse response;
    const int part, bins, parts;
    RealFft& fft;
    const float scale;
    const int forwardPos, inversePos; // where in a block the two transforms fall
    const std::int64_t cells;         // multiply-adds of one block: partitions × bins
    std::vector<float> xRe, xIm;      // ring of the last `parts` complete input blocks' spectra
    std::vector<float> accRe, accIm;  // the next block's output spectrum, as far as it is summed
    std::vector<float> lastTwo;       // the two newest complete input blocks
    std::vector<float> filling;       // the current input block so far
    std::vector<float> playing, next; // this block's output, and the next one's once computed
    int pos = 0;                      // samples of the current block so far
    int newest = 0;                   // ring slot of the newest complete block's spectrum
    bool transformed = false, inverted = false;
    std::int64_t summed = 0; // multiply-adds done for the next block
};

// One hall: the response for one length and rate, split into head, mid and tail, for both
// channels, with everything its processing touches.
class Hall
{
  public:
    static constexpr int HEAD = 4096;      // taps convolved without latency
    static constexpr int MID_PART = 2048;  // the mid's partition: taps HEAD to 2 × HEAD
    static constexpr int TAIL_PART = 4096; // the tail's partition: taps from 2 × HEAD on
    static_assert(HEAD == 2 * MID_PART && 2 * HEAD == 2 * TAIL_PART,
                  "each later tier starts two of its partitions in");

    // Where in its block each channel's later tiers transform, as a fraction of the partition.
    // The mid's places are odd multiples of 128 samples into the tail's block and the tail's
    // even ones, so with host blocks of up to 128 samples no call does two large transforms.
    static constexpr double FORWARD_AT[2] = {1.0 / 16, 5.0 / 16};
    static constexpr double INVERSE_AT[2] = {9.0 / 16, 13.0 / 16};

    Hall(const juce::AudioBuffer<float>& response, int headPart)
        : length(response.getNumSamples()), headFft(2 * headPart), midFft(2 * MID_PART), tailFft(2 * TAIL_PART)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* taps = response.getReadPointer(ch);
            head[ch] = std::make_unique<PartitionedConvolver>(taps, std::min(length, HEAD), headPart, headFft);
            if (length > HEAD)
                mid[ch] = std::make_unique<SpreadConvolver>(taps + HEAD, std::min(length, 2 * HEAD) - HEAD,
                                                            MID_PART, midFft, FORWARD_AT[ch], INVERSE_AT[ch]);
            if (length > 2 * HEAD)
                tail[ch] = std::make_unique<SpreadConvolver>(taps + 2 * HEAD, length - 2 * HEAD, TAIL_PART,
                                                             tailFft, FORWARD_AT[ch], INVERSE_AT[ch]);
        }
    }

    // Largest stretch the next call of `process` may take.
    int room() const
    {
        int r = head[0]->room();
        if (mid[0]) r = std::min(r, mid[0]->room());
        if (tail[0]) r = std::min(r, tail[0]->room());
        return r;
    }

    // Both channels over n ≤ room() samples.
    void process(const float* const* in, float* const* out, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            head[ch]->processNow(in[ch], out[ch], n);
            if (mid[ch]) mid[ch]->process(in[ch], out[ch], n);
            if (tail[ch]) tail[ch]->process(in[ch], out[ch], n);
        }
    }

    // Transforms of the later tiers run so far (what spreading their work is about).
    std::int64_t laterTransforms() const { return midFft.executed + tailFft.executed; }

    const int length; // taps a channel

  private:
    RealFft headFft, midFft, tailFft;
    std::unique_ptr<PartitionedConvolver> head[2];
    std::unique_ptr<SpreadConvolver> mid[2], tail[2];
};

} // namespace hv
