#include "MembraneBank.h"

#include "Rate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

// And back: the far head presses on the near one through the same air. The push back is set so
// that the pair's coupling (the geometric mean of the two ways) is SPLIT of the fundamental's
// squared frequency: the (0,1) pair splits by a few percent on every size and tuning, the higher
// modes, whose stiffness the air counts for less, by less. The near head is tuned up by what the
// coupling pulls its pair's lower member down, so that member sounds at the mode's tuning; the
// upper one lies 3.5 % above it on every size.
constexpr double SPLIT = 0.032;
// The near head is never retuned past this share of the way to its far twin.
constexpr double RETUNE_MAX = 0.9;
// The modes with nodal diameters barely change the air's volume: as weak back as forth.
constexpr double BACK_OTHER_SHARE = FAR_OTHER / FAR_AXISYMMETRIC;

// What a mode radiates, against what the skin loses inside it. The head radiates as a baffled
// piston of its own radius: a mode that changes the volume (m = 0) radiates as (ka)^2 while its
// wavelength is larger than the head, one with m nodal diameters as (ka / (1 + m/2))^(2m + 2)
// (its lobes cancel each other until the wavelength is below their size), and any mode at full
// efficiency once it is. At the fundamental (ka about 0.56 at zero tension, on every size) the
// radiation takes RADIATED_AT_FUNDAMENTAL of what the skin loses; the fundamental's ring time
// stays as tuned.
constexpr double SPEED_OF_SOUND = 343.0; // m/s
constexpr double METRES_PER_INCH = 0.0254;
constexpr double RADIATED_AT_FUNDAMENTAL = 0.3;

// The side microphone, a figure of eight across the head, hears the difference of the head's two
// halves: nothing of a mode with an even number of nodal diameters, and one with an odd number by
// the sine of its lobes' angle to the pair's axis, m times the stroke's (STROKE_ANGLE from it).
// SIDE_LEVEL is its level against the mid microphone, which hears the drum as it always sounded.
constexpr double STROKE_ANGLE = 1.2; // radians, about 70 degrees
constexpr double SIDE_LEVEL = 1.1;

// A beater resting on the head takes up to this much of a mode's swing per 48 kHz sample, by the
// square of the mode's shape under it: at a shape of 0.7 the 0.9988 of a beater on any mode.
constexpr double REST_DEPTH_48K = 0.0024;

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
    farBack.fill(0.0);
    side.fill(0.0);
    restDepth.fill(0.0);
    law = RingLaw{};
    near.clear();
    far.clear();
    energy.fill(0.0);
    nearAngle.fill(TurningAngle{});
    farAngle.fill(TurningAngle{});
    farHead = false;
}

namespace
{
// The share of full radiation a mode with m nodal diameters reaches at ka (see above).
double radiationEfficiency(int m, double ka)
{
    const double x = ka / (1.0 + 0.5 * m);
    const double p = std::pow(x, 2.0 * m + 2.0);
    return p / (1.0 + p);
}
} // namespace

double MembraneBank::RingLaw::at(double hz, double efficiency) const
{
    // The ratio of Bessel zeros of a mode at `hz`: so high a mode barely feels the air's load.
    const double ratio = hz / fundamentalHz * FUNDAMENTAL_LOAD;
    return scale * fundamentalRing / (std::pow(ratio, falloff) + radiationAtFull * efficiency);
}

void MembraneBank::tune(double f01, double fundamentalRing, double falloff, double size)
{
    const std::array<double, SLOTS> wasHz = tunedHz;
    // ka of a mode at `hz` on this head.
    const double kaPerHz = 2.0 * std::numbers::pi * 0.5 * size * METRES_PER_INCH / SPEED_OF_SOUND;
    const double atFundamental = radiationEfficiency(0, kaPerHz * f01);
    law.fundamentalHz = f01;
    law.fundamentalRing = fundamentalRing;
    law.falloff = falloff;
    law.radiationAtFull = atFundamental > 0.0 ? RADIATED_AT_FUNDAMENTAL / atFundamental : 0.0;
    law.scale = 1.0 + RADIATED_AT_FUNDAMENTAL;
    // The far head's push back: SPLIT^2 w01^4 over the fundamental's drive to the far head (per
    // sample, squared frequencies).
    const double w01 = 2.0 * std::numbers::pi * f01 / sr;
    const double drive01 = FAR_AXISYMMETRIC * farCouple * std::sin(std::min(FAR_TUNING * w01, 2.0 * std::numbers::pi * TOP_OF_BAND));
    const double back01 = drive01 > 0.0 ? SPLIT * SPLIT * w01 * w01 * w01 * w01 / drive01 : 0.0;
    for (int i = 0; i < MODES; ++i)
    {
        const MembraneMode& row = MEMBRANE[i];
        const double ratio = row.j / J0_FIRST_ZERO;
        const double load = 1.0 - AIR_LOAD / (1.0 + row.m + 2.0 * (row.n - 1.0));
        tunedHz[i] = f01 * ratio * load / FUNDAMENTAL_LOAD;
        // A mode tuned anew takes its angles afresh, so the drum as tuned never depends on the way
        // there; only the glide's small steps after it are turned.
        if (tunedHz[i] != wasHz[i]) nearAngle[i] = farAngle[i] = TurningAngle{};
        const int m = static_cast<int>(row.m);
        // The skin's loss goes with the Bessel ratio, the radiation with the mode's own frequency.
        ringSeconds[i] = law.scale * fundamentalRing /
                         (std::pow(ratio, falloff) +
                          law.radiationAtFull * radiationEfficiency(m, kaPerHz * tunedHz[i]));
        radiation[i] = m == 0 ? 1.0
                              : (m == 1 ? RADIATION_DIPOLE : RADIATION_HIGHER) *
                                    std::min(RADIATION_RISE_MAX, std::sqrt(ratio));
        farDrive[i] = m == 0 ? FAR_AXISYMMETRIC : FAR_OTHER;
        farBack[i] = (m == 0 ? 1.0 : BACK_OTHER_SHARE) * back01;
        side[i] = m % 2 == 1 ? SIDE_LEVEL * std::sin(m * std::numbers::pi / 2.0) * std::sin(m * STROKE_ANGLE) : 0.0;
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

void MembraneBank::restBeaterAt(double p)
{
    const std::vector<double>& peak = modeShapePeaks();
    for (int i = 0; i < MODES; ++i)
    {
        const MembraneMode& row = MEMBRANE[i];
        const double shape = besselJ(static_cast<int>(row.m), row.j * p) / peak[i];
        restDepth[i] = 1.0 - perSample(1.0 - REST_DEPTH_48K * shape * shape, sr);
    }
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
            const double Tfar = std::max(SHORTEST_RING_S, FAR_RING * ringSeconds[i]);
            const double fFar = std::min(FAR_TUNING * f, top);
            TurningAngle& farAt = farAngle[static_cast<std::size_t>(i)];
            farAt.turnTo(2.0 * std::numbers::pi * fFar / sr);
            far.set(i, TwoPole::turned(farAt.cosine, farAt.sine, farRadius[i].of(Tfar, sr)));
            // Coupled both ways by k = drive x push back (per sample, squared frequencies), a pair
            // tuned to w (near) and wf (far) rings at the roots of (W - w^2)(W - wf^2) = k. The
            // near head's w^2 = t^2 + k / (wf^2 - t^2) puts the lower root on the tuning t.
            const double w = 2.0 * std::numbers::pi * f / sr;
            double wNear = w;
            if (farHead)
            {
                const double wf = farAt.w;
                const double gap = wf * wf - w * w;
                const double k = farBack[i] * farDrive[i] * farCouple * far.b[static_cast<std::size_t>(i)];
                if (gap > 0.0) wNear = std::sqrt(w * w + std::min(k / gap, RETUNE_MAX * gap));
            }
            const double T = std::max(SHORTEST_RING_S, ringSeconds[i]);
            TurningAngle& nearAt = nearAngle[static_cast<std::size_t>(i)];
            nearAt.turnTo(wNear);
            near.set(i, TwoPole::turned(nearAt.cosine, nearAt.sine, nearRadius[i].of(T, sr)));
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
