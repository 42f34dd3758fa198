#pragma once
// Offline loudness measurement of a drum, so that every drum plays at one level as a listener
// hears it, and its hardest single stroke still passes the output stage untouched.

#include "Config.h"
#include "Params.h"

namespace korvend
{

// Whoever plays the engine turns its output up by this fixed trim (the processor's and the page's
// TRIM), ahead of a look-ahead limiter with its ceiling at -1 dBFS. The calibration aims at the
// drum as it is heard there.
inline constexpr double OUTPUT_TRIM_DB = 13.3;
// Where the calibrated drum sits after the trim, at master 1:
//   loudness  the integrated loudness (K-weighted, gated) of one hit at CALIBRATION_VELOCITY;
//   peak      the highest sample of any single stroke at full velocity: hit, centre, off-centre,
//             edge, rim, dead and flam, each on its own.
// A drum gets the gain that brings its loudness to the target unless that would lift its hardest
// stroke above the peak limit (the limiter's ceiling); then the peak decides. The engine's own
// limiter (at 0.89, 13.3 dB above where that stroke leaves the engine) is left for strokes piled
// on strokes.
inline constexpr double CALIBRATION_LOUDNESS_LUFS = -32.0;
inline constexpr double CALIBRATION_PEAK_DBFS = -1.0;
// MIDI velocity 64: a stroke in the middle of the drum's range.
inline constexpr double CALIBRATION_VELOCITY = 64.0 / 127.0;
// The range calibrationGain returns. A drum the meter cannot hear at all (every level at 0) gets
// the largest: whatever the player raises then is heard.
inline constexpr double CALIBRATION_MIN_GAIN = 1e-4;
inline constexpr double CALIBRATION_MAX_GAIN = 10.0;

// The gain for the engine's "calib" that brings `cfg`, played with the sound parameters of
// `voicing` (its levels, crack, damping, strike position, treble lift...), to
// CALIBRATION_LOUDNESS_LUFS, or lower where its hardest stroke would pass CALIBRATION_PEAK_DBFS;
// held to CALIBRATION_MIN_GAIN..CALIBRATION_MAX_GAIN. The player's momentary controls (pitch
// bend, pressure, a choke) and the volume are not part of a drum's voicing: they are left at
// rest, as is calib. Deterministic; renders about five seconds of audio on private engines, far
// below the output stage's limits (the drum is heard as it is, unlimited), with denormals flushed.
double calibrationGain(const Config& cfg, const Params& voicing, double sampleRate);

// The same for the engine's default sound parameters.
double calibrationGain(const Config& cfg, double sampleRate);

} // namespace korvend
