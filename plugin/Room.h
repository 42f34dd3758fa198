#pragma once
// The stone hall behind the drum: a synthetic impulse response (korvend::StoneHall), convolved with
// the dry drum on the audio thread (Convolution.h) and mixed in at a level that glides.
//
// A new hall (a room-size change from the page) is built on the message thread and handed over
// through a mailbox of one hall: the message thread puts it in with an atomic exchange (taking
// back, to free, one the audio thread never took), the audio thread takes it out the same way.
// The audio thread crossfades from the old one over FADE_SECONDS and puts that one in a second
// mailbox, from which the next hand-over takes it to be freed. Neither side ever waits for the
// other, and nothing on the audio thread allocates or frees.

#include "Convolution.h"
#include "StoneHall.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace hv
{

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
    ~Room()
    {
        delete pending.exchange(nullptr);
        delete retired.exchange(nullptr);
    }

    // Builds the hall for `seconds` and plays it from the next sample on, with no crossfade and a
    // fresh history: what follows is the same from sample 0 whenever it is called. The level
    // starts at `wet` with no glide. Not while blocks are processed.
    void prepare(double sampleRate, int maximumBlock, double seconds, float wet)
    {
        rate = sampleRate;
        headPart = MIN_HEAD_PART;
        while (headPart < maximumBlock && headPart < Hall::HEAD) headPart *= 2;
        auto fresh = std::make_unique<Hall>(response(seconds, sampleRate), headPart);
        fading.reset();
        delete pending.exchange(nullptr);
        delete retired.exchange(nullptr);
        current = std::move(fresh);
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
        // The hall the last hand-over retired, and one the audio thread never took, are freed
        // here, on this thread. The audio thread may take the previous hall between the first two
        // exchanges; what that retires is collected by the third, or the new hall would wait.
        delete retired.exchange(nullptr);
        delete pending.exchange(fresh.release());
        delete retired.exchange(nullptr);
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
    // hand-over, goes back to the message thread. While the mailbox for retired halls is still
    // full (the message thread has not been back since), the new hall waits in its own.
    void takePending()
    {
        if (pending.load(std::memory_order_relaxed) == nullptr ||
            retired.load(std::memory_order_acquire) != nullptr)
            return;
        std::unique_ptr<Hall> fresh(pending.exchange(nullptr, std::memory_order_acq_rel));
        if (!fresh) return; // the message thread took it back to hand over a newer one
        retired.store(fading.release(), std::memory_order_release);
        fading = std::move(current);
        current = std::move(fresh);
        fadePos = 0;
    }

    static constexpr std::array<float, 256> SILENT{};

    double rate = 0.0;
    int headPart = MIN_HEAD_PART;
    // `current` and `fading` belong to the audio thread (and to `prepare`). `pending` (to the
    // audio thread) and `retired` (back from it) each own the hall they point to, if any; it
    // changes hands only by atomic exchange.
    std::unique_ptr<Hall> current, fading;
    std::atomic<Hall*> pending{nullptr}, retired{nullptr};
    int fadeLength = 1, fadePos = 1;
    std::vector<float> wetL, wetR, oldL, oldR; // the hall's output for one stretch
};

} // namespace hv
