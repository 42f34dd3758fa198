#include "Snare.h"

#include "Rate.h"

namespace korvend
{

namespace
{
constexpr double FOLLOW_48K = 0.004; // the strands' follower step at 48 kHz: within 5.2 ms
constexpr double BAND_HZ = 3200.0;   // the strands' buzz: a broad band around 3.2 kHz
constexpr double BAND_Q = 0.7;
} // namespace

void Snare::prepare(double sr)
{
    follow = followStep(FOLLOW_48K, sr);
    noiseLevel = std::sqrt(sr / REF_RATE);
    band = BandPassFilter(BandPassDesign::voiced(BAND_HZ, BAND_Q, sr));
}

} // namespace korvend
