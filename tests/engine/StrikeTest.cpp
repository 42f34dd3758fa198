// Strikes, force pulses, clatter, flams, rolls, dead strokes and the choke.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvend;
using namespace korvend::test;

namespace
{
Engine withBeater(const char* beater, double sr = 48000.0)
{
    Engine e(sr);
    e.configure(drum("great", "cowhide", beater));
    return e;
}
} // namespace

TEST(Strike, ForcePulseLengths)
{
    struct Case
    {
        const char* beater;
        double vel;
        double sr;
        const char* kind;
        int samples;
    };
    const Case cases[] = {
        {"stick", 1.0, 48000.0, "hit", 37}, // 0.0008 s x 1.15^-0.22
        {"felt", 0.5, 48000.0, "hit", 264},
        {"stick", 1.0, 48000.0, "rim", 13},    // a rim shot only grazes the head
        {"fist", 0.01, 192000.0, "hit", 2728}, // 682 samples at 48 kHz: the same contact
        {"stick", 1.0, 96000.0, "hit", 74},    // twice the 48 kHz samples
        {"rawhide", 1.0, 44100.0, "hit", 137},
    };
    for (const Case& c : cases)
    {
        Engine e = withBeater(c.beater, c.sr);
        e.trigger(c.kind, c.vel, NaN);
        EXPECT_EQ(nonZero(e.fPulse), c.samples) << c.beater << " " << c.kind;
    }

    // The snap alone: a plain half sine of 0.15 ms; very short contacts are lengthened to 2.
    Engine e(48000.0);
    e.pulse(1.0, 0.00015, 0.0);
    EXPECT_EQ(nonZero(e.fPulse), 7);
    for (double tc : {0.0, 1e-6, 0.00003})
    {
        Engine s(48000.0);
        s.pulse(1.0, tc, 0.0);
        EXPECT_EQ(nonZero(s.fPulse), 2) << tc;
        EXPECT_NEAR(sumOf(s.fPulse), 76.0, 1e-9);
    }
}

TEST(Strike, ForceSumsIndependentOfRateAndLength)
{
    // Pulses carry 76 x amplitude whatever their length; the stick adds its snap.
    struct Case
    {
        const char* beater;
        const char* kind;
        double vel;
        double expected;
    };
    const double crack = 0.5;
    const Case cases[] = {
        {"stick", "hit", 1.0, 76.0 + 76.0 * crack * 0.5},
        {"stick", "rim", 1.0, 76.0 * 0.15 + 76.0 * crack * 0.5},
        {"felt", "hit", 0.5, 76.0 * std::pow(0.5, 1.25)},
        {"hand", "hit", 0.7, 76.0 * std::pow(0.7, 1.25) * (1.0 + crack * 0.7 * 0.12 * 0.5)},
    };
    for (double sr : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const Case& c : cases)
        {
            Engine e = withBeater(c.beater, sr);
            e.trigger(c.kind, c.vel, NaN);
            EXPECT_NEAR(sumOf(e.fPulse), c.expected, 1e-9) << c.beater << " " << c.kind << " at " << sr;
        }

    // Overlapping pulses add.
    Engine e = withBeater("felt");
    e.trigger("hit", 1.0, NaN);
    e.trigger("hit", 1.0, NaN);
    EXPECT_NEAR(sumOf(e.fPulse), 152.0, 1e-9);
}

TEST(Strike, ClatterOfHoopAndTacks)
{
    struct Case
    {
        const char* beater;
        const char* kind;
        int knocks;
    };
    const Case cases[] = {
        {"felt", "hit", 0},  {"felt", "rim", 3}, {"stick", "hit", 2},
        {"stick", "rim", 3}, {"hand", "hit", 0}, {"rawhide", "hit", 2},
    };
    for (const Case& c : cases)
    {
        Engine e = withBeater(c.beater);
        e.process(nullptr, nullptr, 1000); // knocks are scheduled from the current clock
        e.trigger(c.kind, 1.0, NaN);
        ASSERT_EQ(static_cast<int>(e.events.size()), c.knocks) << c.beater << " " << c.kind;
        for (const Event& ev : e.events)
        {
            EXPECT_EQ(ev.type, EventType::CLATTER);
            EXPECT_GE(ev.k, 0);
            EXPECT_LE(ev.k, 7);
            EXPECT_GE(ev.at, 1001);
            EXPECT_LE(ev.at, 1000 + 144 + 1); // within 3 ms, at least a sample later
            EXPECT_TRUE(std::isnan(ev.pos));
            EXPECT_GT(ev.amp, 0.0);
        }
    }
}

TEST(Strike, KindsStrikeWhereTheyMust)
{
    struct Case
    {
        const char* kind;
        double pos;
        double expectPos;
        int mute;
    };
    const Case cases[] = {
        {"hit", NaN, 0.15, 0},  {"hit", 0.4, 0.4, 0},  {"centre", 0.7, 0.05, 0}, {"off", NaN, 0.45, 0},
        {"edge", 0.1, 0.82, 0}, {"rim", 0.2, 0.95, 0}, {"dead", NaN, 0.15, 1},   {"dead", 0.6, 0.6, 1},
    };
    for (const Case& c : cases)
    {
        Engine e(48000.0);
        e.setPos(0.5);
        e.trigger(c.kind, 0.8, c.pos);
        EXPECT_DOUBLE_EQ(e.curPos, c.expectPos) << c.kind;
        EXPECT_EQ(e.hits, 1) << c.kind;
        EXPECT_EQ(e.mute, c.mute) << c.kind;
    }

    // Kinds not in the list, and releases of kinds that hold nothing, change nothing.
    Engine e(48000.0);
    for (const char* kind : {"Hit", "snare", "", "roll "}) e.trigger(kind, 1.0, NaN);
    e.trigger("choke", 1.0, NaN);
    e.release("hit");
    e.release("flam");
    EXPECT_EQ(e.hits, 0);
    EXPECT_TRUE(e.events.empty());
    EXPECT_EQ(nonZero(e.fPulse), 0);
    EXPECT_EQ(e.roll, 0);
    EXPECT_EQ(e.params.choke, 1.0);
    e.release("choke");
    EXPECT_EQ(e.params.choke, 0.0);
}

TEST(Strike, VelocityIsClampedAndNaNIsFull)
{
    struct Case
    {
        double vel, asIf;
    };
    const Case cases[] = {{NaN, 1.0}, {3.0, 1.0}, {0.0, 0.01}, {-2.0, 0.01}};
    for (const Case& c : cases)
    {
        Engine a = withBeater("felt"), b = withBeater("felt");
        a.trigger("hit", c.vel, NaN);
        b.trigger("hit", c.asIf, NaN);
        EXPECT_EQ(a.fPulse, b.fPulse) << c.vel;
        EXPECT_EQ(a.clickEnv, b.clickEnv) << c.vel;
    }
}

TEST(Strike, GlideIsCappedAndReadAtTheStrike)
{
    Engine e(48000.0);
    for (int i = 0; i < 50; ++i) e.trigger("hit", 1.0, NaN);
    EXPECT_EQ(e.glideAmt, 0.25);

    // A new glide amount does not touch the glide already under way.
    Engine g(48000.0);
    g.trigger("hit", 1.0, NaN);
    const double before = g.glideAmt;
    g.setParam("glide", 0.0);
    EXPECT_EQ(g.glideAmt, before);
    g.trigger("hit", 1.0, NaN);
    EXPECT_EQ(g.glideAmt, before);
}

TEST(Strike, FlamGraceNoteThenMainStroke)
{
    Engine e(48000.0);
    e.trigger("flam", 1.0, NaN);
    EXPECT_EQ(e.hits, 1);
    EXPECT_NEAR(e.curPos, 0.23, 1e-12);
    // Grace note at 0.35 of the velocity.
    const double amp = std::pow(0.35, 1.25);
    EXPECT_NEAR(sumOf(e.fPulse), 76.0 * amp + 76.0 * 0.5 * 0.35 * amp * 0.5, 1e-9);
    // Its clatter first, then the main stroke: full velocity at the set position, 28 ms later.
    ASSERT_EQ(e.events.size(), 3u);
    const Event& main = e.events.back();
    EXPECT_EQ(main.type, EventType::STRIKE);
    EXPECT_EQ(main.at, 1344);
    EXPECT_EQ(main.vel, 1.0);
    EXPECT_EQ(main.pos, 0.15);
    EXPECT_EQ(main.kind, StrokeKind::HEAD);

    e.process(nullptr, nullptr, 1344);
    EXPECT_EQ(e.hits, 1);
    e.process(nullptr, nullptr, 1);
    EXPECT_EQ(e.hits, 2);
    EXPECT_DOUBLE_EQ(e.curPos, 0.15);

    // Near the edge the grace note stays on the head.
    Engine edge(48000.0);
    edge.trigger("flam", 1.0, 0.88);
    EXPECT_DOUBLE_EQ(edge.curPos, 0.9);
}

TEST(Strike, RollAlternatesHandsAtTheRollRate)
{
    Engine e(48000.0);
    e.trigger("roll", 0.8, NaN);
    EXPECT_EQ(e.hits, 0) << "the first stroke comes with the next sample";
    std::vector<std::int64_t> strokes;
    for (int i = 0; i < 96000; ++i)
    {
        const int before = e.hits;
        e.process(nullptr, nullptr, 1);
        if (e.hits != before) strokes.push_back(e.clock - 1);
    }
    ASSERT_GE(strokes.size(), 25u);
    EXPECT_EQ(strokes[0], 0);
    for (std::size_t i = 1; i < strokes.size(); ++i)
    {
        const std::int64_t gap = strokes[i] - strokes[i - 1];
        EXPECT_GE(gap, 3086);
        EXPECT_LE(gap, 3771);
    }
    // Starting the roll again while it runs restarts its timing: a stroke at once.
    e.trigger("roll", 0.5, NaN);
    EXPECT_EQ(e.rollVel, 0.5);
    const int before = e.hits;
    e.process(nullptr, nullptr, 1);
    EXPECT_EQ(e.hits, before + 1);

    e.release("roll");
    const int held = e.hits;
    e.process(nullptr, nullptr, 10000);
    EXPECT_EQ(e.hits, held);
}

TEST(Strike, RollStrokesVelocityAndPlacePerHand)
{
    // A felt mallet adds no snap, so each stroke's force sums to 76 x vel^1.25.
    Engine e = withBeater("felt");
    e.setParam("pos", 0.3);
    e.trigger("roll", 0.8, NaN);
    int side = e.rollSide;
    for (int i = 0; i < 200; ++i)
    {
        e.fPulse.fill(0.0);
        e.serveRoll();
        EXPECT_EQ(e.rollSide, -side);
        side = e.rollSide;
        const double vel = std::pow(sumOf(e.fPulse) / 76.0, 0.8);
        const double hand = side > 0 ? 1.0 : 0.9;
        EXPECT_GE(vel, 0.72 * 0.8 * hand - 1e-9);
        EXPECT_LE(vel, 0.8 * hand + 1e-9);
        const double centre = 0.3 + side * 0.04;
        EXPECT_GE(e.curPos, centre - 0.06 - 1e-12);
        EXPECT_LE(e.curPos, centre + 0.06 + 1e-12);
        const std::int64_t gap = e.rollNext - e.clock;
        EXPECT_GE(gap, 3086);
        EXPECT_LE(gap, 3771);
    }
    // Held near the edge, the hands stay on the head.
    Engine edge = withBeater("felt");
    edge.setParam("pos", 0.95);
    edge.trigger("roll", 1.0, NaN);
    for (int i = 0; i < 50; ++i)
    {
        edge.serveRoll();
        EXPECT_LE(edge.curPos, 0.9);
    }
}

TEST(Strike, DeadStrokeDampsAfterTheBeaterSettles)
{
    Engine hit(48000.0), dead(48000.0);
    hit.trigger("hit", 1.0, NaN);
    dead.trigger("dead", 1.0, NaN);
    EXPECT_EQ(dead.muteDelay, 864);
    const Stereo a = render(hit, 2000), b = render(dead, 2000);
    int firstDiff = -1;
    for (int i = 0; i < 2000 && firstDiff < 0; ++i)
        if (a.left[i] != b.left[i]) firstDiff = i;
    EXPECT_EQ(firstDiff, 864);

    // Any other stroke lifts the beater at once.
    dead.trigger("hit", 0.5, NaN);
    EXPECT_EQ(dead.mute, 0);
}

TEST(Strike, ChokeDampsHeadAndBoomOnly)
{
    Engine free(48000.0), choked(48000.0);
    free.trigger("rim", 1.0, NaN);
    choked.trigger("rim", 1.0, NaN);
    choked.trigger("choke", 1.0, NaN);
    EXPECT_EQ(choked.params.choke, 1.0);
    render(free, 4800);
    render(choked, 4800);
    EXPECT_EQ(free.sy1, choked.sy1) << "the shell is not choked";
    EXPECT_EQ(free.cy1, choked.cy1) << "nor the clatter";
    EXPECT_LT(std::abs(choked.my1[0]) + std::abs(choked.my2[0]),
              0.05 * (std::abs(free.my1[0]) + std::abs(free.my2[0])));
    EXPECT_LT(std::abs(choked.by1), std::abs(free.by1));
    choked.release("choke");
    EXPECT_EQ(choked.params.choke, 0.0);
}

TEST(Strike, EventsDueTogetherFireNewestFirst)
{
    Engine e = withBeater("felt");
    Event first;
    first.type = EventType::STRIKE;
    first.at = 5;
    first.pos = 0.3;
    first.vel = 0.5;
    Event second = first;
    second.pos = 0.6;
    e.events.push_back(first);
    e.events.push_back(second);
    e.process(nullptr, nullptr, 5);
    EXPECT_EQ(e.hits, 0) << "never before its sample";
    e.process(nullptr, nullptr, 1);
    EXPECT_EQ(e.hits, 2);
    EXPECT_DOUBLE_EQ(e.curPos, 0.3) << "the one added first fires last";
    EXPECT_TRUE(e.events.empty());

    // A late event fires at the next sample, and keeps the others in order.
    Engine late = withBeater("felt");
    late.process(nullptr, nullptr, 100);
    Event a = first, b = first;
    a.at = 50;
    b.at = 500;
    late.events.push_back(b);
    late.events.push_back(a);
    late.process(nullptr, nullptr, 1);
    EXPECT_EQ(late.hits, 1);
    ASSERT_EQ(late.events.size(), 1u);
    EXPECT_EQ(late.events[0].at, 500);
}
