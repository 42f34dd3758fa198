#include "AirCavity.h"

#include "Rate.h"

#include <cmath>

namespace korvend
{

namespace
{
// The cavity sits at 0.55 of the fundamental in a shell as deep as it is wide, up to 0.8 of it in a
// shallow one. On its own it would ring 0.6 s plus 1.6 s per unit of depth under a skin of
// ring-time scale 1; the heads it drives take THROUGH_HEADS of that off.
constexpr double TUNE_DEEP = 0.55;
constexpr double TUNE_SHALLOW = 0.25;
constexpr double RING_BASE_S = 0.6;
constexpr double RING_DEPTH_S = 1.6;
constexpr double THROUGH_HEADS = 0.6;
// The volume-changing modes pump the enclosed air by this much per 48 kHz sample.
constexpr double COUPLE_48K = 0.005;
} // namespace

void AirCavity::prepare(double sampleRate)
{
    sr = sampleRate;
    // A resonator driven every sample by another's swing grows with the rate: the coupling scales
    // with the sample period.
    couple48 = COUPLE_48K * (REF_RATE / sr);
}

void AirCavity::tune(double fundamentalHz, double depth, double skinT, double handDamp, bool enclosed)
{
    couple = enclosed ? couple48 : 0.0;
    const double fAir = fundamentalHz * (TUNE_DEEP + TUNE_SHALLOW * (1.0 - depth));
    const double TAir = (RING_BASE_S + RING_DEPTH_S * depth * skinT) * handDamp * (1.0 - THROUGH_HEADS);
    radius = poleRadius(TAir, sr);
    coefs = TwoPole::at(fAir, radius, sr);
}

double AirCavity::ringSeconds() const
{
    return radius > 0.0 && radius < 1.0 ? -NEPERS_60DB / (sr * std::log(radius)) : 0.0;
}

} // namespace korvend
