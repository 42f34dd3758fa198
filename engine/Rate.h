#pragma once
// Time in the engine. Every time constant, coupling and noise level was voiced at 48 kHz; these turn
// what was voiced per 48 kHz sample into the same time constant at the engine's rate, and a time
// into a whole number of samples. At 48 kHz each gives back exactly the constant it was voiced with.

#include <cmath>
#include <cstdint>

namespace korvend
{

// The reference rate of every time constant and coupling written per sample.
inline constexpr double REF_RATE = 48000.0;

// The highest frequency anything is tuned to, as a fraction of the rate: well below half, so that
// no resonance folds over.
inline constexpr double TOP_OF_BAND = 0.45;

// A decay factor per sample at 48 kHz as the factor per sample at `sr`: the same time constant.
inline double perSample(double factor48, double sr)
{
    const double ratio = REF_RATE / sr;
    return ratio == 1.0 ? factor48 : std::pow(factor48, ratio);
}

// A one-pole follower's step k (y += k (x - y)) at 48 kHz as the step at `sr`.
inline double followStep(double k48, double sr)
{
    const double ratio = REF_RATE / sr;
    return ratio == 1.0 ? k48 : 1.0 - std::pow(1.0 - k48, ratio);
}

// round(x) = floor(x + 0.5) as a sample count, saturating far beyond any reachable clock so that an
// absurd delay never wraps around into the past (and 0 for a NaN).
inline std::int64_t roundSamples(double x)
{
    const double r = std::floor(x + 0.5);
    constexpr double limit = 4.0e18;
    if (r >= limit) return static_cast<std::int64_t>(limit);
    if (r <= -limit) return -static_cast<std::int64_t>(limit);
    if (r != r) return 0;
    return static_cast<std::int64_t>(r);
}

} // namespace korvend
