#include "Stroke.h"

#include <algorithm>
#include <cmath>

namespace korvend
{

namespace
{
struct StrokeName
{
    const char* name;
    Stroke stroke;
};
constexpr StrokeName STROKE_NAMES[] = {
    {"hit", Stroke::HIT},   {"centre", Stroke::CENTRE}, {"off", Stroke::OFF},
    {"edge", Stroke::EDGE}, {"rim", Stroke::RIM},       {"dead", Stroke::DEAD},
    {"flam", Stroke::FLAM}, {"roll", Stroke::ROLL},     {"choke", Stroke::CHOKE},
};

// A rim shot against a stroke on the skin: the beater grazes the skin (a shorter, weaker
// contact, less hand noise) and hits the hoop (more clatter, click and shell).
struct RimShot
{
    static constexpr double CONTACT = 0.35; // contact time
    static constexpr double FORCE = 0.15;   // force on the skin
    static constexpr double CLATTER = 1.5;  // clatter, in place of the beater's hardness
    static constexpr int KNOCKS = 3;        // knocks of the hoop (a hard stroke on the skin: 2)
    static constexpr double CLICK = 1.6;    // added to the beater's click
    static constexpr double HAND = 0.4;     // hand noise
};
constexpr double SKIN_SHELL = 0.18;  // shell kick of a stroke on the skin
constexpr int SKIN_KNOCKS = 2;       // knocks of hoop and tacks after a hard stroke on the skin
constexpr double KNOCKS_ABOVE = 0.2; // the hardness from which a stroke on the skin rattles them
constexpr double KNOCK_LEVEL = 0.8;  // their level against the stroke's amplitude and crack

constexpr double LOUDNESS_EXP = 1.25; // stroke amplitude = velocity^1.25
constexpr double SOFTEST = 0.01;      // the softest stroke played
// Each beater's contact time is the one of a stroke at this velocity; the beater's speed goes
// with the velocity.
constexpr double VOICED_VELOCITY = 0.85;
constexpr double SNAP_LEVEL = 0.5;     // the spike against crack, velocity, amplitude and hardness
} // namespace

Stroke strokeNamed(const std::string& name)
{
    for (const StrokeName& s : STROKE_NAMES)
        if (name == s.name) return s.stroke;
    return Stroke::NONE;
}

double strokeVelocity(double vel)
{
    vel = std::min(vel, 1.0);
    vel = std::max(vel, SOFTEST);
    if (vel != vel) vel = 1.0;
    return vel;
}

StrokeVoice voiceStroke(const Beater& b, double vel, StrokeKind kind, double crack)
{
    const bool rim = kind == StrokeKind::RIM;
    const double amp = std::pow(vel, LOUDNESS_EXP);
    StrokeVoice v;

    // A faster beater compresses its felt further and leaves the head sooner (BeaterContact); a
    // rim shot only grazes the skin.
    v.contactForce = (rim ? RimShot::FORCE : 1.0) * amp;
    v.contactSeconds = b.tc * (rim ? RimShot::CONTACT : 1.0);
    v.contactSpeed = vel / VOICED_VELOCITY;

    // A hard beater hitting hard stiffens into a very short spike: the tip bottoms out, more the
    // faster it comes, as the cube of the speed on top of the stroke's amplitude.
    v.snaps = b.hard > 0.0;
    if (v.snaps) v.snapForce = crack * vel * vel * vel * amp * b.hard * SNAP_LEVEL;

    // Hoop and tacks rattle a few milliseconds later, from a rim shot or a beater harder than 0.2.
    if (rim || b.hard > KNOCKS_ABOVE)
    {
        v.knocks = rim ? RimShot::KNOCKS : SKIN_KNOCKS;
        v.knockLevel = amp * crack * (rim ? RimShot::CLATTER : b.hard) * KNOCK_LEVEL;
    }

    v.click = amp * (b.click + (rim ? RimShot::CLICK : 0.0));
    // A rim shot's shell is rung by the beater's own blow on the hoop, not kicked through the skin.
    v.shellKick = rim ? 0.0 : amp * SKIN_SHELL;

    const double hn = b.hand * (rim ? RimShot::HAND : 1.0);
    if (hn > 0.0) v.handNoise = amp * hn;

    v.dead = kind == StrokeKind::DEAD;
    return v;
}

StrokeScatter::Stray StrokeScatter::next(double scatter)
{
    for (double& w : walk)
    {
        const double size = 0.5 + 0.5 * random.uniform();
        const double step = random.uniform() < 0.5 ? -size : size;
        w = std::abs(w + step) <= 1.0 ? w + step : w - step;
    }
    Stray s;
    s.point = scatter * POINT * walk[0];
    s.force = 1.0 + scatter * FORCE * walk[1];
    s.contact = 1.0 + scatter * CONTACT * walk[2];
    return s;
}

} // namespace korvend
