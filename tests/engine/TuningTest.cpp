// Tables, the membrane's modes and their tuning, strike-position gains and parameters by name.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace korvend;
using namespace korvend::test;

TEST(Tuning, DefaultDrumAt48k)
{
    Engine e(48000.0);
    const DrumView drum = e.view();
    const auto f = drum.modeFrequencies();
    const auto T = drum.modeRingTimes();
    const auto g = drum.modeStrikeGains();
    EXPECT_EQ(drum.layoutVersion(), 1);
    EXPECT_EQ(drum.modeCount(), 24);
    ASSERT_EQ(f.size(), 24u);
    EXPECT_NEAR(f[0], 2400.0 / 36.0, 1e-12);
    EXPECT_DOUBLE_EQ(T[0], 2.7 * 1.0 * (1.0 - 0.85 * 0.15));
    EXPECT_DOUBLE_EQ(drum.strikePosition(), 0.15);

    EXPECT_NEAR(f[1], 113.0, 0.5);
    // Mode 1 rings by what the skin loses (its ratio, 1.593, to the 0.9) and the little a dipole
    // radiates at ka 0.95, against the fundamental's loss by both.
    EXPECT_NEAR(T[1], 1.806, 0.005);
    EXPECT_NEAR(f[3], 167.0, 0.5);
    EXPECT_EQ(drum.modeShapes()[0].m, 0);
    EXPECT_EQ(drum.modeShapes()[23].m, 4);

    const std::vector<double>& peak = modeShapePeaks();
    ASSERT_EQ(peak.size(), 24u);
    EXPECT_DOUBLE_EQ(peak[0], 1.0);
    EXPECT_NEAR(peak[1], 0.58, 0.005);
    EXPECT_NEAR(peak[2], 0.49, 0.005);
    EXPECT_DOUBLE_EQ(peak[3], 1.0);

    // Mode 1's gain holds its radiation weight, 0.55 x sqrt(3.8317 / 2.4048) = 0.69.
    EXPECT_NEAR(g[0], 0.97, 0.005);
    EXPECT_NEAR(g[1], 0.33, 0.005);
    EXPECT_NEAR(g[1] / (besselJ(1, 3.8317 * 0.15) / peak[1]), 0.69, 0.005);

    // The fundamental rings longest, longer than the boom (2.2 s less the same hand, see the air
    // cavity's own test).
    EXPECT_EQ(e.ringSeconds(), T[0]);
    EXPECT_EQ(drum.body().boom, 1.0);
}
TEST(Tuning, BesselSeriesMatchesKnownValues)
{
    // Reference values of J_m(x) from published tables.
    struct Case
    {
        int m;
        double x, value;
    };
    const Case cases[] = {
        {0, 0.0, 1.0},          {1, 0.0, 0.0},     {0, 1.0, 0.7651976866}, {1, 1.0, 0.4400505857},
        {2, 5.0, 0.0465651163}, {9, 13.3543, 0.0}, {4, 14.3725, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(besselJ(c.m, c.x), c.value, 2e-4) << "J_" << c.m << "(" << c.x << ")";
    // The table's j are zeros of their J_m to four decimals.
    for (const MembraneMode& row : MEMBRANE)
        EXPECT_NEAR(besselJ(static_cast<int>(row.m), row.j), 0.0, 1e-4) << row.m << "," << row.n;
}

TEST(Tuning, TensionAndBendMoveEveryModeTogether)
{
    Engine ref(48000.0);
    Engine up(48000.0);
    up.setParam("tension", 12.0);
    const auto f = ref.view().modeFrequencies();
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(up.view().modeFrequencies()[i], 2.0 * f[i], 1e-9 * f[i]);

    // Tension and bend add: +5 and -5 is the untouched drum, to the last bit of every mode and of
    // the sound.
    Engine sum(48000.0);
    sum.setParam("tension", 5.0);
    sum.setParam("bend", -5.0);
    Engine back(48000.0);
    back.setParam("tension", 12.0);
    back.setParam("bend", -12.0);
    EXPECT_TRUE(same(sum.view().modeFrequencies(), f));
    EXPECT_TRUE(same(back.view().modeFrequencies(), f));
    for (Engine* e : {&ref, &back}) e->trigger("hit", 1.0, NaN);
    const Stereo a = render(ref, 9600), b = render(back, 9600);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}
TEST(Tuning, FullDampingGivesShortestRings)
{
    Engine e(48000.0);
    e.setParam("damp", 0.7);
    e.setParam("press", 0.6); // together beyond 1: the shortest
    const double Tbase = (0.5 + 2.2) * 1.0 * 0.15;
    EXPECT_NEAR(e.view().modeRingTimes()[0], Tbase, 1e-12);

    // A small hair-on drum fully damped has upper modes shorter than 10 ms (its resonators are
    // built with a 10 ms floor, see MembraneBank).
    Engine small(48000.0);
    small.configure(drum("great", "hair", "stick", 12.0));
    small.setParam("damp", 1.0);
    EXPECT_LT(small.view().modeRingTimes()[23], 0.01);
}
TEST(Tuning, PositionGainsClampToHead)
{
    // Set past the outermost ring of the skin, a stroke lands on it; below the centre, at the centre.
    Engine a(48000.0), b(48000.0), c(48000.0), d(48000.0);
    a.setParam("pos", 1.0);
    b.setParam("pos", 0.97);
    c.setParam("pos", -1.0);
    d.setParam("pos", 0.0);
    EXPECT_DOUBLE_EQ(a.view().strikePosition(), 0.97);
    EXPECT_DOUBLE_EQ(c.view().strikePosition(), 0.0);
    EXPECT_TRUE(same(a.view().modeStrikeGains(), b.view().modeStrikeGains()));
    EXPECT_TRUE(same(c.view().modeStrikeGains(), d.view().modeStrikeGains()));
    for (int i = 0; i < 24; ++i)
    {
        const double g = c.view().modeStrikeGains()[i];
        if (MEMBRANE[i].m >= 1)
            EXPECT_EQ(g, 0.0) << "mode " << i << " has a nodal diameter through the centre";
        else
            EXPECT_GT(std::abs(g), 0.0);
    }
    // A mode with a nodal circle inside the struck point changes sign: (0,2) beyond its node.
    Engine out(48000.0);
    out.setParam("pos", 0.8);
    EXPECT_GT(d.view().modeStrikeGains()[3], 0.0);
    EXPECT_LT(out.view().modeStrikeGains()[3], 0.0);
    // (The upper band's brightening toward the edge is held by the band's own test.)
}
TEST(Tuning, ReconfiguringKeepsTheHeadAndTheAir)
{
    // The same drum built again: the modes, the far head, the upper band and the boom are tuned
    // exactly as before, though the engine's random numbers have moved on (they redraw only the
    // clatter and each stroke's stray, see their own tests). With shell, clatter and click out of
    // the mix and the strokes not scattered, the stroke sounds the same to the last bit.
    for (const Config& cfg : {drum("great", "cowhide", "felt"), drum("frame", "goat", "felt", 22.0)})
    {
        Engine a(48000.0), b(48000.0);
        a.configure(cfg);
        b.configure(cfg);
        b.configure(cfg);
        EXPECT_EQ(b.view().layoutVersion(), 3);
        for (Engine* e : {&a, &b})
        {
            e->setParam("shellLevel", 0.0);
            e->setParam("scatter", 0.0);
            e->trigger("hit", 1.0, NaN);
        }
        const Stereo x = render(a, 24000), y = render(b, 24000);
        EXPECT_EQ(x.left, y.left) << cfg.body;
        EXPECT_EQ(x.right, y.right) << cfg.body;
    }
}
TEST(Tuning, NamesSelectRowsExactlyOrTheFirst)
{
    struct Case
    {
        Config cfg;
        const char *body, *skin, *beater;
    };
    const Case cases[] = {
        {drum("war", "goat", "hand"), "war", "goat", "hand"},
        {drum("frame", "synthetic", "rawhide"), "frame", "synthetic", "rawhide"},
        {drum("War", "Goat", "heel"), "great", "cowhide", "felt"},
        {drum("", "hair ", "stick"), "great", "cowhide", "stick"},
    };
    for (const Case& c : cases)
    {
        Engine e(48000.0);
        e.configure(c.cfg);
        const DrumView v = e.view();
        EXPECT_STREQ(v.body().key, c.body);
        EXPECT_STREQ(v.skin().key, c.skin);
        EXPECT_STREQ(v.beater().key, c.beater);
        EXPECT_EQ(v.drum().beater, c.cfg.beater) << "the name is kept as given";
    }
}
TEST(Tuning, HairSkinSitsLower)
{
    Engine hair(48000.0), goat(48000.0);
    hair.configure(drum("great", "hair", "stick", 30.0));
    goat.configure(drum("great", "goat", "stick", 30.0));
    EXPECT_NEAR(hair.view().modeFrequencies()[0], 0.9 * goat.view().modeFrequencies()[0], 1e-12);
    EXPECT_NEAR(hair.view().modeFrequencies()[5], 0.9 * goat.view().modeFrequencies()[5], 1e-9);
}
TEST(Tuning, SurfaceIsNotHeard)
{
    Engine a(48000.0), b(48000.0);
    Config onStone;
    onStone.surface = "stone";
    b.configure(onStone);
    a.configure(Config{});
    a.trigger("hit", 1.0, NaN);
    b.trigger("hit", 1.0, NaN);
    const Stereo x = render(a, 4800), y = render(b, 4800);
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
}

TEST(Params, FindNamesEveryFieldInOrder)
{
    Params p;
    double* fields[] = {&p.pos,        &p.tension, &p.bend,      &p.damp,      &p.press,
                        &p.glide,      &p.heelToe, &p.crack,     &p.snare,     &p.rollRate,
                        &p.flamMs,     &p.choke,   &p.headLevel, &p.boomLevel, &p.shellLevel,
                        &p.snareLevel, &p.air,     &p.master,    &p.calib,     &p.scatter};
    for (int i = 0; i < Params::COUNT; ++i)
    {
        EXPECT_EQ(p.find(PARAM_NAMES[i]), fields[i]) << PARAM_NAMES[i];
        EXPECT_EQ(&p[static_cast<ParamId>(i)], fields[i]) << PARAM_NAMES[i];
    }
    for (const char* name : {"Pos", "room", "roomSize", "", "pos ", "calibration"})
        EXPECT_EQ(p.find(name), nullptr) << name;
}

TEST(Params, SetParamStoresAndRetunesWhatItMust)
{
    Engine e(48000.0);
    e.setParam("pos", 2.0);
    EXPECT_EQ(e.view().params().pos, 1.0) << "held to the edge";
    Engine edge(48000.0);
    edge.setParam(ParamId::POS, 0.97);
    EXPECT_TRUE(same(e.view().modeStrikeGains(), edge.view().modeStrikeGains()));

    // Unknown names change nothing.
    Engine ref(48000.0), u(48000.0);
    for (const char* name : {"room", "roomSize", "Pos", "Tension"}) u.setParam(name, 0.9);
    EXPECT_EQ(u.view().params().pos, ref.view().params().pos);
    EXPECT_EQ(u.view().params().tension, ref.view().params().tension);
    EXPECT_TRUE(same(u.view().modeStrikeGains(), ref.view().modeStrikeGains()));

    // The id and the name set the same field.
    for (int i = 0; i < Params::COUNT; ++i)
    {
        Engine byId(48000.0), byName(48000.0);
        byId.setParam(static_cast<ParamId>(i), 0.4);
        byName.setParam(PARAM_NAMES[i], 0.4);
        EXPECT_EQ(byId.view().params()[static_cast<ParamId>(i)], byName.view().params()[static_cast<ParamId>(i)]);
        EXPECT_TRUE(same(byId.view().modeFrequencies(), byName.view().modeFrequencies())) << PARAM_NAMES[i];
    }

    // heelToe is stored and saved, never heard.
    Engine heel(48000.0);
    heel.setParam("heelToe", 80.0);
    EXPECT_EQ(heel.view().params().heelToe, 80.0);
    heel.trigger("hit", 1.0, NaN);
    ref.trigger("hit", 1.0, NaN);
    EXPECT_EQ(render(heel, 2400).left, render(ref, 2400).left);
}
