// Strokes on the whole drum: where each kind lands, what it schedules, flams, rolls, dead strokes
// and the choke, through the engine's public operations and its view. The parts they drive (the
// contact, the scheduler, the damping) have their own tests.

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

double energyOf(const std::vector<float>& x, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return sum;
}
} // namespace

TEST(Strike, KindsScheduleTheirKnocks)
{
    // Hoop and tacks rattle after a rim shot and after a stroke of a beater harder than 0.2.
    struct Case
    {
        const char* beater;
        const char* kind;
        std::size_t knocks;
    };
    const Case cases[] = {
        {"felt", "hit", 0},  {"felt", "rim", 3}, {"stick", "hit", 2},
        {"stick", "rim", 3}, {"hand", "hit", 0}, {"rawhide", "hit", 2},
    };
    for (const Case& c : cases)
    {
        Engine e = withBeater(c.beater);
        e.process(nullptr, nullptr, 1000);
        e.trigger(c.kind, 1.0, NaN);
        EXPECT_EQ(e.view().pendingEvents(), c.knocks) << c.beater << " " << c.kind;
        // Each at least a sample later, all within 3 ms (144 samples).
        e.process(nullptr, nullptr, 1);
        EXPECT_EQ(e.view().pendingEvents(), c.knocks) << c.beater << " " << c.kind;
        e.process(nullptr, nullptr, 145);
        EXPECT_EQ(e.view().pendingEvents(), 0u) << c.beater << " " << c.kind;
    }
}

TEST(Strike, KindsStrikeWhereTheyMust)
{
    struct Case
    {
        const char* kind;
        double pos;
        double expectPos;
    };
    const Case cases[] = {
        {"hit", NaN, 0.15},  {"hit", 0.4, 0.4},  {"centre", 0.7, 0.05}, {"off", NaN, 0.45},
        {"edge", 0.1, 0.82}, {"rim", 0.2, 0.95}, {"dead", NaN, 0.15},   {"dead", 0.6, 0.6},
    };
    for (const Case& c : cases)
    {
        // Exactly there with the scatter off; within the scatter's stray of it with it on.
        Engine e(48000.0), played(48000.0);
        e.setParam("scatter", 0.0);
        played.setParam("scatter", 1.0);
        for (Engine* x : {&e, &played})
        {
            x->trigger("hit", 0.8, 0.5); // the point last struck is elsewhere
            x->trigger(c.kind, 0.8, c.pos);
        }
        EXPECT_DOUBLE_EQ(e.view().strikePosition(), c.expectPos) << c.kind;
        EXPECT_EQ(e.view().strikes(), 2) << c.kind;
        EXPECT_NE(played.view().strikePosition(), c.expectPos) << c.kind;
        EXPECT_NEAR(played.view().strikePosition(), c.expectPos, StrokeScatter::POINT) << c.kind;
    }

    // Kinds not in the list, and releases of kinds that hold nothing, change nothing: no stroke, no
    // event, no roll, not a sample of sound.
    Engine e(48000.0);
    for (const char* kind : {"Hit", "snare", "", "roll "}) e.trigger(kind, 1.0, NaN);
    e.trigger("choke", 1.0, NaN);
    e.release("hit");
    e.release("flam");
    EXPECT_EQ(e.view().strikes(), 0);
    EXPECT_EQ(e.view().pendingEvents(), 0u);
    EXPECT_FALSE(e.view().rolling());
    EXPECT_EQ(e.view().choke(), 1.0);
    EXPECT_EQ(peakOf(render(e, 4800)), 0.0);
    e.release("choke");
    EXPECT_EQ(e.view().choke(), 0.0);

    // The enum and the name play the same stroke.
    Engine byName(48000.0), byEnum(48000.0);
    byName.trigger("rim", 0.7, NaN);
    byEnum.trigger(Stroke::RIM, 0.7, NaN);
    EXPECT_EQ(render(byName, 2400).left, render(byEnum, 2400).left);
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
        Engine a = withBeater("stick"), b = withBeater("stick");
        a.trigger("hit", c.vel, NaN);
        b.trigger("hit", c.asIf, NaN);
        const Stereo x = render(a, 4800), y = render(b, 4800);
        EXPECT_EQ(x.left, y.left) << c.vel;
        EXPECT_EQ(x.right, y.right) << c.vel;
    }
}

TEST(Strike, GlideFollowsTheHeadsEnergyAndItsAmount)
{
    // Sixteen hard hits at once stretch the head to its cap of 25 % (less what the hide gives as
    // it rises). The glide amount scales the
    // stretch of the head as it rings: set to 0 it brings the pitch back at once, raised it
    // stretches the head already ringing.
    Engine e(48000.0);
    for (int i = 0; i < 50; ++i) e.trigger("hit", 1.0, NaN);
    double highest = 1.0;
    for (int k = 0; k < 30; ++k)
    {
        render(e, 32);
        highest = std::max(highest, e.view().glide());
    }
    EXPECT_LE(highest, 1.25);
    EXPECT_GT(highest, 1.245);

    Engine g(48000.0), ref(48000.0);
    g.trigger("hit", 1.0, NaN);
    ref.trigger("hit", 1.0, NaN);
    render(g, 480);
    render(ref, 480);
    EXPECT_GT(ref.view().glide(), 1.02);
    g.setParam("glide", 0.0);
    render(g, 960);
    EXPECT_LT(g.view().glide(), 1.002);
    g.setParam("glide", 1.0);
    render(g, 960);
    render(ref, 1920);
    EXPECT_GT(g.view().glide() - 1.0, 1.5 * (ref.view().glide() - 1.0));
}

TEST(Strike, FlamGraceNoteThenMainStroke)
{
    // The grace note is a stroke at 0.35 of the velocity, 0.08 further out; the main stroke follows
    // 28 ms (1344 samples) later at full velocity on the set position.
    Engine flam(48000.0), grace(48000.0);
    for (Engine* x : {&flam, &grace}) x->setParam("scatter", 0.0);
    flam.trigger("flam", 1.0, NaN);
    grace.trigger("hit", 0.35, 0.15 + 0.08);
    EXPECT_EQ(flam.view().strikes(), 1);
    EXPECT_NEAR(flam.view().strikePosition(), 0.23, 1e-12);
    EXPECT_EQ(flam.view().pendingEvents(), 3u) << "two knocks of the grace note, the main stroke";
    const Stereo a = render(flam, 1344), b = render(grace, 1344);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(flam.view().strikes(), 1);
    render(flam, 1);
    EXPECT_EQ(flam.view().strikes(), 2);
    EXPECT_DOUBLE_EQ(flam.view().strikePosition(), 0.15);

    // Near the edge the grace note stays on the head.
    Engine edge(48000.0);
    edge.setParam("scatter", 0.0);
    edge.trigger("flam", 1.0, 0.88);
    EXPECT_DOUBLE_EQ(edge.view().strikePosition(), 0.9);
}

TEST(Strike, RollAlternatesHandsAtTheRollRate)
{
    Engine e(48000.0);
    e.trigger("roll", 0.8, NaN);
    EXPECT_TRUE(e.view().rolling());
    EXPECT_EQ(e.view().strikes(), 0) << "the first stroke comes with the next sample";
    std::vector<int> strokes;
    for (int i = 0; i < 96000; ++i)
    {
        const int before = e.view().strikes();
        e.process(nullptr, nullptr, 1);
        if (e.view().strikes() != before) strokes.push_back(i);
    }
    ASSERT_GE(strokes.size(), 25u);
    EXPECT_EQ(strokes[0], 0);
    for (std::size_t i = 1; i < strokes.size(); ++i)
    {
        const int gap = strokes[i] - strokes[i - 1];
        EXPECT_GE(gap, 3086);
        EXPECT_LE(gap, 3771);
    }
    // Starting the roll again while it runs restarts its timing: a stroke at once.
    e.trigger("roll", 0.5, NaN);
    const int before = e.view().strikes();
    e.process(nullptr, nullptr, 1);
    EXPECT_EQ(e.view().strikes(), before + 1);

    e.release("roll");
    EXPECT_FALSE(e.view().rolling());
    const int held = e.view().strikes();
    e.process(nullptr, nullptr, 10000);
    EXPECT_EQ(e.view().strikes(), held);
}

TEST(Strike, DeadStrokeDampsAfterTheBeaterSettles)
{
    // A dead stroke sounds as a hit until the beater has bounced in (18 ms, 864 samples), then it
    // damps the head; wherever it lands.
    for (double pos : {NaN, 0.6})
    {
        Engine hit(48000.0), dead(48000.0);
        hit.trigger("hit", 1.0, pos);
        dead.trigger("dead", 1.0, pos);
        const Stereo a = render(hit, 2000), b = render(dead, 2000);
        int firstDiff = -1;
        for (int i = 0; i < 2000 && firstDiff < 0; ++i)
            if (a.left[i] != b.left[i]) firstDiff = i;
        EXPECT_EQ(firstDiff, 864) << pos;
    }

    // Any other stroke lifts the beater at once: struck again before it settles, the dead stroke
    // never damps; struck again later, the damping stops. (On a single head: a beater on the
    // batter head barely touches a second head, which rings on.)
    const auto twoStrokes = [](const char* first, int at, const char* second, double vel)
    {
        Engine e(48000.0);
        e.configure(drum("frame", "cowhide", "stick", 36.0));
        e.trigger(first, 1.0, NaN);
        render(e, at);
        e.trigger(second, vel, NaN);
        return render(e, 9600).left;
    };
    EXPECT_EQ(twoStrokes("hit", 400, "hit", 0.5), twoStrokes("dead", 400, "hit", 0.5));
    EXPECT_GT(energyOf(twoStrokes("dead", 2000, "hit", 0.3), 4800),
              10.0 * energyOf(twoStrokes("dead", 2000, "dead", 0.3), 4800));
}

TEST(Strike, ChokeDampsHeadAndBoomOnly)
{
    auto play = [](bool choke, const char* only)
    {
        Engine e(48000.0);
        if (only != nullptr)
            for (const char* level : {"headLevel", "boomLevel", "shellLevel", "snareLevel"})
                e.setParam(level, std::string(level) == only ? 1.0 : 0.0);
        e.trigger("rim", 1.0, NaN);
        if (choke) e.trigger("choke", 1.0, NaN);
        return e;
    };
    // The shell and the clatter (and the click with them) ring on under the hand, to the last bit.
    Engine freeShell = play(false, "shellLevel"), chokedShell = play(true, "shellLevel");
    EXPECT_EQ(render(freeShell, 4800).left, render(chokedShell, 4800).left);

    // The head and the boom are damped.
    Engine free = play(false, nullptr), choked = play(true, nullptr);
    EXPECT_EQ(choked.view().choke(), 1.0);
    render(free, 24000 - 480);
    render(choked, 24000 - 480);
    double freeBoom = 0.0, chokedBoom = 0.0;
    for (int i = 0; i < 480; ++i)
    {
        render(free, 1, 1);
        render(choked, 1, 1);
        freeBoom = std::max(freeBoom, free.view().boom());
        chokedBoom = std::max(chokedBoom, choked.view().boom());
    }
    EXPECT_LT(choked.view().modeEnergies()[0], 0.05 * free.view().modeEnergies()[0]);
    EXPECT_LT(chokedBoom, 0.05 * freeBoom);
    choked.release("choke");
    EXPECT_EQ(choked.view().choke(), 0.0);
}

TEST(Strike, StrokesDueTogetherFireNewestFirst)
{
    // Two flams at once: both main strokes fall due at the same sample, the one scheduled last
    // fires first, so the stroke that lands last is the first flam's.
    Engine e = withBeater("felt");
    e.setParam("scatter", 0.0);
    e.trigger("flam", 0.5, 0.3);
    e.trigger("flam", 0.5, 0.6);
    EXPECT_EQ(e.view().strikes(), 2);
    e.process(nullptr, nullptr, 1344);
    EXPECT_EQ(e.view().strikes(), 2) << "never before its sample";
    e.process(nullptr, nullptr, 1);
    EXPECT_EQ(e.view().strikes(), 4);
    EXPECT_DOUBLE_EQ(e.view().strikePosition(), 0.3) << "the one added first fires last";
    EXPECT_EQ(e.view().pendingEvents(), 0u);
}
