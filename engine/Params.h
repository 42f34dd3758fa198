#pragma once
// The 20 named sound parameters of a drum, in their fixed order. Inside the engine a parameter is
// a ParamId; its name is for the edges (page messages, saved state, the MIDI map).

#include <array>
#include <cstddef>
#include <string>

namespace korvend
{

// The parameters in field order: the position of each in Params and PARAM_NAMES.
enum class ParamId : int
{
    POS,
    TENSION,
    BEND,
    DAMP,
    PRESS,
    GLIDE,
    HEEL_TOE,
    CRACK,
    SNARE,
    ROLL_RATE,
    FLAM_MS,
    CHOKE,
    HEAD_LEVEL,
    BOOM_LEVEL,
    SHELL_LEVEL,
    SNARE_LEVEL,
    AIR,
    MASTER,
    CALIB,
    SCATTER,
};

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
    double scatter = 0.5; // how much a player's strokes vary in force, place and contact, 0..1

    static constexpr int COUNT = 20;

    // The field `id` names.
    double& operator[](ParamId id);
    double operator[](ParamId id) const;
    // The field named exactly `name` (case-sensitive), or nullptr.
    double* find(const std::string& name);
    const double* find(const std::string& name) const;
    // The position of that name in field order, or -1.
    static int indexOf(const std::string& name);
};
static_assert(static_cast<int>(ParamId::SCATTER) + 1 == Params::COUNT, "one id per field");

// The names in field order.
extern const char* const PARAM_NAMES[Params::COUNT];

// What the engine accepts for each parameter, in field order: Engine::setParam holds a value to
// its row (and ignores one that is not finite). Each range takes in every value the page's
// controls, its presets, saved sounds and the MIDI map produce, with room to spare, and keeps the
// drum's state finite: outside it a tension of 1e300 is no pitch at all, a choke above 250 turns
// damping into gain, a level of 1e300 overflows the output stage.
struct ParamRange
{
    double lo, hi;
};
inline constexpr std::array<ParamRange, Params::COUNT> PARAM_RANGES = {{
    {0.0, 1.0},      // pos: centre to edge (the page goes to 0.95, setPos to 0.97)
    {-36.0, 36.0},   // tension: three octaves either way (the page: -12 to 12)
    {-24.0, 24.0},   // bend: two octaves either way (MIDI: -2 to 2)
    {0.0, 1.0},      // damp
    {0.0, 1.0},      // press (MIDI: 0 to 0.8)
    {0.0, 2.0},      // glide (presets 0.5 to 0.7; the glide itself is capped at 0.25)
    {0.0, 1000.0},   // heelToe, ms (45; stored, not heard)
    {0.0, 1.0},      // crack
    {0.0, 1.0},      // snare
    {1.0, 100.0},    // rollRate, strokes a second (the page: 4 to 30)
    {0.0, 1000.0},   // flamMs (the page: 8 to 70)
    {0.0, 1.0},      // choke
    {0.0, 4.0},      // headLevel (the page: 0 to 2)
    {0.0, 4.0},      // boomLevel
    {0.0, 4.0},      // shellLevel
    {0.0, 4.0},      // snareLevel
    {0.0, 1.0},      // air (the page sends 0.3)
    {0.0, 4.0},      // master (the page: 0 to 2)
    {0.0, 100.0},    // calib (the calibration: 1e-4 to 10)
    {0.0, 1.0},      // scatter
}};

// The range of parameter `id`.
constexpr const ParamRange& rangeOf(ParamId id)
{
    return PARAM_RANGES[static_cast<std::size_t>(id)];
}

// `value` held to the range of parameter `id`; a NaN stays NaN.
inline double boundParam(ParamId id, double value)
{
    const ParamRange& r = rangeOf(id);
    return value < r.lo ? r.lo : (value > r.hi ? r.hi : value);
}

} // namespace korvend
