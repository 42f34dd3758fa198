#pragma once
// The strokes a player plays by name, how each meets the drum, and what one stroke of a beater
// does to each part of the drum: the voicing of a stroke, as numbers with names.

#include "Config.h"
#include "Random.h"

#include <string>

namespace korvend
{

// How a stroke meets the drum.
enum class StrokeKind : int
{
    HEAD, // the beater bounces off the skin
    RIM,  // the beater grazes the skin and hits the hoop
    DEAD, // the beater stays on the skin and damps it
};

// The strokes the page and the MIDI map play by name.
enum class Stroke
{
    HIT,    // the beater at the position asked for, or the set one
    CENTRE, // at the centre
    OFF,    // off centre
    EDGE,   // near the edge
    RIM,    // the rim together with the skin's edge
    DEAD,   // the beater left on the head
    FLAM,   // a soft grace note, then the stroke
    ROLL,   // held: strokes from both hands at the roll rate
    CHOKE,  // held: a hand on the head
    NONE,   // a name the engine does not know: nothing happens
};

// The stroke named exactly `name` ("hit", "centre", "off", "edge", "rim", "dead", "flam", "roll",
// "choke"), or NONE.
Stroke strokeNamed(const std::string& name);

// Where the named strokes land, as a fraction of the radius from the centre. A position is held
// to POS_MAX: the outermost ring of the skin, still inside the rim.
inline constexpr double POS_CENTRE = 0.05;
inline constexpr double POS_OFF = 0.45;
inline constexpr double POS_EDGE = 0.82;
inline constexpr double POS_RIM = 0.95;
inline constexpr double POS_MAX = 0.97;

// A flam's grace note: its share of the velocity, how much further out it lands, and how far out
// at most.
inline constexpr double FLAM_GRACE = 0.35;
inline constexpr double FLAM_OUT = 0.08;
inline constexpr double FLAM_GRACE_MAX_POS = 0.9;

// The velocity a stroke plays with: held to 0.01..1, a NaN as full.
double strokeVelocity(double vel);

// What one stroke does to each part of the drum.
struct StrokeVoice
{
    // The beater's contact with the skin: its impulse, how long it lasts on a rigid head at the
    // speed the beater was voiced at, and its speed against that one.
    double contactForce = 0.0, contactSeconds = 0.0, contactSpeed = 1.0;
    // A hard beater hitting hard stiffens into a very short spike on top (SNAP_SECONDS long).
    bool snaps = false;
    double snapForce = 0.0;
    // Knocks of the hoop and tacks a few milliseconds later (none when 0), at this level.
    int knocks = 0;
    double knockLevel = 0.0;
    double click = 0.0;     // the beater click's burst
    double shellKick = 0.0; // the shell, kicked once through the skin (a rim shot's: none)
    double handNoise = 0.0; // skin on skin (0: none)
    bool dead = false;      // the beater stays on the head
};

inline constexpr double SNAP_SECONDS = 0.00015;      // the stiff spike of a hard beater
inline constexpr double KNOCK_SPREAD_MS = 3.0;       // the knocks fall within this after the stroke
inline constexpr double DEAD_BOUNCE_SECONDS = 0.018; // a dead stroke's beater bounces in before it damps

// The voice of a stroke of `beater` at velocity `vel` (0.01..1), meeting the drum as `kind`, with
// the crack parameter as set.
StrokeVoice voiceStroke(const Beater& beater, double vel, StrokeKind kind, double crack);

// How a player's strokes stray: each lands a little off the point, a little harder or softer, its
// beater a little longer or shorter on the skin. No stroke is the one before: each wanders from
// the last by between half and all of a step, either way, and stays within its range (turning
// back at the edge). Drawn from a generator of the strokes' own, seeded with the drum, so the same
// calls give the same strokes at every rate (the noises draw per sample from the engine's).
class StrokeScatter
{
  public:
    // At full scatter: the point strays up to POINT of the radius either way, the force and the
    // contact time by up to these shares.
    static constexpr double POINT = 0.006;
    static constexpr double FORCE = 0.14;
    static constexpr double CONTACT = 0.04;

    struct Stray
    {
        double point = 0.0, force = 1.0, contact = 1.0; // added to the point; factors
    };

    // Where a new drum's strokes start from.
    void reset()
    {
        walk[0] = walk[1] = walk[2] = 0.0;
        random = Xorshift32(SEED);
    }
    // The next stroke's stray at `scatter` (0: none, 1: full). Draws six numbers whatever the
    // scatter.
    Stray next(double scatter);

  private:
    static constexpr std::uint32_t SEED = 0x2F6E2B1u;
    Xorshift32 random{SEED};
    double walk[3] = {0.0, 0.0, 0.0}; // point, force, contact, each within -1..1
};

} // namespace korvend
