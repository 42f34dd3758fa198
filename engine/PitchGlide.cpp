/*
 * Turns the glide's time constants into per-step amounts at the engine's rate.
 */
#include "PitchGlide.h"

#include "Rate.h"

namespace korvend
{

void PitchGlide::prepare(double sr)
{
    const double period = REF_RATE / sr; // one sample, in 48 kHz samples
    step = std::max(1, static_cast<int>(std::lround(STEP_48K / period)));
    // At 44.1 kHz step is 29, so -1 makes due() use modulo.
    stepMask = (step & (step - 1)) == 0 ? step - 1 : -1;
    follow = 1.0 - std::exp(-static_cast<double>(step) / (FOLLOW_SECONDS * sr));
    relax = 1.0 - std::exp(-static_cast<double>(step) / (RELAX_SECONDS * sr));
}

} // namespace korvend
