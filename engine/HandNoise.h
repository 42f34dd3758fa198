#pragma once
// Skin against skin: the noise of a hand or fist on the head, in six bands, each with the envelope
// fitted to recorded slaps.

#include "BandPass.h"
#include "Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace korvend
{

// Envelope of each hand-noise band after a hand or fist stroke (fitted to recorded slaps):
// peak level (dB), time of the peak (s), rise (s), decay (s), tail level (dB).
struct HandLevel
{
    double peakDb;
    double peakT;
    double rise;
    double decay;
    double tailDb;
};
inline constexpr std::array<HandLevel, 6> HAND_LEVELS = {{
    {-21.065, 0.003, 0.003, 0.018, -35.919},
    {-26.797, 0.003, 0.003, 0.03, -15.866},
    {-33.145, 0.003, 0.003, 0.03, -11.359},
    {-38.309, 0.003, 0.003, 0.024, -45.0},
    {-33.962, 0.0008, 0.0005, 0.0011, -45.0},
    {-38.125, 0.0008, 0.0005, 0.002, -45.0},
}};

// The six hand-noise bands: centre (Hz) and quality, and each band's gain at 48 kHz.
struct HandBand
{
    double fc;
    double q;
};
inline constexpr std::array<HandBand, 6> HAND_BANDS = {{
    {1341.64, 1.677},
    {2323.79, 1.936},
    {3674.23, 2.449},
    {5612.49, 2.245},
    {8774.96, 2.194},
    {14071.25, 2.010},
}};
inline constexpr std::array<double, 6> HAND_BAND_GAINS = {10.8346, 8.7381, 7.9826, 6.3581, 5.4967, 5.1267};

class HandNoise
{
  public:
    static constexpr int BANDS = static_cast<int>(HAND_BANDS.size());
    static constexpr double SECONDS = 0.25;      // a stroke's noise lasts this long at most
    static constexpr double TAIL_SECONDS = 0.05; // the bands' tails fall with this time constant
    static constexpr double LEVEL = 1.6;         // the envelopes' peaks against a stroke's amount
    // A band centred above NOISE_TOP of the rate keeps its quality at a centre held there; one
    // above TOP_OF_BAND is silent rather than folded down.
    static constexpr double NOISE_TOP = 0.42;

    void prepare(double sampleRate);
    // Silent, the bands at rest.
    void clear();
    // A stroke with this much skin on skin.
    void start(double amount);

    // The noise at the next sample: each band draws one random number while it sounds.
    double next(Xorshift32& random)
    {
        double ns = 0.0;
        if (remaining > 0)
        {
            remaining -= 1;
            for (int b = 0; b < BANDS; ++b)
            {
                const auto k = static_cast<std::size_t>(b);
                const double t = elapsed[k];
                if (t > SECONDS) continue;
                const double en = envelope(b, t);
                elapsed[k] = t + dt;
                const double w = 2.0 * random.uniform() - 1.0;
                ns += filters[k].step(w) * gains[k] * en;
            }
        }
        return ns;
    }

    // The level of band `b` `t` seconds after the last stroke.
    double envelope(int b, double t) const
    {
        const auto k = static_cast<std::size_t>(b);
        double en;
        if (t < peakT[k])
            en = peak[k] * t / rise[k];
        else
        {
            const double d = t - peakT[k];
            en = peak[k] * (std::exp(-d / std::max(DECAY_MIN_SECONDS, decay[k])) +
                            tail[k] * std::exp(-d / TAIL_SECONDS));
        }
        return std::min(en, peak[k]);
    }

    // Band `b`'s gain at this rate (0 for a band above the usable range) and its filter.
    double gain(int b) const { return gains[static_cast<std::size_t>(b)]; }
    const BandPassFilter& filter(int b) const { return filters[static_cast<std::size_t>(b)]; }

  private:
    static constexpr double DECAY_MIN_SECONDS = 0.0003; // shortest band decay, against dividing by zero
    static constexpr double RISE_MIN_SECONDS = 0.0002;

    double dt = 0.0; // one sample, s
    int length = 0;  // samples of noise after a stroke
    std::array<BandPassFilter, BANDS> filters{};
    std::array<double, BANDS> gains{};

    int remaining = 0;
    std::array<double, BANDS> elapsed{}; // seconds since the stroke, per band
    std::array<double, BANDS> peak{}, peakT{}, rise{}, decay{}, tail{};
};

} // namespace korvend
