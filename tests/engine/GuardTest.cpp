// What the engine does with values no control produces: sizes that are no size, roll rates below
// one stroke a second, non-finite parameters, and absurd finite ones.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace korvend;
using namespace korvend::test;

namespace
{
// Strike hard in every way and check that each written sample is finite and bounded.
void expectFiniteAndBounded(Engine& e, const std::string& what)
{
    float l[64], r[64];
    for (int round = 0; round < 40; ++round)
    {
        e.trigger(round % 4 == 0 ? "rim" : (round % 4 == 1 ? "flam" : "hit"), 1.0, NaN);
        for (int b = 0; b < 20; ++b)
        {
            e.process(l, r, 64);
            for (int i = 0; i < 64; ++i)
            {
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << what;
                ASSERT_LE(std::abs(l[i]), outputBound(48000.0)) << what;
                ASSERT_LE(std::abs(r[i]), outputBound(48000.0)) << what;
            }
        }
    }
}
} // namespace

TEST(Guards, SizeThatIsNoSizePlaysTheDefaultDrum)
{
    // The same drum to the last bit: a stroke on it sounds as on a 36-inch one built the same way.
    Engine ref(48000.0);
    ref.configure(drum("great", "cowhide", "stick", 36.0));
    ref.trigger("rim", 1.0, NaN);
    const Stereo expected = render(ref, 9600);
    for (double size : {0.0, -5.0, NaN, INF, -INF})
    {
        Engine e(48000.0);
        e.configure(drum("great", "cowhide", "stick", size));
        EXPECT_EQ(e.view().drum().size, 36.0) << size;
        EXPECT_TRUE(same(e.view().modeFrequencies(), ref.view().modeFrequencies())) << size;
        e.trigger("rim", 1.0, NaN);
        EXPECT_EQ(render(e, 9600).left, expected.left) << size;
        expectFiniteAndBounded(e, "size " + std::to_string(size));
    }
    // Sizes in range are used as given; others are held to 4 to 144 inches.
    struct Case
    {
        double size, played;
    };
    const Case cases[] = {{12.0, 12.0}, {72.0, 72.0}, {4.0, 4.0},     {144.0, 144.0}, {0.5, 4.0},
                          {1e6, 144.0}, {1e-305, 4.0}, {1e300, 144.0}, {DBL_MAX, 144.0}};
    for (const Case& c : cases)
    {
        Engine e(48000.0);
        e.configure(drum("great", "cowhide", "stick", c.size));
        EXPECT_EQ(e.view().drum().size, c.played) << c.size;
        EXPECT_NEAR(e.view().modeFrequencies()[0], 2400.0 / c.played, 1e-12 * 2400.0 / c.played) << c.size;
        expectFiniteAndBounded(e, "size " + std::to_string(c.size));
    }
}

TEST(Guards, RollRateBelowOneIsHeldAtOne)
{
    // Fewer than one stroke a second is no roll: the rate is held to one (the scheduler holds a
    // rate it is handed at use as well, see its own test); a NaN is ignored.
    for (double rate : {0.0, -3.0, NaN, 0.5})
    {
        Engine e(48000.0);
        e.setParam("rollRate", rate);
        EXPECT_EQ(e.view().params().rollRate, rate == rate ? 1.0 : 14.0) << rate;
        if (rate != rate) e.setParam("rollRate", 1.0);
        e.trigger("roll", 0.8, NaN);
        e.process(nullptr, nullptr, 1);
        EXPECT_EQ(e.view().strikes(), 1);
        e.process(nullptr, nullptr, 43199);
        EXPECT_EQ(e.view().strikes(), 1) << rate << ": not before 0.9 s";
        e.process(nullptr, nullptr, 52800 - 43200 + 1);
        EXPECT_EQ(e.view().strikes(), 2) << rate << ": by 1.1 s";
        expectFiniteAndBounded(e, "rollRate");
    }
}

TEST(Guards, NonFiniteParameterValuesAreIgnored)
{
    for (int i = 0; i < Params::COUNT; ++i)
        for (double v : {NaN, INF, -INF})
        {
            Engine ref(48000.0), e(48000.0);
            e.setParam(PARAM_NAMES[i], v);
            EXPECT_EQ(*e.view().params().find(PARAM_NAMES[i]), *ref.view().params().find(PARAM_NAMES[i]))
                << PARAM_NAMES[i];
            EXPECT_TRUE(same(e.view().modeFrequencies(), ref.view().modeFrequencies())) << PARAM_NAMES[i];
            EXPECT_TRUE(same(e.view().modeStrikeGains(), ref.view().modeStrikeGains())) << PARAM_NAMES[i];
        }
}

TEST(Guards, AbsurdFiniteValuesStillWriteBoundedSamples)
{
    struct Case
    {
        const char* name;
        double value;
    };
    const Case cases[] = {
        {"calib", 1e300}, {"master", -1e300}, {"tension", 1e6},      {"tension", -1e6},     {"damp", -1e9},
        {"press", 1e9},   {"crack", 1e200},   {"headLevel", 1e308},  {"boomLevel", -1e308}, {"air", 1e300},
        {"pos", 1e300},   {"flamMs", 1e300},  {"flamMs", -1e300},    {"glide", 1e300},      {"glide", -1e300},
        {"choke", 1e300}, {"snare", 1e300},   {"snareLevel", 1e300}, {"rollRate", 1e300},
    };
    for (const Case& c : cases)
    {
        Engine e(48000.0);
        e.setParam("snare", 0.5);
        e.setParam(c.name, c.value);
        expectFiniteAndBounded(e, std::string(c.name) + " " + std::to_string(c.value));
        e.trigger("roll", 1.0, NaN);
        expectFiniteAndBounded(e, std::string(c.name) + " rolling");
    }
    // Extreme sizes that are still sizes.
    for (double size : {1e-300, 1e300})
    {
        Engine e(48000.0);
        e.configure(drum("war", "hair", "hand", size));
        expectFiniteAndBounded(e, "size " + std::to_string(size));
    }
}

TEST(Guards, ParametersAreHeldToTheirRanges)
{
    // What the page's controls, presets and saved sounds, the MIDI map and the calibration
    // produce: each must pass unchanged.
    struct Produced
    {
        const char* name;
        double lo, hi;
    };
    const Produced produced[] = {
        {"pos", 0.0, 0.95},      {"tension", -12.0, 12.0}, {"bend", -2.0, 2.0},       {"damp", 0.0, 1.0},
        {"press", 0.0, 0.8},     {"glide", 0.5, 0.7},      {"heelToe", 45.0, 45.0},   {"crack", 0.0, 1.0},
        {"snare", 0.0, 1.0},     {"rollRate", 4.0, 30.0},  {"flamMs", 8.0, 70.0},     {"choke", 0.0, 1.0},
        {"headLevel", 0.0, 2.0}, {"boomLevel", 0.0, 2.0},  {"shellLevel", 0.0, 2.0},  {"snareLevel", 0.0, 2.0},
        {"air", 0.15, 0.3},      {"master", 0.0, 2.0},     {"calib", 0.02, 80.0},
    };
    for (const Produced& p : produced)
    {
        const int i = Params::indexOf(p.name);
        ASSERT_GE(i, 0) << p.name;
        for (double v : {p.lo, p.hi, 0.5 * (p.lo + p.hi)})
        {
            Engine e(48000.0);
            e.setParam(p.name, v);
            EXPECT_EQ(*e.view().params().find(p.name), v) << p.name;
        }
    }

    EXPECT_EQ(Params::indexOf("rollRate"), static_cast<int>(ParamId::ROLL_RATE));
    EXPECT_EQ(Params::indexOf("flamMs"), static_cast<int>(ParamId::FLAM_MS));

    // Anything else lands on the nearer end of the field's range.
    for (int i = 0; i < Params::COUNT; ++i)
    {
        const ParamRange r = PARAM_RANGES[static_cast<std::size_t>(i)];
        ASSERT_LT(r.lo, r.hi) << PARAM_NAMES[i];
        struct Case
        {
            double value, stored;
        };
        const Case cases[] = {
            {1e300, r.hi},          {DBL_MAX, r.hi},    {-1e300, r.lo},   {-DBL_MAX, r.lo},
            {r.hi + 1e-9, r.hi},    {r.lo - 1e-9, r.lo}, {r.lo, r.lo},    {r.hi, r.hi},
            {1e-305, std::max(r.lo, std::min(r.hi, 1e-305))}, {-1e-305, std::max(r.lo, std::min(r.hi, -1e-305))},
        };
        for (const Case& c : cases)
        {
            Engine e(48000.0);
            e.setParam(PARAM_NAMES[i], c.value);
            EXPECT_EQ(*e.view().params().find(PARAM_NAMES[i]), c.stored) << PARAM_NAMES[i] << " " << c.value;
        }
    }
}

namespace
{
// The largest magnitude in the left channel of one rendered block of `n` samples.
double blockPeak(Engine& e, int n)
{
    std::vector<float> l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
    e.process(l.data(), r.data(), n);
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
    {
        EXPECT_TRUE(std::isfinite(l[static_cast<std::size_t>(i)]) && std::isfinite(r[static_cast<std::size_t>(i)]));
        peak = std::max(peak, double(std::abs(l[static_cast<std::size_t>(i)])));
    }
    return peak;
}

// Loads the sound of a fresh instance, as a state load does: the default drum, every parameter at
// its default, the crack raised a little, and the calibration measured anew (a fresh engine's 1).
// Then, once the old drum's fade is over (what the hostile strokes left ringing fades out with
// it, and would add to the new stroke's peak), one hit and the block it starts.
double defaultHit(Engine& e)
{
    e.configure(Config{});
    e.resetParams();
    e.setParam("calib", 1.0);
    e.setParam("crack", 0.6);
    blockPeak(e, static_cast<int>(std::ceil(Engine::FADE_SECONDS * 48000.0)) + 1);
    e.trigger("hit", 1.0, NaN);
    return blockPeak(e, 256);
}
} // namespace

TEST(Guards, AfterAbsurdValuesTheDefaultDrumPlaysAtOnce)
{
    Engine fresh(48000.0);
    const double normal = defaultHit(fresh);
    ASSERT_GT(normal, 0.05);

    const double values[] = {1e300, DBL_MAX, -1e300, -DBL_MAX, 1e-305, -1e-305, 501.0};
    const auto hostile = [](Engine& e)
    {
        for (const char* kind : {"hit", "rim", "flam", "dead", "roll", "choke"}) e.trigger(kind, 1.0, NaN);
        for (int b = 0; b < 100; ++b) blockPeak(e, 240); // half a second
        e.release("roll");
        e.release("choke");
        for (int b = 0; b < 100; ++b) blockPeak(e, 240);
    };
    for (int i = 0; i < Params::COUNT; ++i)
        for (double v : values)
        {
            Engine e(48000.0);
            e.setParam(PARAM_NAMES[i], v);
            hostile(e);
            EXPECT_NEAR(defaultHit(e), normal, 0.1 * normal) << PARAM_NAMES[i] << " " << v;
        }
    for (double size : {1e-305, 1e300, DBL_MAX, -1.0, 0.0})
    {
        Engine e(48000.0);
        Config c;
        c.size = size;
        e.configure(c);
        e.setParam("master", 4.0);
        hostile(e);
        EXPECT_NEAR(defaultHit(e), normal, 0.1 * normal) << "size " << size;
    }
}

TEST(Guards, ResetParamsKeepsOnlyTheCalibration)
{
    Engine e(48000.0), ref(48000.0);
    for (int i = 0; i < Params::COUNT; ++i) e.setParam(PARAM_NAMES[i], 0.5 + i);
    e.resetParams();
    ref.setParam("calib", 18.5);
    for (int i = 0; i < Params::COUNT; ++i)
        EXPECT_EQ(*e.view().params().find(PARAM_NAMES[i]), *ref.view().params().find(PARAM_NAMES[i]))
            << PARAM_NAMES[i];
    EXPECT_TRUE(same(e.view().modeFrequencies(), ref.view().modeFrequencies()));
    EXPECT_TRUE(same(e.view().modeStrikeGains(), ref.view().modeStrikeGains()));
    // The whole drum, upper band and boom included, is the default one again.
    e.trigger("hit", 1.0, NaN);
    ref.trigger("hit", 1.0, NaN);
    EXPECT_EQ(render(e, 9600).left, render(ref, 9600).left);
}
