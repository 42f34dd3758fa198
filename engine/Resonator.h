#pragma once
// The two-pole resonator every ringing part of the drum is made of, y = a1 y1 - a2 y2 + b x, tuned
// by a frequency and a ring time, and stored in lanes of four for the banks that run them.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <numbers>

namespace korvend
{

// A ring time is the time to fall 60 dB: ln 1000 = 6.91 nepers, as the drum was voiced.
inline constexpr double NEPERS_60DB = 6.91;

// The radius of the poles of a resonator that falls 60 dB in `ringSeconds`.
inline double poleRadius(double ringSeconds, double sr)
{
    return std::exp(-NEPERS_60DB / (ringSeconds * sr));
}

// The coefficients of one resonator: a1 = 2 r cos w, a2 = r^2 and the input gain b = sin w, which
// makes an impulse ring as r^n sin((n + 1) w), a unit swing at every frequency.
struct TwoPole
{
    double a1 = 0.0, a2 = 0.0, b = 0.0;

    static TwoPole at(double hz, double radius, double sr)
    {
        const double w = 2.0 * std::numbers::pi * hz / sr;
        return {2.0 * radius * std::cos(w), radius * radius, std::sin(w)};
    }
    static TwoPole ringing(double hz, double ringSeconds, double sr)
    {
        return at(hz, poleRadius(ringSeconds, sr), sr);
    }
    // The same from the cosine and sine of the resonator's angle per sample.
    static TwoPole turned(double cosine, double sine, double radius)
    {
        return {2.0 * radius * cosine, radius * radius, sine};
    }
};

// What a resonator rings at, read back from its coefficients: 0 Hz and 0 s for a silent one.
struct Resonance
{
    double hz = 0.0;
    double ringSeconds = 0.0;

    static Resonance of(double a1, double a2, double sr)
    {
        if (!(a2 > 0.0) || !(a2 < 1.0)) return {};
        const double r = std::sqrt(a2);
        const double cosine = std::clamp(a1 / (2.0 * r), -1.0, 1.0);
        return {std::acos(cosine) * sr / (2.0 * std::numbers::pi), -NEPERS_60DB / (sr * std::log(r))};
    }
};

// Storage for `count` resonators in whole lanes of four: the count rounded up.
constexpr int laneSlots(int count)
{
    return (count + 3) / 4 * 4;
}

// `Count` resonators in lanes of four: their coefficients and their last two outputs. The lanes
// past `Count` stay silent (all zero) and add nothing to a sum.
template <int Count> struct ResonatorLanes
{
    static constexpr std::size_t SLOTS = static_cast<std::size_t>(laneSlots(Count));
    // Each array starts on a lane boundary, so that a group of four never straddles a cache line.
    alignas(32) std::array<double, SLOTS> a1{};
    alignas(32) std::array<double, SLOTS> a2{};
    alignas(32) std::array<double, SLOTS> b{};
    alignas(32) std::array<double, SLOTS> y1{};
    alignas(32) std::array<double, SLOTS> y2{};

    void set(int i, const TwoPole& c)
    {
        const auto k = static_cast<std::size_t>(i);
        a1[k] = c.a1;
        a2[k] = c.a2;
        b[k] = c.b;
    }
    void silence(int i)
    {
        const auto k = static_cast<std::size_t>(i);
        a1[k] = a2[k] = b[k] = 0.0;
    }
    void clear() { *this = ResonatorLanes{}; }
    // Resonator i set ringing as a short force of spectrum `drive` at its frequency leaves it (its
    // magnitude the swing, its phase from the force's start): from the next sample on it sounds
    // |drive| sin((n + 1) w + arg drive) r^n, as a knock of |drive| would with that phase. The
    // force is taken as over before the resonance has decayed: far shorter than its ring.
    void ringAsStruck(int i, std::complex<double> drive)
    {
        const auto k = static_cast<std::size_t>(i);
        if (!(a2[k] > 0.0)) return;
        const double r = std::sqrt(a2[k]);
        const double cosine = std::clamp(a1[k] / (2.0 * r), -1.0, 1.0);
        const double sine = std::sqrt(1.0 - cosine * cosine);
        // The two outputs before the next sample that the recursion carries into that ringing.
        y1[k] += drive.imag() / r;
        y2[k] += (drive.imag() * cosine - drive.real() * sine) / a2[k];
    }
    Resonance resonance(int i, double sr) const
    {
        const auto k = static_cast<std::size_t>(i);
        return Resonance::of(a1[k], a2[k], sr);
    }
};

// A pole radius kept with the ring time it was computed from: a pitch glide moves only the
// frequencies, so retuning reuses the radius instead of another exp.
// A resonator's angle per sample, w = 2 pi f / sr, with its cosine and sine, carried from one
// retune to the next. A pitch glide moves each angle by a few millionths of a turn at a time: the
// cosine and sine are then turned by that step, with its own cosine and sine from their series to
// the fifth power (whose first term left out is below a fortieth of the last bit of a double
// under SMALL_STEP), which costs a tenth of a new sin and cos. A larger step (a new drum, a new
// stroke's stretch) takes them afresh.
struct TurningAngle
{
    static constexpr double SMALL_STEP = 1.0 / 256.0; // radians per sample

    double w = 0.0, cosine = 1.0, sine = 0.0;

    void turnTo(double to)
    {
        const double step = to - w;
        if (std::abs(step) < SMALL_STEP)
        {
            const double s2 = step * step;
            const double c = 1.0 - s2 * (0.5 - s2 * (1.0 / 24.0));
            const double s = step * (1.0 - s2 * (1.0 / 6.0 - s2 * (1.0 / 120.0)));
            const double turnedCosine = cosine * c - sine * s;
            sine = sine * c + cosine * s;
            cosine = turnedCosine;
        }
        else
        {
            cosine = std::cos(to);
            sine = std::sin(to);
        }
        w = to;
    }
};

struct CachedRadius
{
    double ringSeconds = std::numeric_limits<double>::quiet_NaN();
    double radius = 0.0;

    double of(double T, double sr)
    {
        if (T != ringSeconds)
        {
            ringSeconds = T;
            radius = poleRadius(T, sr);
        }
        return radius;
    }
};

} // namespace korvend
