/*
 * Fits the resting beater's damping and bounce delay to the sample rate, which setChoke() reads
 * later.
 */
#include "HeadDamping.h"

#include "Stroke.h"

namespace korvend
{

void HeadDamping::prepare(double sr)
{
    sampleRate = sr;
    restingFactor = perSample(RESTING_48K, sr);
    bounceSamples = static_cast<int>(roundSamples(DEAD_BOUNCE_SECONDS * sr));
}

} // namespace korvend
