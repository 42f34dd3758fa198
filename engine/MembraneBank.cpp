#include "MembraneBank.h"

#include "Rate.h"

#include <algorithm>
#include <cmath>

namespace korvend
{

namespace
{
// The fundamental's Bessel zero (the first zero of J0), to which the mode ratios are taken.
constexpr double J0_FIRST_ZERO = 2.4048;

// The air on the head loads the low modes most, pulling the series toward harmonic: a mode
// with m nodal diameters and n nodal circles sits lower by AIR_LOAD / (1 + m + 2 (n - 1)). The
// tuning is taken against the fundamental's own load, so the fundamental sits where it is asked.
constexpr double AIR_LOAD = 0.12;
constexpr double FUNDAMENTAL_LOAD = 0.88; // 1 - AIR_LOAD

// How much of each mode a stroke excites and the listener hears: the axisymmetric modes move air
// as a piston; the others, dipoles and quadrupoles, radiate less, the higher ones somewhat more
// (up to 1.5 times, with the square root of their frequency ratio).
constexpr double RADIATION_DIPOLE = 0.55; // m = 1
constexpr double RADIATION_HIGHER = 0.3;  // m >= 2
constexpr double RADIATION_RISE_MAX = 1.5;

// How strongly the far head hears a mode through the enclosed air: an axisymmetric mode changes
// the air's volume and drives it strongly, the others only faintly.
constexpr double FAR_AXISYMMETRIC = 0.45;
constexpr double FAR_OTHER = 0.06;
// The far head is tuned a little higher than the near one and, loaded by it, rings shorter.
constexpr double FAR_TUNING = 1.025;
constexpr double FAR_RING = 0.55;
// No resonator rings shorter than this: a mode damped below it would hardly ring at all.
constexpr double SHORTEST_RING_S = 0.01;

constexpr double RELEASE_48K = 0.9997;   // the energy followers fall with a 69 ms time constant
constexpr double FAR_COUPLE_48K = 0.008; // near head -> far head, per 48 kHz sample
} // namespace

void MembraneBank::prepare(double sampleRate)
{
    sr = sampleRate;
    release = perSample(RELEASE_48K, sr);
    // A resonator driven every sample by another's swing grows with the rate: the coupling scales
    // with the sample period.
    farCouple = FAR_COUPLE_48K * (REF_RATE / sr);
}

void MembraneBank::clear()
{
    tunedHz.fill(0.0);
    ringSeconds.fill(0.0);
    radiation.fill(0.0);
    strainWeight.fill(0.0);
    shape.fill(0.0);
    nowHz.fill(0.0);
    centreStrain = 0.0;
    gain.fill(0.0);
    near.clear();
    far.clear();
    energy.fill(0.0);
    farHead = false;
}

void MembraneBank::tune(double f01, double fundamentalRing, double falloff)
{
    for (int i = 0; i < MODES; ++i)
    {
        const MembraneMode& row = MEMBRANE[i];
        const double ratio = row.j / J0_FIRST_ZERO;
        const double load = 1.0 - AIR_LOAD / (1.0 + row.m + 2.0 * (row.n - 1.0));
        tunedHz[i] = f01 * ratio * load / FUNDAMENTAL_LOAD;
        ringSeconds[i] = fundamentalRing / std::pow(ratio, falloff);
        const int m = static_cast<int>(row.m);
        radiation[i] = m == 0 ? 1.0
                              : (m == 1 ? RADIATION_DIPOLE : RADIATION_HIGHER) *
                                    std::min(RADIATION_RISE_MAX, std::sqrt(ratio));
        farDrive[i] = m == 0 ? FAR_AXISYMMETRIC : FAR_OTHER;
        // What we hear of a mode is its radiation times its swing (its speed); its displacement is
        // that swing over its frequency, taken against the fundamental's.
        strainWeight[i] = tunedHz[i] > 0.0 ? f01 / tunedHz[i] / radiation[i] : 0.0;
    }
    // A unit impulse at the centre swings each axisymmetric mode by 1 (their shapes peak there);
    // the others have a node at the centre.
    centreStrain = 0.0;
    for (int i = 0; i < MODES; ++i)
        if (MEMBRANE[i].m == 0) centreStrain += (strainWeight[i] * radiation[i]) * (strainWeight[i] * radiation[i]);
}

void MembraneBank::setPitch(double glide)
{
    const double top = TOP_OF_BAND * sr;
    for (int i = 0; i < MODES; ++i)
    {
        const double f = tunedHz[i] * glide;
        nowHz[i] = f;
        if (f > 0.0 && f <= top)
        {
            const double T = std::max(SHORTEST_RING_S, ringSeconds[i]);
            near.set(i, TwoPole::at(f, nearRadius[i].of(T, sr), sr));
            const double Tfar = std::max(SHORTEST_RING_S, FAR_RING * ringSeconds[i]);
            far.set(i, TwoPole::at(std::min(FAR_TUNING * f, top), farRadius[i].of(Tfar, sr), sr));
        }
        else
        {
            // Above the usable band (or not a frequency at all): silent rather than aliased. The far
            // twin, driven by nothing, rings out as it was.
            near.silence(i);
        }
    }
}

void MembraneBank::strikeAt(double p)
{
    // Each mode is excited in proportion to its shape at the point struck; a mode with a nodal
    // circle inside that point is excited with the opposite sign.
    const std::vector<double>& peak = modeShapePeaks();
    for (int i = 0; i < MODES; ++i)
    {
        const MembraneMode& row = MEMBRANE[i];
        shape[i] = besselJ(static_cast<int>(row.m), row.j * p) / peak[i];
        gain[i] = shape[i] * radiation[i];
    }
}

void MembraneBank::absorbAtStrike(double share)
{
    for (int i = 0; i < MODES; ++i)
    {
        const double keep = 1.0 - share * shape[i] * shape[i];
        near.y1[static_cast<std::size_t>(i)] *= keep;
        near.y2[static_cast<std::size_t>(i)] *= keep;
        energy[static_cast<std::size_t>(i)] *= keep;
    }
}

double MembraneBank::highestHz() const
{
    double fTop = 0.0;
    for (int i = 0; i < MODES; ++i) fTop = std::max(fTop, tunedHz[i]);
    return fTop;
}

double MembraneBank::longestRing() const
{
    double T = 0.0;
    for (int i = 0; i < MODES; ++i) T = std::max(T, std::max(SHORTEST_RING_S, ringSeconds[i]));
    return T;
}

} // namespace korvend
