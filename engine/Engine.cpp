#include "Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>

namespace korvend
{

namespace
{
// A head's fundamental: 2400 Hz over its diameter in inches (66.7 Hz for 36 inches), moved by
// tension and bend in semitones, times the skin's own pitch.
constexpr double FUNDAMENTAL_HZ_INCH = 2400.0;
// The fundamental rings 0.5 s plus 2.2 s for a 36-inch head, growing as the size to the 0.8, times
// the skin's ring-time scale.
constexpr double RING_BASE_S = 0.5;
constexpr double RING_36_INCH_S = 2.2;
constexpr double RING_SIZE = 36.0;
constexpr double RING_SIZE_EXP = 0.8;
// A hand or cloth on the head (damping and pressing together, up to 1) takes up to 85 % off every
// ring time of the head and of the air behind it.
constexpr double HAND_RING_CUT = 0.85;
// The seed of the engine's random numbers: the clatter's tuning, the noises, the roll's variation.
constexpr std::uint32_t SEED = 0x51ED27u;
constexpr double SEMITONES_PER_OCTAVE = 12.0;
constexpr double MS = 0.001; // one millisecond, s
// An impulse as strong as a full stroke at the centre stretches the head 13 % per unit of glide at
// first; a real contact, longer than an impulse, swings the modes less and stretches less.
constexpr double GLIDE_PER_STROKE = 0.13;
constexpr double BEATER_ABSORBS = 0.6;
// The head, in inches, whose modes the beaters' masses are given against.
constexpr double HEAD_OF_BEATER_MASS = 36.0;

// The hardware is heard at most as loud as at the voiced speed: softer strokes shake it less.
constexpr double HARDWARE_BRIGHTEST = 1.0;

// A blow on the hoop. Nothing gives there but the beater: its contact is its contact on the skin
// shortened as the beater is hard (a wooden tip on the hoop lasts a tenth as long, about 0.1 ms,
// and rings the hoop up past 10 kHz; a felt is as soft as on the skin, a dull knock). The blow
// rings every mode of the hoop and the shell it carries, at these levels against the stroke's
// force on the skin (which a rim shot only grazes).
struct HoopBlow
{
    static constexpr double SHORTENS = 0.9; // the contact's shortening at full hardness
    static constexpr double HOOP = 120.0;
    static constexpr double SHELL = 60.0;
    // A stroke on the skin outside SKIN_INSIDE of the radius pulls at the hoop through the head,
    // with the skin's contact, as the square of how far out it lands beyond there: FROM_SKIN of a
    // blow at the rim, 0.06 at the edge stroke's 0.82, nothing further in.
    static constexpr double SKIN_INSIDE = 0.5;
    static constexpr double FROM_SKIN = 0.15;
};
} // namespace

Engine::Engine(double sampleRate) : sr(sampleRate), random(SEED)
{
    scheduler.prepare(sr);
    contact.prepare(sr);
    click.prepare(sr);
    hands.prepare(sr);
    glide.prepare(sr);
    damping.prepare(sr);
    membrane.prepare(sr);
    band.prepare(sr);
    clatter.prepare(sr);
    shell.prepare(sr);
    cavity.prepare(sr);
    snare.prepare(sr);
    output.prepare(sr);
    fade.prepare(sr);
    configure(Config{});
}

void Engine::configure(const Config& config)
{
    // The drum may be ringing: its last milliseconds are kept to fade out under the new one.
    if (body != nullptr) fadeOutOldDrum();

    // Whatever the old drum's output stage held, the new one starts from rest; a value that is not
    // finite (from absurd input) is never carried into the new drum.
    output.clear();
    snare.newDrum();

    drum = config;
    drum.size = boundSize(drum.size);
    body = findBody(drum.body);
    skin = findSkin(drum.skin);
    beater = findBeater(drum.beater);

    membrane.clear();
    membrane.setFarHead(body->heads == 2);
    band.clear();
    clatter.clear();
    clatter.tune(random, body->hardwareT);

    // A new drum starts unstretched; the tuning below applies no glide.
    glide.reset();
    retune();
    strikeAt(params.pos);

    shell.newDrum(*body, drum.size);
    cavity.clear();
    contact.clear();
    scatter.reset();
    click.clear();
    hands.clear();
    damping.clear();

    layoutVersion += 1;
}

void Engine::fadeOutOldDrum()
{
    // Render the old drum on, as it is, with nothing new happening: no scheduled strokes, no
    // roll. What outlives a configure is put back as it was: the clock, the random numbers, a shell
    // kick not yet heard and the snare strands' swing.
    const Xorshift32 keepRandom = random;
    const Shell keepShell = shell;
    const Snare keepSnare = snare;
    scheduler.suspend();
    fade.capture([this](float* left, float* right, int n) { process(left, right, n); });
    scheduler.resume();
    random = keepRandom;
    shell = keepShell;
    snare = keepSnare;
}

double Engine::ringSeconds() const
{
    double T = std::max(membrane.longestRing(), band.longestRing());
    // Shell and clatter ring far shorter than the boom.
    T = std::max(T, cavity.ringSeconds());
    return std::isfinite(T) ? T : 0.0;
}

void Engine::retune()
{
    const double tune = std::pow(2.0, (params.tension + params.bend) / SEMITONES_PER_OCTAVE);
    const double f01 = FUNDAMENTAL_HZ_INCH / drum.size * tune * skin->pitch;
    const double hand = std::min(1.0, params.damp + params.press);
    const double handDamp = 1.0 - HAND_RING_CUT * hand;
    const double ring =
        (RING_BASE_S + RING_36_INCH_S * std::pow(drum.size / RING_SIZE, RING_SIZE_EXP)) * skin->T * handDamp;

    membrane.tune(f01, ring, skin->hi, drum.size);
    band.tune(drum.size, membrane.highestHz(), membrane.ringLaw(), skin->T, hand);
    cavity.tune(f01, body->depth, skin->T, handDamp, body->heads == 2);

    setGlideAmount();
    // A retune keeps a hard hit's glide under way: the new tuning carries the factor last applied.
    applyPitch(glide.factor());
    // The gains of the point last struck, from the band just drawn.
    strikeAt(strikePoint);
}

void Engine::setGlideAmount()
{
    // The glide parameter is the stretch, per unit of glide, that a full stroke at the centre
    // leaves at first: GLIDE_PER_STROKE of it from a full impulse.
    const double fullStroke = BeaterContact::IMPULSE * BeaterContact::IMPULSE * membrane.centreStrokeStrain();
    glide.setStretchPerEnergy(fullStroke > 0.0 ? params.glide * GLIDE_PER_STROKE / fullStroke : 0.0);
}

void Engine::applyPitch(double factor)
{
    membrane.setPitch(factor);
    band.setPitch(factor);
}

void Engine::strikeAt(double pos)
{
    double p = pos;
    if (p != p)
        p = POS_MAX;
    else if (p < 0.0)
        p = 0.0;
    else if (p > POS_MAX)
        p = POS_MAX;
    membrane.strikeAt(p);
    band.strikeAt(p);
    strikePoint = p;
}

void Engine::setParam(ParamId id, double value)
{
    if (!std::isfinite(value)) return;
    value = boundParam(id, value);
    params[id] = value;
    switch (id)
    {
    case ParamId::TENSION:
    case ParamId::BEND:
    case ParamId::DAMP:
    case ParamId::PRESS:
        retune();
        break;
    case ParamId::POS:
        strikeAt(value);
        break;
    case ParamId::GLIDE:
        setGlideAmount();
        break;
    default:
        break;
    }
}

void Engine::setParam(const std::string& name, double value)
{
    const int index = Params::indexOf(name);
    if (index >= 0) setParam(static_cast<ParamId>(index), value);
}

void Engine::resetParams()
{
    const double calibration = params.calib;
    params = Params{};
    params.calib = calibration;
    retune(); // the glide amount too
    strikeAt(params.pos); // the default strike point too, not the last one struck
}

void Engine::trigger(Stroke stroke, double vel, double pos)
{
    if (pos != pos) pos = params.pos;

    // A stroke the player asks for counts against the stroke limit; the main stroke of a flam
    // and the strokes of a roll come from strokes already counted or from the roll's own rate.
    const auto play = [this](double v, double p, StrokeKind k)
    {
        if (scheduler.takeStroke()) strike(v, p, k);
    };
    switch (stroke)
    {
    case Stroke::HIT:
        play(vel, pos, StrokeKind::HEAD);
        break;
    case Stroke::CENTRE:
        play(vel, POS_CENTRE, StrokeKind::HEAD);
        break;
    case Stroke::OFF:
        play(vel, POS_OFF, StrokeKind::HEAD);
        break;
    case Stroke::EDGE:
        play(vel, POS_EDGE, StrokeKind::HEAD);
        break;
    case Stroke::RIM:
        play(vel, POS_RIM, StrokeKind::RIM);
        break;
    case Stroke::DEAD:
        play(vel, pos, StrokeKind::DEAD);
        break;
    case Stroke::FLAM:
    {
        // The grace note lands a little further out (FLAM_OUT) at FLAM_GRACE of the velocity;
        // the main stroke follows. Over the stroke limit neither is played.
        if (!scheduler.takeStroke()) return;
        strike(FLAM_GRACE * vel, std::min(FLAM_GRACE_MAX_POS, pos + FLAM_OUT), StrokeKind::HEAD);
        const double spacingMs = boundParam(ParamId::FLAM_MS, params.flamMs);
        scheduler.scheduleStrike(roundSamples(spacingMs * MS * sr), vel, pos, StrokeKind::HEAD);
        break;
    }
    case Stroke::ROLL:
        scheduler.startRoll(vel);
        break;
    case Stroke::CHOKE:
        params.choke = 1.0; // a full hand on the head
        break;
    case Stroke::NONE:
        break;
    }
}

void Engine::release(Stroke stroke)
{
    switch (stroke)
    {
    case Stroke::ROLL:
        scheduler.stopRoll();
        break;
    case Stroke::CHOKE:
        params.choke = 0.0;
        break;
    default:
        break;
    }
}

void Engine::strike(double vel, double pos, StrokeKind kind)
{
    vel = strokeVelocity(vel);
    // A player's strokes are never quite the same.
    const StrokeScatter::Stray stray = scatter.next(params.scatter);
    if (pos == pos) pos = std::clamp(pos + stray.point, 0.0, POS_MAX);
    if (pos != strikePoint) strikeAt(pos);

    StrokeVoice v = voiceStroke(*beater, vel, kind, params.crack);
    v.contactForce *= stray.force;
    v.contactSeconds *= stray.contact;
    // The beater meets the head as it swings: what moves at the point goes partly into the beater.
    membrane.absorbAtStrike(BEATER_ABSORBS);
    BeaterContact::Meeting meeting;
    meeting.force = v.contactForce;
    meeting.speed = v.contactSpeed;
    meeting.seconds = v.contactSeconds;
    meeting.stiffening = beater->stiffening;
    // Each mode's mass grows with the head's area.
    meeting.massRatio = beater->mass * (HEAD_OF_BEATER_MASS / drum.size) * (HEAD_OF_BEATER_MASS / drum.size);
    const double bright = contact.strike(meeting, membrane.pitchedHz(), membrane.shapesAtStrike());
    // The hoop and the shell ring as a blow's force meets each of their modes: a rim shot's on
    // the hoop itself, or the skin's pull at it from a stroke near the edge.
    constexpr std::size_t HOOP_MODES = Clatter::MODES, HARD_MODES = HOOP_MODES + Shell::RESONANCES;
    std::array<double, HARD_MODES> hardHz;
    std::copy(clatter.modeHz().begin(), clatter.modeHz().end(), hardHz.begin());
    std::copy(shell.modeHz().begin(), shell.modeHz().end(), hardHz.begin() + HOOP_MODES);
    std::array<std::complex<double>, HARD_MODES> blow;
    const auto ringHardware = [this, &blow](double hoopLevel, double shellLevel)
    {
        clatter.strike(hoopLevel, std::span(blow).first<HOOP_MODES>());
        if (shellLevel > 0.0) shell.strike(shellLevel, std::span(blow).subspan<HOOP_MODES>());
    };
    const double out = (strikePoint - HoopBlow::SKIN_INSIDE) / (1.0 - HoopBlow::SKIN_INSIDE);
    if (kind != StrokeKind::RIM && out > 0.0)
    {
        // The skin passes the contact it has just carried on to the hoop.
        contact.lastSpectrum(std::span(hardHz).first<HOOP_MODES>(), std::span(blow).first<HOOP_MODES>());
        ringHardware(v.contactForce * HoopBlow::FROM_SKIN * out * out * HoopBlow::HOOP, 0.0);
    }
    // What the stroke's impact shakes besides the skin (the tip's click, the shell, hoop and tacks)
    // follows how much of the impact reaches up into the kilohertz: against the same stroke at the
    // speed the beater was voiced at.
    meeting.speed = 1.0;
    const double voiced = contact.brightness(meeting, membrane.pitchedHz(), membrane.shapesAtStrike());
    const double hardware = voiced > 0.0 ? std::min(HARDWARE_BRIGHTEST, bright / voiced) : 1.0;
    if (v.snaps) contact.press(v.snapForce, SNAP_SECONDS, 0.0);
    if (v.knocks > 0) scheduler.scheduleKnocks(random, v.knockLevel * hardware, v.knocks, KNOCK_SPREAD_MS);
    click.strike(v.click * hardware);
    if (kind == StrokeKind::RIM)
    {
        // The beater meets the hoop itself, with the force it spares the skin it grazes: the hoop
        // and the shell ring as that blow's force meets each of their modes.
        meeting.speed = v.contactSpeed;
        meeting.seconds = beater->tc * (1.0 - HoopBlow::SHORTENS * beater->hard) * stray.contact;
        contact.rigidSpectrum(meeting, hardHz, blow);
        ringHardware(v.contactForce * HoopBlow::HOOP, v.contactForce * HoopBlow::SHELL);
    }
    else
        shell.kick(v.shellKick * hardware);
    if (v.handNoise > 0.0) hands.start(v.handNoise);
    if (v.dead)
    {
        membrane.restBeaterAt(strikePoint);
        damping.deadStroke();
    }
    else
        damping.lift();
    strikes += 1;
}

void Engine::fireDueEvents()
{
    // Newest first; knocks that firing schedules wait at least a sample.
    scheduler.fireDue(
        [this](const Event& ev)
        {
            if (ev.type == EventType::CLATTER)
                clatter.knock(ev.resonator, ev.amp);
            else if (ev.type == EventType::STRIKE)
                strike(ev.vel, ev.pos, ev.kind);
        });
}

void Engine::serveRoll()
{
    const StrokeScheduler::RollStroke next = scheduler.nextRollStroke(random, params.pos);
    strike(next.vel, next.pos, StrokeKind::HEAD);
    scheduler.scheduleNextRollStroke(random, params.rollRate);
}

} // namespace korvend
