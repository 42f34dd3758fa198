// The look-ahead limiter and the output stage of the processor (the hall itself: test_room.cpp).

#include "Fakes.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

// A float, because the tests compare samples with it directly and one of them demands exact
// equality.
constexpr float CEILING = 0.8912509f;

// A limiter that has not been prepared passes its input straight through, so the tests that expect
// a delay or a gain change get theirs here.
hv::PeakLimiter prepared(double rate = 48000.0)
{
    hv::PeakLimiter l;
    l.prepare(rate);
    return l;
}

} // namespace

TEST(Limiter, LonePeakLeavesAtExactlyTheCeilingAfterTheLookahead)
{
    auto lim = prepared();
    // Both are read after preparing, since the lookahead is 0 until then. `d` is the delay of the
    // audio and `size` the length of the gain's ramp.
    const int d = lim.lookahead, size = lim.size;
    const int n = 8000, at = 1000;
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    l[at] = 1.0f;
    std::vector<float> gains;
    for (int i = 0; i < n; ++i)
    {
        lim.process(&l[i], &r[i], 1); // one sample per call: the gain can be watched
        gains.push_back(lim.gain);
    }
    // The gain must have reached its target by the time the delayed peak leaves: 1.0 times
    // 0.8912509 is the ceiling itself, with no rounding to allow for. The other samples were
    // silent and stay exactly 0 at whatever gain.
    EXPECT_EQ(l[at + d], CEILING);
    for (int i = 0; i < n; ++i)
        if (i != at + d) EXPECT_EQ(l[i], 0.0f) << i;

    // The gain falls in a straight line over the `size` samples up to the peak's exit...
    const float need = CEILING / 1.0f;
    // One sample before the peak enters, nothing calls for a reduction yet.
    EXPECT_EQ(gains[static_cast<std::size_t>(at - 1)], 1.0f);
    // The first step is taken on the sample where the peak enters (k = 0, a drop of 0.1087 /
    // size), and k = size - 1 lands on `need`.
    for (int k = 0; k < size; ++k)
        EXPECT_NEAR(gains[static_cast<std::size_t>(at + k)], 1.0f - (1.0f - need) * (k + 1) / size, 1e-6f)
            << k;
    // ...then climbs back without overshoot, a one-pole with a 100 ms time constant.
    for (int i = at + size; i < n; ++i)
        ASSERT_GE(gains[static_cast<std::size_t>(i)], gains[static_cast<std::size_t>(i - 1)]) << i;
    // The lowest gain is at `at + size - 1`. At 48 kHz, 4800 samples later is one time constant,
    // so the shortfall of 0.1087 should have shrunk to 0.1087 / e, about 0.040.
    EXPECT_NEAR(1.0f - gains[static_cast<std::size_t>(at + size - 1 + 4800)], (1.0f - need) * std::exp(-1.0f),
                2e-3f);
    // Fewer than 7000 samples remain after the peak, under 1.5 time constants, so the gain cannot
    // be back at 1 yet.
    EXPECT_LT(gains.back(), 1.0f);
}

TEST(Limiter, QuietSignalPassesUnchangedApartFromTheDelay)
{
    for (bool mono : {false, true})
    {
        auto lim = prepared(44100.0);
        const int n = 3000, d = lim.lookahead;
        // 0.5 is below the ceiling, so the gain stays at 1 and the samples can be compared
        // exactly. The opposite signs would reveal swapped channels.
        std::vector<float> l(n, 0.5f), r(n, -0.5f);
        lim.process(l.data(), mono ? nullptr : r.data(), n);
        for (int i = 0; i < n; ++i)
        {
            // The delay line starts out silent, so the first `d` samples are zeros and the input
            // follows unaltered.
            ASSERT_EQ(l[i], i < d ? 0.0f : 0.5f) << i;
            ASSERT_EQ(r[i], mono ? -0.5f : (i < d ? 0.0f : -0.5f)) << i; // a mono call leaves R alone
        }
    }
}

TEST(Limiter, NothingBeyondTheCeilingOrNotFiniteEverLeaves)
{
    auto lim = prepared();
    // A fixed seed makes a failure repeatable at the same sample.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> amp(-40.0f, 40.0f);
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              3e38f,
                              -1.0f,
                              1e-40f};
    std::vector<float> l(20000), r(20000);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        // The left channel alternates every 1000 samples between peaks of up to 0.4, under the
        // ceiling, and up to 40, so the limiter meets both quiet and loud stretches. The steps of
        // 97 and 89 share no factor, which mostly puts the special values of the two channels at
        // different samples.
        l[i] = (i % 97 == 0) ? specials[(i / 97) % 6] : amp(rng) * ((i / 1000) % 2 ? 1.0f : 0.01f);
        r[i] = (i % 89 == 0) ? specials[(i / 89) % 6] : amp(rng);
    }
    for (std::size_t start = 0; start < l.size(); start += 333)
    {
        // 20000 is 60 * 333 + 20, so the last block has only 20 samples.
        const int len = static_cast<int>(std::min<std::size_t>(333, l.size() - start));
        lim.process(l.data() + start, r.data() + start, len);
    }
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(l[i]) && std::abs(l[i]) <= CEILING) << i;
        ASSERT_TRUE(std::isfinite(r[i]) && std::abs(r[i]) <= CEILING) << i;
    }
    // The gain carries over from call to call, so a NaN left in it would spoil later audio even if
    // this output passed.
    EXPECT_TRUE(std::isfinite(lim.gain));
}

TEST(Limiter, UnpreparedLimiterIsBypassed)
{
    hv::PeakLimiter lim;
    float l[] = {2.0f, -3.0f}, r[] = {5.0f, 0.0f};
    // Both first samples are over the ceiling and come out at once, neither reduced nor delayed.
    lim.process(l, r, 2);
    EXPECT_EQ(l[0], 2.0f);
    EXPECT_EQ(r[0], 5.0f);
    EXPECT_EQ(lim.lookahead, 0);
}

TEST(Room, MonoBusHearsTheFirstRoomChannelOfTheFoldedSignal)
{
    // A mono bus folds the engine to 0.5 (L + R) and the room is run on that; an engine that gives
    // both channels that same signal on a stereo bus must then give the mono output on its left.
    const auto render = [](int channels, float left, float right)
    {
        FakeProcessor p;
        // The room settings go in before `prepareToPlay`, so that the hall is built at this length
        // and not replaced partway through the render.
        p.wet = 0.9f;
        p.roomSize = 0.4;
        p.prepareToPlay(48000, 512);
        drainPool(p);
        p.engine->outL = left;
        p.engine->outR = right;
        juce::AudioBuffer<float> out(channels, 512 * 20), buffer(channels, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            p.processBlock(buffer, midi);
            // `processBlock` works in place and the buffer is reused, so each block is copied out
            // before the next one overwrites it.
            for (int ch = 0; ch < channels; ++ch) out.copyFrom(ch, b * 512, buffer, ch, 0, 512);
        }
        return out;
    };
    // 0.5 * (0.03125 + 0.015625) is 0.0234375. All three are exact in binary, so folding adds no
    // rounding and the outputs can be compared bit for bit.
    const auto mono = render(1, 0.03125f, 0.015625f);
    const auto stereo = render(2, 0.0234375f, 0.0234375f);
    bool channelsDiffer = false;
    for (int i = 0; i < mono.getNumSamples(); ++i)
    {
        ASSERT_EQ(mono.getSample(0, i), stereo.getSample(0, i)) << i;
        channelsDiffer = channelsDiffer || stereo.getSample(0, i) != stereo.getSample(1, i);
    }
    // If the stereo channels were identical, the match above could not tell which room channel the
    // mono bus hears.
    EXPECT_TRUE(channelsDiffer);
}

TEST(Processor, SameMidiGivesTheSameOutput)
{
    const auto render = []
    {
        RealProcessor p;
        p.prepareToPlay(44100, 256);
        drainPool(p); // the measured level is in place before playing
        juce::AudioBuffer<float> out(2, 256 * 100), buffer(2, 256);
        for (int b = 0; b < 100; ++b)
        {
            juce::MidiBuffer midi;
            // Ten notes, from 36 at sample 0 of its block to 45 at sample 153, walk through the
            // pitch classes 0 to 9. No note-offs follow, so rolls and chokes stay held.
            if (b % 10 == 0)
            {
                const juce::uint8 on[] = {0x90, static_cast<juce::uint8>(36 + b / 10), 110};
                midi.addEvent(on, 3, 17 * (b / 10));
            }
            p.processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch) out.copyFrom(ch, b * 256, buffer, ch, 0, 256);
        }
        return out;
    };
    const auto a = render(), b = render();
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            ASSERT_EQ(a.getSample(ch, i), b.getSample(ch, i)) << ch << " @" << i;
            peak = std::max(peak, std::abs(a.getSample(ch, i)));
        }
    // Two silent renders would also be equal, so the sound has to be audible for the comparison to
    // count.
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, CEILING);
}
