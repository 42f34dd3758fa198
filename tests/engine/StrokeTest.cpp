// One stroke's parts on their own: its voicing, the beater's contact (how long it lasts, what it
// delivers), the click, and the scheduler (the stroke limit, the knocks, the roll).

#include "BeaterClick.h"
#include "BeaterContact.h"
#include "StrokeScheduler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{
// The force a contact puts on the head, sample by sample, until the ring is read through.
std::vector<double> forces(BeaterContact& contact)
{
    std::vector<double> f;
    for (int i = 0; i < BeaterContact::RING; ++i) f.push_back(contact.next());
    return f;
}

int nonZero(const std::vector<double>& f)
{
    int n = 0;
    for (double v : f) n += v != 0.0;
    return n;
}

double sumOf(const std::vector<double>& f)
{
    double s = 0.0;
    for (double v : f) s += v;
    return s;
}

// The contact (and a hard beater's snap) of one stroke, pressed on a fresh contact at `sr`.
BeaterContact pressed(const char* beater, double vel, StrokeKind kind, double sr, double crack = 0.5)
{
    BeaterContact contact;
    contact.prepare(sr);
    contact.clear();
    const StrokeVoice v = voiceStroke(*findBeater(beater), vel, kind, crack);
    BeaterContact::Meeting m;
    m.force = v.contactForce;
    m.speed = v.contactSpeed;
    m.seconds = v.contactSeconds;
    m.stiffening = findBeater(beater)->stiffening;
    contact.strike(m, {}, {}); // a rigid head
    if (v.snaps) contact.press(v.snapForce, SNAP_SECONDS, 0.0);
    return contact;
}
} // namespace

TEST(Stroke, NamesAndVelocities)
{
    const std::pair<const char*, Stroke> names[] = {
        {"hit", Stroke::HIT},     {"centre", Stroke::CENTRE}, {"off", Stroke::OFF},   {"edge", Stroke::EDGE},
        {"rim", Stroke::RIM},     {"dead", Stroke::DEAD},     {"flam", Stroke::FLAM}, {"roll", Stroke::ROLL},
        {"choke", Stroke::CHOKE}, {"Hit", Stroke::NONE},      {"", Stroke::NONE},     {"roll ", Stroke::NONE},
    };
    for (const auto& [name, stroke] : names) EXPECT_EQ(strokeNamed(name), stroke) << name;
    const std::pair<double, double> velocities[] = {
        {NaN, 1.0}, {3.0, 1.0}, {0.0, 0.01}, {-2.0, 0.01}, {0.4, 0.4}};
    for (const auto& [vel, played] : velocities) EXPECT_EQ(strokeVelocity(vel), played) << vel;
}

TEST(Stroke, VoiceOfEachBeaterAndKind)
{
    // Amplitude velocity^1.25; a rim shot's weaker, shorter contact, its clatter, click and shell.
    struct Case
    {
        const char* beater;
        StrokeKind kind;
        int knocks;
        bool snaps, hands;
    };
    const Case cases[] = {
        {"felt", StrokeKind::HEAD, 0, false, false},   {"felt", StrokeKind::RIM, 3, false, false},
        {"stick", StrokeKind::HEAD, 2, true, false},   {"stick", StrokeKind::RIM, 3, true, false},
        {"hand", StrokeKind::HEAD, 0, true, true},     {"fist", StrokeKind::DEAD, 0, true, true},
        {"rawhide", StrokeKind::HEAD, 2, true, false},
    };
    const double vel = 0.7, amp = std::pow(0.7, 1.25), crack = 0.5;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.beater) + (c.kind == StrokeKind::RIM ? " rim" : ""));
        const Beater& b = *findBeater(c.beater);
        const bool rim = c.kind == StrokeKind::RIM;
        const StrokeVoice v = voiceStroke(b, vel, c.kind, crack);
        EXPECT_DOUBLE_EQ(v.contactForce, (rim ? 0.15 : 1.0) * amp);
        EXPECT_DOUBLE_EQ(v.contactSeconds, b.tc * (rim ? 0.35 : 1.0));
        EXPECT_DOUBLE_EQ(v.contactSpeed, vel / 0.85);
        EXPECT_EQ(v.snaps, c.snaps);
        EXPECT_EQ(v.knocks, c.knocks);
        if (c.knocks > 0) EXPECT_DOUBLE_EQ(v.knockLevel, amp * crack * (rim ? 1.5 : b.hard) * 0.8);
        EXPECT_DOUBLE_EQ(v.click, amp * (b.click + (rim ? 1.6 : 0.0)));
        EXPECT_DOUBLE_EQ(v.shellKick, rim ? 0.0 : amp * 0.18);
        EXPECT_EQ(v.handNoise > 0.0, c.hands);
        if (c.hands) EXPECT_DOUBLE_EQ(v.handNoise, amp * b.hand * (rim ? 0.4 : 1.0));
        EXPECT_EQ(v.dead, c.kind == StrokeKind::DEAD);
    }
}

// One beater meeting a head with a single mode at `hz` (shape 1 at the point) and mass ratio
// `massRatio` (0: a rigid head), at velocity `vel`, pressed on a fresh contact at `sr`.
BeaterContact met(const char* beater, double vel, double sr, double massRatio = 0.0, double hz = 66.7,
                  double* brightness = nullptr)
{
    const Beater& b = *findBeater(beater);
    BeaterContact contact;
    contact.prepare(sr);
    contact.clear();
    BeaterContact::Meeting m;
    m.force = 1.0;
    m.speed = vel / 0.85;
    m.seconds = b.tc;
    m.stiffening = b.stiffening;
    m.massRatio = massRatio;
    const double modeHz[] = {hz}, shapes[] = {1.0};
    const double bright = contact.strike(m, modeHz, shapes);
    if (brightness) *brightness = bright;
    return contact;
}

TEST(BeaterContact, AFasterStrokeIsAShorterContactAtEveryRate)
{
    // On a rigid head the felt or tip, stiffening as the compression to the power p, holds the
    // beater for its voiced contact time at the voiced speed (velocity 0.85), and for that time
    // times (speed)^-(p-1)/(p+1) at another: the same time in every rate's samples.
    struct Case
    {
        const char* beater;
        double vel;
    };
    const Case cases[] = {{"stick", 1.0}, {"stick", 0.85}, {"stick", 0.1}, {"felt", 0.85},
                          {"felt", 0.126}, {"fist", 0.01}, {"rawhide", 0.6}};
    for (const Case& c : cases)
        for (double sr : {44100.0, 48000.0, 96000.0, 192000.0})
        {
            const Beater& b = *findBeater(c.beater);
            const double p = b.stiffening;
            const double seconds = b.tc * std::pow(c.vel / 0.85, -(p - 1.0) / (p + 1.0));
            const int expected = std::min(BeaterContact::LONGEST, static_cast<int>(std::ceil(seconds * sr)));
            BeaterContact contact = met(c.beater, c.vel, sr);
            EXPECT_NEAR(nonZero(forces(contact)), expected, 0.01 * expected + 1.0)
                << c.beater << " " << c.vel << " at " << sr;
        }

    // On a head that gives, a faster beater's contact still reaches further up the spectrum.
    for (const char* beater : {"felt", "stick"})
    {
        double last = 0.0;
        for (double vel : {0.05, 0.2, 0.5, 1.0})
        {
            double bright = 0.0;
            met(beater, vel, 48000.0, 0.2, 66.7, &bright);
            EXPECT_GT(bright, 1.5 * last) << beater << " " << vel;
            last = bright;
        }
    }

    // The snap alone: a plain half sine of 0.15 ms; very short contacts are lengthened to 2.
    BeaterContact snap;
    snap.prepare(48000.0);
    snap.press(1.0, 0.00015, 0.0);
    EXPECT_EQ(nonZero(forces(snap)), 7);
    for (double tc : {0.0, 1e-6, 0.00003})
    {
        BeaterContact s;
        s.prepare(48000.0);
        s.press(1.0, tc, 0.0);
        const std::vector<double> f = forces(s);
        EXPECT_EQ(nonZero(f), 2) << tc;
        EXPECT_NEAR(sumOf(f), 76.0, 1e-9);
    }
    // The longest contact is held to the ring's LONGEST samples.
    BeaterContact longest;
    longest.prepare(384000.0);
    longest.press(1.0, 0.011, 0.0);
    EXPECT_EQ(nonZero(forces(longest)), BeaterContact::LONGEST);
}

TEST(BeaterContact, DeliversTheSameImpulseWhateverItsLength)
{
    // Every contact carries 76 x its force summed over its samples, at every rate and however
    // the head gives; the stick adds its snap on top, and overlapping contacts add.
    struct Case
    {
        const char* beater;
        StrokeKind kind;
        double vel;
        double expected;
    };
    const double crack = 0.5;
    const Case cases[] = {
        {"stick", StrokeKind::HEAD, 1.0, 76.0 + 76.0 * crack * 0.5},
        {"stick", StrokeKind::RIM, 1.0, 76.0 * 0.15 + 76.0 * crack * 0.5},
        {"felt", StrokeKind::HEAD, 0.5, 76.0 * std::pow(0.5, 1.25)},
        {"hand", StrokeKind::HEAD, 0.7, 76.0 * std::pow(0.7, 1.25) * (1.0 + crack * 0.7 * 0.7 * 0.7 * 0.12 * 0.5)},
    };
    for (double sr : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const Case& c : cases)
        {
            BeaterContact contact = pressed(c.beater, c.vel, c.kind, sr, crack);
            EXPECT_NEAR(sumOf(forces(contact)), c.expected, 1e-9) << c.beater << " at " << sr;
        }
    // However much the head gives.
    for (double massRatio : {0.0, 0.05, 0.5, 3.0})
    {
        BeaterContact contact = met("felt", 0.7, 48000.0, massRatio);
        EXPECT_NEAR(sumOf(forces(contact)), 76.0, 1e-9) << massRatio;
    }
    BeaterContact twice;
    twice.prepare(48000.0);
    twice.press(1.0, 0.005, 0.0);
    twice.press(1.0, 0.005, 0.0);
    EXPECT_NEAR(sumOf(forces(twice)), 152.0, 1e-9);
    // A harder contact is more peaked: the same impulse, a higher peak.
    BeaterContact soft, hard;
    for (BeaterContact* c : {&soft, &hard}) c->prepare(48000.0);
    soft.press(1.0, 0.002, 0.0);
    hard.press(1.0, 0.002, 1.0);
    const std::vector<double> fs = forces(soft), fh = forces(hard);
    EXPECT_GT(*std::max_element(fh.begin(), fh.end()), 1.3 * *std::max_element(fs.begin(), fs.end()));
}

TEST(BeaterClick, ABurstThatDiesIn1point4ms)
{
    // The burst falls with a 1.4 ms time constant (0.985 per 48 kHz sample) and stops, drawing no
    // more numbers, 100 dB down.
    BeaterClick click;
    click.prepare(48000.0);
    click.clear();
    Xorshift32 random(5), untouched(5);
    EXPECT_EQ(click.next(random), 0.0);
    EXPECT_EQ(random.next(), untouched.next()) << "silent, it draws nothing";
    click.strike(1.0);
    int sounding = 0;
    double early = 0.0, late = 0.0;
    for (int i = 0; i < 2000; ++i)
    {
        const double v = click.next(random);
        sounding += v != 0.0;
        if (i < 48) early += v * v;
        if (i >= 96 && i < 144) late += v * v;
    }
    // Over two further milliseconds the level falls 0.985^96: 12.6 dB.
    EXPECT_NEAR(10.0 * std::log10(late / early), 20.0 * std::log10(std::pow(0.985, 96.0)), 3.0);
    EXPECT_EQ(sounding, static_cast<int>(std::ceil(std::log(1e-5) / std::log(0.985))));
    Xorshift32 copy = random;
    EXPECT_EQ(click.next(random), 0.0);
    EXPECT_EQ(copy.next(), random.next()) << "spent, it draws nothing";
}

TEST(StrokeScheduler, BurstThenOneAMillisecond)
{
    for (double sr : {48000.0, 44100.0})
    {
        StrokeScheduler s;
        s.prepare(sr);
        int taken = 0;
        for (int i = 0; i < 1000; ++i) taken += s.takeStroke();
        EXPECT_EQ(taken, StrokeScheduler::BURST) << sr;
        const int interval = static_cast<int>(std::lround(0.001 * sr));
        for (int t = 1; t < interval; ++t)
        {
            s.advance();
            EXPECT_FALSE(s.takeStroke()) << sr << " at " << t;
        }
        s.advance();
        EXPECT_TRUE(s.takeStroke()) << sr;
        EXPECT_FALSE(s.takeStroke()) << sr;
        // Left alone long enough, the whole burst is there again.
        for (int t = 0; t < StrokeScheduler::BURST * interval; ++t) s.advance();
        taken = 0;
        for (int i = 0; i < 100; ++i) taken += s.takeStroke();
        EXPECT_EQ(taken, StrokeScheduler::BURST) << sr;
    }
}

TEST(StrokeScheduler, KnocksFallWithinTheirSpreadAndStrikesAtTheirTime)
{
    StrokeScheduler s;
    s.prepare(48000.0);
    for (int i = 0; i < 1000; ++i) s.advance();
    Xorshift32 random(77);
    s.scheduleKnocks(random, 2.0, 300, 3.0);
    s.scheduleStrike(500, 0.7, 0.4, StrokeKind::RIM);
    EXPECT_EQ(s.pending(), 301u);
    EXPECT_EQ(s.nextDue(), 1001) << "a knock waits at least a sample";
    std::vector<int> seen(8, 0);
    int knocks = 0, strikes = 0;
    for (int t = 1000; t < 1600; ++t)
    {
        s.fireDue(
            [&](const Event& ev)
            {
                if (ev.type == EventType::CLATTER)
                {
                    ++knocks;
                    EXPECT_GE(ev.at, 1001);
                    EXPECT_LE(ev.at, 1000 + 144 + 1); // within 3 ms, at least a sample later
                    EXPECT_EQ(ev.at, s.now());
                    ASSERT_GE(ev.resonator, 0);
                    ASSERT_LE(ev.resonator, 7);
                    ++seen[static_cast<std::size_t>(ev.resonator)];
                    EXPECT_GE(ev.amp, 1.0);
                    EXPECT_LT(ev.amp, 3.0);
                    EXPECT_TRUE(std::isnan(ev.pos));
                }
                else
                {
                    ++strikes;
                    EXPECT_EQ(s.now(), 1500);
                    EXPECT_EQ(ev.vel, 0.7);
                    EXPECT_EQ(ev.pos, 0.4);
                    EXPECT_EQ(ev.kind, StrokeKind::RIM);
                }
            });
        s.advance();
    }
    EXPECT_EQ(knocks, 300);
    EXPECT_EQ(strikes, 1);
    for (int n : seen) EXPECT_GT(n, 10) << "every resonator is knocked";
    EXPECT_FALSE(s.hasPending());
}

TEST(StrokeScheduler, RollStrokesAlternateHandsAroundTheSetPosition)
{
    // Every stroke 72 to 100 % of the held velocity, the weaker hand 10 % softer; the hands 0.04
    // either side of the set position, varied by up to 0.06, and at most 0.9 out; the next stroke
    // 0.9 to 1.1 of the roll's period later.
    StrokeScheduler s;
    s.prepare(48000.0);
    Xorshift32 random(3);
    s.startRoll(0.8);
    EXPECT_TRUE(s.rollDue()) << "the first stroke at once";
    double side = 1.0;
    for (int i = 0; i < 200; ++i)
    {
        const StrokeScheduler::RollStroke stroke = s.nextRollStroke(random, 0.3);
        side = -side;
        const double hand = side > 0 ? 1.0 : 0.9;
        EXPECT_GE(stroke.vel, 0.72 * 0.8 * hand - 1e-12);
        EXPECT_LE(stroke.vel, 0.8 * hand + 1e-12);
        EXPECT_GE(stroke.pos, 0.3 + side * 0.04 - 0.06 - 1e-12);
        EXPECT_LE(stroke.pos, 0.3 + side * 0.04 + 0.06 + 1e-12);
        s.scheduleNextRollStroke(random, 14.0);
        const std::int64_t gap = s.nextDue() - s.now();
        EXPECT_GE(gap, 3086);
        EXPECT_LE(gap, 3771);
        EXPECT_FALSE(s.rollDue());
    }
    // Held near the edge, the hands stay on the head.
    for (int i = 0; i < 50; ++i) EXPECT_LE(s.nextRollStroke(random, 0.95).pos, 0.9);
    s.stopRoll();
    EXPECT_FALSE(s.rolling());
    EXPECT_EQ(s.nextDue(), std::numeric_limits<std::int64_t>::max());
}

TEST(StrokeScheduler, RollRateIsHeldToItsRangeAtUse)
{
    // Below one stroke a second (or not a number) a roll plays one a second; above a hundred, a
    // hundred.
    struct Case
    {
        double rate, period;
    };
    for (const Case c : {Case{0.0, 1.0}, Case{-3.0, 1.0}, Case{NaN, 1.0}, Case{0.5, 1.0}, Case{1e9, 0.01},
                         Case{1e300, 0.01}, Case{14.0, 1.0 / 14.0}})
    {
        StrokeScheduler s;
        s.prepare(48000.0);
        Xorshift32 random(11);
        s.startRoll(1.0);
        for (int i = 0; i < 20; ++i)
        {
            s.nextRollStroke(random, 0.2);
            s.scheduleNextRollStroke(random, c.rate);
            const double gap = static_cast<double>(s.nextDue() - s.now());
            EXPECT_GE(gap, 0.9 * c.period * 48000.0 - 0.5) << c.rate;
            EXPECT_LE(gap, 1.1 * c.period * 48000.0 + 0.5) << c.rate;
        }
    }
}

TEST(StrokeScheduler, ALateEventFiresAtTheNextCallInOrder)
{
    // Suspended, nothing fires and no roll plays; resumed, the clock is where it was and a strike
    // whose time passed meanwhile fires at once, ahead of later ones.
    StrokeScheduler s;
    s.prepare(48000.0);
    s.scheduleStrike(50, 1.0, 0.1, StrokeKind::HEAD);
    s.scheduleStrike(500, 1.0, 0.2, StrokeKind::HEAD);
    s.startRoll(0.5);
    s.suspend();
    EXPECT_FALSE(s.hasPending());
    EXPECT_FALSE(s.rollDue());
    for (int i = 0; i < 100; ++i) s.advance();
    s.resume();
    EXPECT_EQ(s.now(), 0);
    EXPECT_TRUE(s.rolling());
    for (int i = 0; i < 100; ++i) s.advance();
    std::vector<double> fired;
    s.fireDue([&](const Event& ev) { fired.push_back(ev.pos); });
    EXPECT_EQ(fired, std::vector<double>{0.1});
    EXPECT_EQ(s.pending(), 1u);
    EXPECT_EQ(s.nextDue(), 0) << "the roll's first stroke is due since the start";
}
