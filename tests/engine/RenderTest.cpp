// The render loop and its output stage: silence, block edges, the glide clock, the heads,
// the snare, the limiter, determinism, both builds of the loop, and no allocation.

#include "Calibration.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <algorithm>
#include <cstring>

using namespace korvend;
using namespace korvend::test;

namespace
{
// A little of everything: every kind of stroke, moving parameters, snare, hand noise, a choke.
void playEverything(Engine& e, Stereo& out)
{
    auto run = [&](int n)
    {
        const Stereo s = render(e, n, 100);
        out.left.insert(out.left.end(), s.left.begin(), s.left.end());
        out.right.insert(out.right.end(), s.right.begin(), s.right.end());
    };
    e.setParam("snare", 0.8);
    for (const char* kind : {"hit", "centre", "off", "edge", "rim", "dead", "flam"})
    {
        e.trigger(kind, 0.9, NaN);
        run(3000);
    }
    e.trigger("roll", 0.7, NaN);
    run(9000);
    e.release("roll");
    e.configure(drum("frame", "goat", "hand", 22.0));
    e.trigger("hit", 1.0, 0.6);
    run(4000);
    e.setParam("tension", 4.0);
    e.trigger("rim", 0.6, NaN);
    e.trigger("choke", 1.0, NaN);
    run(4000);
    e.release("choke");
    e.configure(drum("war", "hair", "fist", 48.0));
    e.setParam("press", 0.5);
    e.trigger("hit", 0.8, NaN);
    run(6000);
}
} // namespace

TEST(Render, UnstruckEngineIsExactlySilent)
{
    for (const Config& cfg : {Config{}, drum("frame", "goat", "hand"), drum("war", "synthetic", "felt", 60)})
    {
        Engine e(48000.0);
        e.configure(cfg);
        e.setParam("snare", 1.0);
        const Stereo s = render(e, 48000);
        for (int i = 0; i < 48000; ++i)
        {
            ASSERT_EQ(s.left[i], 0.0f) << cfg.body << " at " << i;
            ASSERT_EQ(s.right[i], 0.0f) << cfg.body << " at " << i;
        }
    }
}

TEST(Render, NothingForEmptyOrNegativeCounts)
{
    // No sample is written and no time passes: the stroke, its glide and its knocks go on exactly
    // as in an engine that never got the call.
    Engine ref(48000.0);
    ref.trigger("hit", 1.0, NaN);
    const Stereo expected = render(ref, 2000);
    for (int n : {0, -1, INT_MIN})
    {
        Engine e(48000.0);
        e.trigger("hit", 1.0, NaN);
        float left[4] = {7, 7, 7, 7}, right[4] = {7, 7, 7, 7};
        e.process(left, right, n);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(left[i], 7.0f);
            EXPECT_EQ(right[i], 7.0f);
        }
        const Stereo got = render(e, 2000);
        EXPECT_EQ(got.left, expected.left) << n;
        EXPECT_EQ(got.right, expected.right) << n;
    }
}
TEST(Render, NullChannelsAdvanceTheSame)
{
    Engine ref(48000.0), none(48000.0), leftOnly(48000.0);
    for (Engine* e : {&ref, &none, &leftOnly}) e->trigger("hit", 1.0, NaN);
    float l[500], r[500];
    ref.process(l, r, 500);
    none.process(nullptr, nullptr, 500);
    leftOnly.process(l, nullptr, 500);
    for (Engine* e : {&none, &leftOnly})
    {
        EXPECT_TRUE(std::ranges::equal(e->view().modeEnergies(), ref.view().modeEnergies()));
        EXPECT_EQ(e->view().glide(), ref.view().glide());
    }
    // Everything else (the output stage, the noises, the clock) shows in what follows.
    const std::vector<float> refNext = render(ref, 1000).left;
    for (Engine* e : {&none, &leftOnly}) EXPECT_EQ(render(*e, 1000).left, refNext);
}

TEST(Render, GlideClockCountsAcrossCalls)
{
    // The glide steps every 32 samples since the drum was configured, however the samples are cut
    // into calls: the 32nd sample is the first to retune the head.
    Engine e(48000.0), whole(48000.0);
    for (Engine* x : {&e, &whole}) x->configure(Config{});
    for (Engine* x : {&e, &whole}) x->trigger("hit", 1.0, NaN);
    e.process(nullptr, nullptr, 10);
    e.process(nullptr, nullptr, 21);
    EXPECT_EQ(e.view().glide(), 1.0);
    e.process(nullptr, nullptr, 1); // the 32nd sample since configure
    EXPECT_GT(e.view().glide(), 1.0);
    whole.process(nullptr, nullptr, 32);
    EXPECT_EQ(e.view().glide(), whole.view().glide());
    // The pitch sags back to the resting tuning as the head rings down.
    e.process(nullptr, nullptr, 48000 * 4);
    EXPECT_LT(std::abs(e.view().glide() - 1.0), 0.0006);
}
TEST(Render, OneHeadedDrumsSnareHearsTheHead)
{
    // A frame drum has no far head (see the membrane bank's own test): its snare hears the struck
    // head instead, and rattles.
    auto play = [](double snare)
    {
        Engine e(48000.0);
        e.configure(drum("frame", "goat", "stick"));
        e.setParam("snare", snare);
        e.trigger("hit", 1.0, NaN);
        return render(e, 4800).left;
    };
    EXPECT_NE(play(1.0), play(0.0));
}
TEST(Render, SnareLevelChangesWhatIsHeardNotWhatIsDrawn)
{
    // With the snare on, a hard hit drives the strands past their slack and they buzz; their level
    // in the mix changes the sound, but neither the strands nor the random numbers they draw. Once
    // the levels are the same again and the output stage has forgotten the difference (its DC
    // blocker, 4 Hz, within a second), the next stroke, whose click and strands draw from the same
    // generator, sounds the same in both.
    Engine s(48000.0), ref(48000.0);
    for (Engine* e : {&s, &ref})
    {
        e->setParam("snare", 1.0);
        e->trigger("hit", 1.0, NaN);
    }
    ref.setParam("snareLevel", 0.0);
    EXPECT_NE(render(s, 9600).left, render(ref, 9600).left);
    ref.setParam("snareLevel", s.view().params().snareLevel);
    render(s, 48000);
    render(ref, 48000);
    s.trigger("hit", 1.0, NaN);
    ref.trigger("hit", 1.0, NaN);
    const Stereo a = render(s, 4800), b = render(ref, 4800);
    double differ = 0.0;
    for (std::size_t i = 0; i < a.left.size(); ++i) differ = std::max(differ, double(std::abs(a.left[i] - b.left[i])));
    EXPECT_GT(peakOf(a), 0.05);
    EXPECT_LT(differ, 1e-6);
}
TEST(Render, EachVoiceReachesTheMixThroughItsLevel)
{
    // With every level at zero the drum is silent; each level alone lets its part through.
    const char* levels[] = {"headLevel", "boomLevel", "shellLevel", "snareLevel"};
    auto play = [&](const char* on)
    {
        Engine e(48000.0);
        e.configure(drum("great", "cowhide", "hand"));
        e.setParam("snare", 1.0);
        for (const char* name : levels) e.setParam(name, name == on ? 1.0 : 0.0);
        e.trigger("rim", 1.0, NaN);
        e.trigger("hit", 1.0, NaN);
        const Stereo s = render(e, 9600);
        double energy = 0.0;
        for (float x : s.left) energy += double(x) * x;
        return energy;
    };
    EXPECT_EQ(play(nullptr), 0.0);
    for (const char* name : levels) EXPECT_GT(play(name), 0.0) << name;

    // Master and calibration scale the whole drum together.
    Engine a(48000.0), b(48000.0);
    a.setParam("master", 0.01);
    b.setParam("calib", 0.01);
    a.trigger("hit", 1.0, NaN);
    b.trigger("hit", 1.0, NaN);
    EXPECT_EQ(render(a, 4800).left, render(b, 4800).left);
}

TEST(Render, OutputStaysBoundedUnderHeavyStriking)
{
    for (const char* beater : {"stick", "hand", "rawhide"})
    {
        Engine e(48000.0);
        e.configure(drum("great", "synthetic", beater, 72.0));
        for (const char* name : {"master", "headLevel", "boomLevel", "shellLevel", "snareLevel"})
            e.setParam(name, 2.0);
        e.setParam("calib", 80.0);
        e.setParam("crack", 1.0);
        e.setParam("snare", 1.0);
        e.setParam("air", 0.3);
        float peak = 0.0f;
        float buf[2][16];
        for (int i = 0; i < 3000; ++i)
        {
            e.trigger(i % 3 == 0 ? "rim" : "hit", 1.0, NaN);
            e.process(buf[0], buf[1], 16);
            for (auto& ch : buf)
                for (float x : ch) peak = std::max(peak, std::abs(x));
        }
        EXPECT_LE(peak, outputBound(48000.0)) << beater;
        EXPECT_GT(peak, 0.7f) << beater << " should be driven into the limiter";
    }
}

TEST(Render, LimiterEnvelopeCarriesOverCalls)
{
    // Driven hard into the limiter, then let go: the same samples whether the limiter's envelope
    // crosses one call or several, and each held below the ceiling meanwhile.
    auto play = [](int block)
    {
        Engine e(48000.0);
        e.setParam("master", 2.0);
        e.setParam("calib", 20.0);
        e.trigger("rim", 1.0, NaN);
        return render(e, 4096, block);
    };
    const Stereo whole = play(4096);
    double peak = 0.0;
    for (float v : whole.left) peak = std::max(peak, double(std::abs(v)));
    ASSERT_GT(limiterLevel(peak), 0.88) << "the limiter is reached";
    EXPECT_LE(peak, outputBound(48000.0));
    for (int block : {1, 7, 128, 1000})
    {
        const Stereo split = play(block);
        EXPECT_EQ(split.left, whole.left) << block;
        EXPECT_EQ(split.right, whole.right) << block;
    }
}

TEST(Render, SameCallsSameSamples)
{
    Engine a(48000.0), b(48000.0);
    Stereo x, y;
    playEverything(a, x);
    playEverything(b, y);
    ASSERT_EQ(x.left.size(), y.left.size());
    EXPECT_EQ(0, std::memcmp(x.left.data(), y.left.data(), x.left.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(x.right.data(), y.right.data(), x.right.size() * sizeof(float)));
    // And they play on alike: nothing inside differs either.
    a.trigger("rim", 1.0, NaN);
    b.trigger("rim", 1.0, NaN);
    EXPECT_EQ(render(a, 4800).left, render(b, 4800).left);
}

TEST(Render, BlockSizeDoesNotChangeTheSound)
{
    // The processor cuts its blocks at MIDI events: the same strokes at the same samples must sound
    // the same however the stretches fall, across events, rolls and glide steps. Every block size
    // here divides the stroke times (0, 9000 and 21000 samples).
    auto play = [](int block)
    {
        Engine e(48000.0);
        e.setParam("snare", 0.6);
        Stereo out;
        std::vector<float> left(block), right(block);
        for (int t = 0; t < 30000; t += block)
        {
            if (t == 0) e.trigger("flam", 1.0, NaN);
            if (t == 9000) e.trigger("roll", 0.7, NaN);
            if (t == 21000) e.release("roll");
            e.process(left.data(), right.data(), block);
            out.left.insert(out.left.end(), left.begin(), left.end());
            out.right.insert(out.right.end(), right.begin(), right.end());
        }
        return out;
    };
    for (SimdPath path : {SimdPath::BASELINE, SimdPath::AUTO})
    {
        setSimdPath(path);
        const Stereo ref = play(1000);
        for (int block : {1, 8, 24, 40, 125, 3000})
        {
            const Stereo got = play(block);
            EXPECT_EQ(got.left, ref.left) << "block " << block;
            EXPECT_EQ(got.right, ref.right) << "block " << block;
        }
    }
    setSimdPath(SimdPath::AUTO);
}

TEST(Render, BaselineAndAvx2PathsAgreeBitForBit)
{
    if (!cpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    Stereo x, y;
    setSimdPath(SimdPath::BASELINE);
    {
        Engine e(48000.0);
        EXPECT_EQ(activeSimdPath(), SimdPath::BASELINE);
        playEverything(e, x);
    }
    setSimdPath(SimdPath::AVX2);
    {
        Engine e(48000.0);
        EXPECT_EQ(activeSimdPath(), SimdPath::AVX2);
        playEverything(e, y);
    }
    setSimdPath(SimdPath::AUTO);
    ASSERT_EQ(x.left.size(), y.left.size());
    EXPECT_EQ(0, std::memcmp(x.left.data(), y.left.data(), x.left.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(x.right.data(), y.right.data(), x.right.size() * sizeof(float)));
}

TEST(Render, StrikesAndRenderingAllocateNothing)
{
    Engine e(48000.0);
    float l[128], r[128];
    const std::size_t before = allocationCount();
    for (int round = 0; round < 3; ++round)
    {
        for (const char* kind : {"hit", "centre", "off", "edge", "rim", "dead", "flam", "roll", "choke"})
        {
            e.trigger(kind, 0.9, NaN);
            e.process(l, r, 128);
            e.process(l, r, 37);
        }
        e.release("roll");
        e.release("choke");
        e.setParam("tension", 2.0 * round);
        e.setParam("pos", 0.3);
        e.setParam("snare", 0.5);
        for (int i = 0; i < 200; ++i) e.process(l, r, 128);
    }
    EXPECT_EQ(allocationCount() - before, 0u);
}

TEST(Calibration, DeterministicAndClamped)
{
    // Held to the calibration's range.
    const double g = calibrationGain(Config{}, 48000.0);
    EXPECT_EQ(g, calibrationGain(Config{}, 48000.0));
    EXPECT_GE(g, CALIBRATION_MIN_GAIN);
    EXPECT_LE(g, CALIBRATION_MAX_GAIN);
    const double frame = calibrationGain(drum("frame", "goat", "hand", 18.0), 44100.0);
    EXPECT_GE(frame, CALIBRATION_MIN_GAIN);
    EXPECT_LE(frame, CALIBRATION_MAX_GAIN);
    EXPECT_NE(frame, g);

    // The gain brings the measured drum toward one level: a quieter drum gets more.
    EXPECT_GT(calibrationGain(drum("frame", "hair", "felt", 12.0), 48000.0), g);
}
