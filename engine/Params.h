#pragma once
// The 19 named sound parameters of a drum, in their fixed order.

#include <string>

namespace korvend
{

struct Params
{
    double pos = 0.15;      // strike position, 0 centre .. 1 edge
    double tension = 0.0;   // head tension, semitones
    double bend = 0.0;      // pitch bend, semitones
    double damp = 0.15;     // a hand or cloth resting on the head, 0..1
    double press = 0.0;     // live pressing on the head, 0..1
    double glide = 0.5;     // how far a hard hit pulls the pitch up
    double heelToe = 45.0;  // ms from heel to ball of the foot (stored, not heard)
    double crack = 0.5;     // upper modes, contact snap, clatter, 0..1
    double snare = 0.0;     // gut snare on the far head, 0..1
    double rollRate = 14.0; // strokes per second in a roll
    double flamMs = 28.0;   // grace note to main stroke, ms
    double choke = 0.0;     // damping while a choke is held, 0..1
    double headLevel = 0.9; // mix levels (gains)
    double boomLevel = 0.9;
    double shellLevel = 0.6;
    double snareLevel = 0.7;
    double air = 0.15;   // treble lift
    double master = 1.0; // output volume
    double calib = 1.0;  // loudness calibration of the current drum

    static constexpr int COUNT = 19;

    // The field named exactly `name` (case-sensitive), or nullptr.
    double* find(const std::string& name);
    const double* find(const std::string& name) const;
};

// The names in field order.
extern const char* const PARAM_NAMES[Params::COUNT];

} // namespace korvend
