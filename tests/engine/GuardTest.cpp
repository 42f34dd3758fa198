// What the engine does with values no control produces: sizes that are no size, roll rates below
// one stroke a second, non-finite parameters, and absurd finite ones.

#include "TestSupport.h"

#include <gtest/gtest.h>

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
    Engine ref(48000.0);
    for (double size : {0.0, -5.0, NaN, INF, -INF})
    {
        Engine e(48000.0);
        e.configure(drum("great", "cowhide", "stick", size));
        EXPECT_EQ(e.cfg.size, 36.0) << size;
        EXPECT_EQ(e.mF, ref.mF) << size;
        EXPECT_EQ(e.hF, ref.hF) << size;
        EXPECT_EQ(e.sa1, ref.sa1) << size;
        expectFiniteAndBounded(e, "size " + std::to_string(size));
    }
    // Sizes in range are used as given, odd ones included.
    for (double size : {12.0, 72.0, 0.5, 1e6})
    {
        Engine e(48000.0);
        e.configure(drum("great", "cowhide", "stick", size));
        EXPECT_EQ(e.cfg.size, size);
        EXPECT_DOUBLE_EQ(e.f01, 2400.0 / size);
        expectFiniteAndBounded(e, "size " + std::to_string(size));
    }
}

TEST(Guards, RollRateBelowOneIsHeldAtOne)
{
    for (double rate : {0.0, -3.0, NaN, 0.5})
    {
        Engine e(48000.0);
        e.params.rollRate = rate; // NaN cannot come through setParam; set the field itself
        e.trigger("roll", 0.8, NaN);
        e.process(nullptr, nullptr, 1);
        EXPECT_EQ(e.hits, 1);
        const std::int64_t gap = e.rollNext - 0;
        EXPECT_GE(gap, 43200) << rate; // 0.9 s
        EXPECT_LE(gap, 52800) << rate; // 1.1 s
        if (rate == rate)
            EXPECT_EQ(e.params.rollRate, rate) << "the stored value is left alone";
        else
            EXPECT_TRUE(std::isnan(e.params.rollRate));
        expectFiniteAndBounded(e, "rollRate");
    }
    // At one stroke a second and above, the rate is used as it is.
    Engine e(48000.0);
    e.setParam("rollRate", 1.0);
    e.trigger("roll", 0.8, NaN);
    e.process(nullptr, nullptr, 1);
    EXPECT_GE(e.rollNext, 43200);
}

TEST(Guards, NonFiniteParameterValuesAreIgnored)
{
    for (int i = 0; i < Params::COUNT; ++i)
        for (double v : {NaN, INF, -INF})
        {
            Engine ref(48000.0), e(48000.0);
            e.setParam(PARAM_NAMES[i], v);
            EXPECT_EQ(*e.params.find(PARAM_NAMES[i]), *ref.params.find(PARAM_NAMES[i])) << PARAM_NAMES[i];
            EXPECT_EQ(e.mF, ref.mF) << PARAM_NAMES[i];
            EXPECT_EQ(e.mGain, ref.mGain) << PARAM_NAMES[i];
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
