#include "UpperBand.h"

#include "Random.h"
#include "Rate.h"

#include <algorithm>
#include <cmath>

namespace korvend
{

namespace
{
// The band starts a little above the membrane's highest mode (and never below 300 Hz) and reaches
// up to 9.5 kHz; its modes crowd toward the bottom (spaced as u^1.8 over the band).
constexpr double START_ABOVE_TOP_MODE = 1.04;
constexpr double LOWEST_HZ = 300.0;
constexpr double HIGHEST_HZ = 9500.0;
constexpr double SPACING_EXP = 1.8;
// Its modes ring as the membrane's would at their frequency, never under 6 ms.
constexpr double SHORTEST_RING_S = 0.006;
// The rings the band was voiced with, which set each mode's energy: 0.16 of the skin's ring-time
// scale at the bottom, shorter higher up (as (f_lo / f)^0.7), a resting hand taking up to 80 % off.
constexpr double VOICED_RING_SCALE = 0.16;
constexpr double VOICED_RING_EXP = 0.7;
constexpr double VOICED_HAND_CUT = 0.8;
// Each mode's level: a random sign, 0.5 to 1.5, falling as (f_lo / f)^0.25.
constexpr double LEVEL_LOW = 0.5;
constexpr double LEVEL_EXP = 0.25;
// A stroke at the centre sounds the band at 0.35, one at the edge at 0.35 + 0.9.
constexpr double BRIGHTNESS_CENTRE = 0.35;
constexpr double BRIGHTNESS_EDGE = 0.9;
// The band's generator is seeded by the size alone (in sevenths of an inch) and this salt.
constexpr double SEED_PER_INCH = 7.0;
constexpr std::uint32_t SEED_SALT = 0x2468ACEu;

// round(v) taken as a 32-bit integer: floor(v + 0.5) wrapped modulo 2^32 (0 when not finite).
std::uint32_t wrap32(double v)
{
    double r = std::floor(v + 0.5);
    if (!std::isfinite(r)) return 0;
    r = std::fmod(r, 4294967296.0);
    if (r < 0) r += 4294967296.0;
    return static_cast<std::uint32_t>(r);
}
} // namespace

void UpperBand::clear()
{
    tunedHz.fill(0.0);
    ringSeconds.fill(0.0);
    level.fill(0.0);
    gain.fill(0.0);
    angle.fill(TurningAngle{});
    modes.clear();
}

void UpperBand::tune(double size, double highestModeHz, const MembraneBank::RingLaw& ring, double skinT,
                     double hand)
{
    const std::array<double, SLOTS> wasHz = tunedHz;
    const double flo = std::max(START_ABOVE_TOP_MODE * highestModeHz, LOWEST_HZ);
    const double fhi = std::min(HIGHEST_HZ, TOP_OF_BAND * sr);

    Xorshift32 draw(wrap32(size * SEED_PER_INCH) ^ SEED_SALT);
    const double voiced = VOICED_RING_SCALE * skinT * (1.0 - VOICED_HAND_CUT * hand);
    for (int h = 0; h < MODES; ++h)
    {
        const double u = (h + draw.uniform()) / static_cast<double>(MODES);
        const double fh = flo + (fhi - flo) * std::pow(u, SPACING_EXP);
        tunedHz[h] = fh;
        if (fh != wasHz[h]) angle[h] = TurningAngle{}; // tuned anew: its angle afresh, as the membrane's
        ringSeconds[h] = std::max(SHORTEST_RING_S, ring.at(fh, 1.0));
        const double s = draw.uniform();
        const double g = draw.uniform();
        // A resonator's energy goes with its swing squared times its ring time.
        const double voicedRing = std::max(SHORTEST_RING_S, voiced * std::pow(flo / fh, VOICED_RING_EXP));
        level[h] = (s < 0.5 ? -1.0 : 1.0) * (LEVEL_LOW + g) * std::pow(flo / fh, LEVEL_EXP) *
                   std::sqrt(voicedRing / ringSeconds[h]);
    }
}

void UpperBand::setPitch(double glide)
{
    const double top = TOP_OF_BAND * sr;
    for (int h = 0; h < MODES; ++h)
    {
        const double fh = tunedHz[h] * glide;
        if (fh > 0.0 && fh <= top)
        {
            TurningAngle& at = angle[static_cast<std::size_t>(h)];
            at.turnTo(2.0 * std::numbers::pi * fh / sr);
            modes.set(h, TwoPole::turned(at.cosine, at.sine, radius[h].of(ringSeconds[h], sr)));
        }
        else
            modes.silence(h);
    }
}

void UpperBand::strikeAt(double p)
{
    const double e = BRIGHTNESS_CENTRE + BRIGHTNESS_EDGE * p;
    for (int h = 0; h < MODES; ++h) gain[h] = level[h] * e;
}

double UpperBand::longestRing() const
{
    double T = 0.0;
    for (int h = 0; h < MODES; ++h) T = std::max(T, ringSeconds[h]);
    return T;
}

} // namespace korvend
