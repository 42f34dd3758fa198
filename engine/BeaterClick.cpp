#include "BeaterClick.h"

#include "Rate.h"

#include <cmath>

namespace korvend
{

namespace
{
constexpr double DECAY_48K = 0.985;    // the burst: a 1.4 ms time constant
constexpr double LOW_PASS_48K = 0.5;   // low-pass step: about 5.3 kHz
constexpr double HIGH_PASS_48K = 0.96; // high-pass pole: about 310 Hz
} // namespace

void BeaterClick::prepare(double sr)
{
    decay = perSample(DECAY_48K, sr);
    lowPassStep = followStep(LOW_PASS_48K, sr);
    highPassPole = perSample(HIGH_PASS_48K, sr);
    // White noise spreads its power up to half the rate: scaled with the square root of the rate
    // it keeps its level in every band.
    noiseLevel = std::sqrt(sr / REF_RATE);
}

} // namespace korvend
