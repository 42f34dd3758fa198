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
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.N, 24);
    EXPECT_NE(e.seed, 0x51ED27u) << "configure draws the clatter tuning";
    EXPECT_DOUBLE_EQ(e.f01, 2400.0 / 36.0);
    EXPECT_NEAR(e.mF[0], e.f01, 1e-12);
    EXPECT_DOUBLE_EQ(e.mT[0], 2.7 * 1.0 * (1.0 - 0.85 * 0.15));
    EXPECT_DOUBLE_EQ(e.curPos, 0.15);

    EXPECT_NEAR(e.mF[1], 113.0, 0.5);
    EXPECT_NEAR(e.mT[1], 1.55, 0.005);
    EXPECT_NEAR(e.mRad[1], 0.69, 0.005);
    EXPECT_NEAR(e.mF[3], 167.0, 0.5);
    EXPECT_EQ(e.mM[0], 0);
    EXPECT_EQ(e.mM[23], 4);

    const std::vector<double>& peak = mpeak();
    ASSERT_EQ(peak.size(), 24u);
    EXPECT_DOUBLE_EQ(peak[0], 1.0);
    EXPECT_NEAR(peak[1], 0.58, 0.005);
    EXPECT_NEAR(peak[2], 0.49, 0.005);
    EXPECT_DOUBLE_EQ(peak[3], 1.0);

    EXPECT_NEAR(e.mGain[0], 0.97, 0.005);
    EXPECT_NEAR(e.mGain[1], 0.33, 0.005);

    // The boom: 0.55 of the fundamental for a full-depth shell, ringing 2.2 s, less the resting
    // hand's 0.85 x 0.15.
    const double fAir = 2400.0 / 36.0 * 0.55;
    EXPECT_NEAR(e.bw, 2.0 * std::numbers::pi * fAir / 48000.0, 1e-15);
    EXPECT_NEAR(e.br, std::exp(-6.91 / (2.2 * (1.0 - 0.85 * 0.15) * 48000.0)), 1e-15);
    EXPECT_DOUBLE_EQ(e.boomAmt, 1.0);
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
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(up.mF[i], 2.0 * ref.mF[i], 1e-9 * ref.mF[i]);

    // Tension and bend add: +5 and -5 is the untouched drum.
    Engine sum(48000.0);
    sum.setParam("tension", 5.0);
    sum.setParam("bend", -5.0);
    Engine back(48000.0);
    back.setParam("tension", 12.0);
    back.setParam("bend", -12.0);
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ(sum.mF[i], ref.mF[i]);
        EXPECT_EQ(back.mF[i], ref.mF[i]);
        EXPECT_EQ(back.ma1[i], ref.ma1[i]);
    }
    for (int h = 0; h < Engine::NHF; ++h) EXPECT_EQ(back.hF[h], ref.hF[h]);
}

TEST(Tuning, FullDampingGivesShortestRingsWithFloors)
{
    Engine e(48000.0);
    e.setParam("damp", 0.7);
    e.setParam("press", 0.6); // together beyond 1: the shortest
    const double Tbase = (0.5 + 2.2) * 1.0 * 0.15;
    EXPECT_NEAR(e.mT[0], Tbase, 1e-12);
    for (int h = 0; h < Engine::NHF; ++h) EXPECT_GE(e.hT[h], 0.006);
    EXPECT_NEAR(e.hT[0], 0.16 * 0.2, 0.0005);

    // A small hair-on drum fully damped has upper modes shorter than 10 ms: the resonators are
    // built with the 0.01 s floor instead.
    Engine small(48000.0);
    small.configure(drum("great", "hair", "stick", 12.0));
    small.setParam("damp", 1.0);
    ASSERT_LT(small.mT[23], 0.01);
    const double r = std::exp(-6.91 / (0.01 * 48000.0));
    EXPECT_NEAR(small.ma2[23], r * r, 1e-15);
    const double rFar = std::exp(-6.91 / (0.01 * 48000.0));
    EXPECT_NEAR(small.ra2[23], rFar * rFar, 1e-15);
}

TEST(Tuning, PositionGainsClampToHead)
{
    Engine a(48000.0), b(48000.0), c(48000.0), d(48000.0), nan(48000.0);
    a.setPos(1.0);
    b.setPos(0.97);
    c.setPos(-1.0);
    d.setPos(0.0);
    nan.setPos(NaN);
    EXPECT_DOUBLE_EQ(a.curPos, 0.97);
    EXPECT_DOUBLE_EQ(c.curPos, 0.0);
    EXPECT_DOUBLE_EQ(nan.curPos, 0.97);
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ(a.mGain[i], b.mGain[i]);
        EXPECT_EQ(nan.mGain[i], b.mGain[i]);
        EXPECT_EQ(c.mGain[i], d.mGain[i]);
        if (c.mM[i] >= 1)
            EXPECT_EQ(c.mGain[i], 0.0) << "mode " << i << " has a nodal diameter through the centre";
        else
            EXPECT_GT(std::abs(c.mGain[i]), 0.0);
    }
    // Upper band brightens toward the edge.
    for (int h = 0; h < Engine::NHF; ++h)
    {
        EXPECT_DOUBLE_EQ(c.hG[h], c.hBase[h] * 0.35);
        EXPECT_DOUBLE_EQ(b.hG[h], b.hBase[h] * (0.35 + 0.9 * 0.97));
    }
    // A mode with a nodal circle inside the struck point changes sign: (0,2) beyond its node.
    Engine out(48000.0);
    out.setPos(0.8);
    EXPECT_GT(d.mGain[3], 0.0);
    EXPECT_LT(out.mGain[3], 0.0);
}

TEST(Tuning, UpperBandDependsOnSizeAlone)
{
    Engine a(48000.0);
    Engine damped(48000.0);
    damped.configure(Config{}); // reconfigured: the engine's seed moved on, the band must not
    damped.setParam("damp", 0.6);
    Engine tense(48000.0);
    tense.setParam("tension", 3.0);
    Engine other(48000.0);
    other.configure(drum("war", "goat", "felt")); // same size and fundamental, other materials
    for (int h = 0; h < Engine::NHF; ++h)
    {
        EXPECT_EQ(damped.hF[h], a.hF[h]) << h;
        EXPECT_EQ(damped.hBase[h], a.hBase[h]) << h;
        EXPECT_NE(damped.hT[h], a.hT[h]) << h;
        EXPECT_EQ(other.hF[h], a.hF[h]) << h;
        EXPECT_EQ(other.hBase[h], a.hBase[h]) << h;
        // Retuned: the same draws, so the same signs, at moved frequencies.
        EXPECT_EQ(tense.hBase[h] > 0, a.hBase[h] > 0) << h;
        EXPECT_NE(tense.hF[h], a.hF[h]) << h;
    }

    Engine bigger(48000.0);
    bigger.configure(drum("great", "cowhide", "stick", 40.0));
    int sameSign = 0;
    for (int h = 0; h < Engine::NHF; ++h) sameSign += (a.hBase[h] > 0) == (bigger.hBase[h] > 0);
    EXPECT_LT(sameSign, Engine::NHF) << "another size draws another band";

    // Two engines with the same drum at the same rate have identical bands.
    Engine e(48000.0), f(48000.0);
    e.configure(drum("frame", "goat", "hand", 22.0));
    f.configure(drum("frame", "goat", "hand", 22.0));
    f.configure(drum("frame", "goat", "hand", 22.0));
    for (int h = 0; h < Engine::NHF; ++h)
    {
        EXPECT_EQ(e.hF[h], f.hF[h]);
        EXPECT_EQ(e.hBase[h], f.hBase[h]);
        EXPECT_EQ(e.ha1[h], f.ha1[h]);
    }
}

TEST(Tuning, ReconfiguringRedrawsOnlyTheClatter)
{
    Engine a(48000.0), b(48000.0);
    b.configure(Config{});
    EXPECT_EQ(b.version, 2);
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ(a.ma1[i], b.ma1[i]);
        EXPECT_EQ(a.ra1[i], b.ra1[i]);
    }
    for (int k = 0; k < Engine::NSH; ++k) EXPECT_EQ(a.sa1[k], b.sa1[k]);
    EXPECT_EQ(a.ba1, b.ba1);
    int differ = 0;
    for (int k = 0; k < Engine::NCL; ++k) differ += a.ca1[k] != b.ca1[k];
    EXPECT_GT(differ, 0);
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
        EXPECT_STREQ(e.body->key, c.body);
        EXPECT_STREQ(e.skin->key, c.skin);
        EXPECT_STREQ(e.beater->key, c.beater);
        EXPECT_EQ(e.cfg.beater, c.cfg.beater) << "the name is kept as given";
    }
}

TEST(Tuning, HairSkinSitsLower)
{
    Engine hair(48000.0), goat(48000.0);
    hair.configure(drum("great", "hair", "stick", 30.0));
    goat.configure(drum("great", "goat", "stick", 30.0));
    EXPECT_NEAR(hair.f01, 0.9 * goat.f01, 1e-12);
    EXPECT_NEAR(hair.mF[5], 0.9 * goat.mF[5], 1e-9);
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
                        &p.snareLevel, &p.air,     &p.master,    &p.calib};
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
    EXPECT_EQ(e.params.pos, 1.0) << "held to the edge";
    Engine edge(48000.0);
    edge.setPos(0.97);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(e.mGain[i], edge.mGain[i]);

    // Unknown names change nothing.
    Engine ref(48000.0), u(48000.0);
    for (const char* name : {"room", "roomSize", "Pos", "Tension"}) u.setParam(name, 0.9);
    EXPECT_EQ(u.params.pos, ref.params.pos);
    EXPECT_EQ(u.params.tension, ref.params.tension);
    EXPECT_EQ(u.mGain, ref.mGain);

    // heelToe is stored and saved, never heard.
    Engine heel(48000.0);
    heel.setParam("heelToe", 80.0);
    EXPECT_EQ(heel.params.heelToe, 80.0);
    heel.trigger("hit", 1.0, NaN);
    ref.trigger("hit", 1.0, NaN);
    EXPECT_EQ(render(heel, 2400).left, render(ref, 2400).left);
}

TEST(Tuning, HandNoiseBandsFollowTheSampleRate)
{
    // Unity-gain band-passes; the gains grow with the square root of the rate, and a band whose
    // centre lies above 0.45 sr is silent rather than folded down.
    struct Case
    {
        double sr;
        int silentFrom;
    };
    for (const Case c : {Case{44100.0, 6}, Case{48000.0, 6}, Case{96000.0, 6}, Case{24000.0, 5}})
    {
        Engine e(c.sr);
        for (int b = 0; b < 6; ++b)
        {
            const double expected = b < c.silentFrom ? HAND_NBK[b] * std::sqrt(c.sr / 48000.0) : 0.0;
            EXPECT_DOUBLE_EQ(e.nbG[b], expected) << c.sr << " band " << b;
            EXPECT_EQ(e.nbC[5 * b + 1], 0.0);
            EXPECT_DOUBLE_EQ(e.nbC[5 * b + 2], -e.nbC[5 * b]);
        }
    }
    // The envelope levels in dB become amplitudes.
    Engine e(48000.0);
    e.handNoise(1.0);
    EXPECT_NEAR(e.nbPk[0], 0.0884606 * 1.6, 1e-7);
    EXPECT_NEAR(e.nbTail[3], 0.0056234, 1e-7);
    EXPECT_EQ(e.nbRise[4], 0.0005);
    EXPECT_EQ(e.nbOn, 12000);
    for (double t : e.nbT) EXPECT_EQ(t, 0.0);
}
