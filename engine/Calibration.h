#pragma once
// Offline loudness measurement of a drum, so that every configuration plays near one level.

#include "Config.h"

namespace korvend
{

// Renders two seconds of hits at velocity 0.8 (about every half second) on a private engine
// at master 0.02 and returns the gain that brings its left-channel rms part of the way to
// -14 dB, clamped to 0.02..80. Deterministic; renders with denormals flushed.
double calibrationGain(const Config& cfg, double sampleRate);

} // namespace korvend
