#pragma once
// Offline loudness measurement of a drum, so that every configuration plays near one level.

#include "Config.h"

namespace korvend
{

// How far below the level it aims at the calibrated drum plays in the engine: enough that a single
// stroke of any drum at full velocity passes the engine's limiter untouched. Whoever plays the
// calibrated engine gives the level back after it (the processor's trim, the page's output gain),
// ahead of a look-ahead limiter.
inline constexpr double CALIBRATION_HEADROOM_DB = 19.0;
// The range calibrationGain returns: 0.02 to 80 lowered by the headroom (10^(-19/20), written out
// as the double std::pow gives for it).
inline constexpr double CALIBRATION_HEADROOM_GAIN = 0.11220184543019636;
inline constexpr double CALIBRATION_MIN_GAIN = 0.02 * CALIBRATION_HEADROOM_GAIN;
inline constexpr double CALIBRATION_MAX_GAIN = 80.0 * CALIBRATION_HEADROOM_GAIN;

// Renders two seconds of hits at velocity 0.8 (about every half second) on a private engine
// at master 0.02 and returns the gain that brings its left-channel rms part of the way to
// -14 dB, clamped to 0.02..80, then lowered by CALIBRATION_HEADROOM_DB. Deterministic; renders
// with denormals flushed.
double calibrationGain(const Config& cfg, double sampleRate);

} // namespace korvend
