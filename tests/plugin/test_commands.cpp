// What the page and the host ask of a playing processor reaches the drum as commands, played at
// the start of the audio thread's next block, in the order sent; a new drum is built off the
// audio thread and takes over from the old one, which fades out under it.

#include "Fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{

constexpr float TRIM = FakeProcessor::TRIM;

// A prepared processor whose first measurement has reached its engine, its calls forgotten.
template <typename P> void prepare(P& p, int block)
{
    p.wet = 0.0f; // the dry drum only: trim and the limiter's delay are all that is left
    p.prepareToPlay(48000.0, block);
    drainPool(p);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer none;
    p.processBlock(buffer, none);
}

std::vector<std::string> callsOf(const FakeEngine& e)
{
    std::vector<std::string> out;
    for (const auto& c : e.calls) out.push_back(c.what + " " + c.name + " @" + std::to_string(c.at));
    return out;
}

// The old drum's share of the output j samples after a change of drum (of n in all).
double fadeWeight(int j, int n)
{
    return 0.5 + 0.5 * std::cos(std::numbers::pi * (j + 1) / (n + 1));
}

} // namespace

TEST(Commands, WaitForTheNextBlockAndPlayAtItsStartInTheOrderSent)
{
    FakeProcessor p;
    prepare(p, 64);
    p.engine->calls.clear();

    p.playStroke("flam", 0.5, 0.2);
    p.setSoundParameter("damp", 0.3);
    p.endStroke("roll");
    p.setSoundParameter("calib", 5.0);    // the processor's own: never from outside
    p.setSoundParameter("nonsense", 1.0); // no such parameter: nothing to do
    p.playStroke("a name longer than any", 1.0, 0.0);
    EXPECT_TRUE(p.engine->calls.empty()); // the audio thread's drum: untouched until it plays

    juce::AudioBuffer<float> buffer(2, 64);
    auto midi = midiOf({{10, {0x90, 36, 100}}});
    p.processBlock(buffer, midi);
    EXPECT_EQ(callsOf(*p.engine), (std::vector<std::string>{"trigger flam @64", "setParam damp @64",
                                                            "release roll @64", "midi  @74", "trigger hit @74"}));
    EXPECT_EQ(p.engine->calls[1].value, 0.3);
    EXPECT_EQ(p.engine->calib, 36.0);
}

TEST(Commands, AFullQueueRefusesAndCountsWhatItCannotTake)
{
    FakeProcessor p;
    prepare(p, 64);
    p.engine->calls.clear();
    const int queue = static_cast<int>(FakeProcessor::QUEUE);
    for (int i = 0; i < queue + 5; ++i) p.setSoundParameter("crack", i * 1e-4); // no block in between
    EXPECT_EQ(p.refusedCommands(), 5);

    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer none;
    p.processBlock(buffer, none);
    ASSERT_EQ(p.engine->calls.size(), static_cast<std::size_t>(queue));
    EXPECT_EQ(p.engine->calls.back().value, (queue - 1) * 1e-4); // the first ones, in order

    p.setSoundParameter("crack", 0.9); // room again
    p.processBlock(buffer, none);
    EXPECT_EQ(p.engine->calls.back().value, 0.9);
    EXPECT_EQ(p.refusedCommands(), 5);
}

TEST(Commands, ANewDrumFadesTheOldOneOutAndTakesOverWhatItHeld)
{
    FakeProcessor p;
    prepare(p, 256);
    // The old drum: the pitch wheel, pressure, a held roll and the pedal's choke from MIDI, a
    // damping from the page.
    auto midi = midiOf({{0, {0xE0, 0, 80}}, {1, {0xD0, 64}}, {2, {0x90, 61, 90}}, {3, {0xB0, 64, 127}}});
    p.setSoundParameter("damp", 0.4);
    juce::AudioBuffer<float> buffer(2, 256);
    p.processBlock(buffer, midi);
    const FakeEngine* old = p.engine.get();
    ASSERT_EQ(old->params.choke, 1.0);

    PoolGate gate(p); // the new drum's measurement waits
    auto* cfg = new juce::DynamicObject();
    cfg->setProperty("size", 18); // half the default's output
    p.changeDrum(juce::var(cfg));
    EXPECT_EQ(p.engine.get(), old); // built off the audio thread; nothing changes before its block

    juce::MidiBuffer none;
    std::vector<float> left;
    for (int b = 0; b < 3; ++b)
    {
        p.processBlock(buffer, none);
        left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 256);
    }
    const FakeEngine& now = *p.engine;
    ASSERT_NE(&now, old);
    EXPECT_EQ(now.cfg.size, 18.0);

    // What it was built with (the page's damping, the calibration) and what it took over at the
    // hand-over (the MIDI controls, the choke, the roll).
    std::vector<std::string> taken;
    bool afterConfigure = false;
    for (const auto& c : now.calls)
    {
        if (c.what == "setParam" && c.name == "damp") EXPECT_EQ(c.value, 0.4);
        if (afterConfigure && c.what != "midi") taken.push_back(c.what + " " + c.name);
        afterConfigure = afterConfigure || (c.what == "setParam" && c.name == "calib");
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"setParam bend", "setParam press", "setParam choke", "trigger roll"}));
    EXPECT_EQ(now.params.choke, 1.0);
    EXPECT_EQ(now.calib, 36.0);

    // The output: the new drum at once, the old one under it as a raised cosine over 6 ms, both
    // through the trim and delayed by the limiter's look-ahead.
    const int n = static_cast<int>(std::lround(FakeProcessor::OLD_DRUM_FADE_SECONDS * 48000.0));
    const int d = p.limiter.lookahead;
    for (int j = 0; j < n + 50; ++j)
    {
        const float fade = j < n ? static_cast<float>(0.03125f * fadeWeight(j, n)) : 0.0f;
        ASSERT_FLOAT_EQ(left[static_cast<std::size_t>(d + j)], (0.015625f + fade) * TRIM) << j;
    }
    for (int i = 0; i < d; ++i) ASSERT_FLOAT_EQ(left[static_cast<std::size_t>(i)], 0.03125f * TRIM) << i;
}

TEST(Commands, AStateReplacesTheParametersButKeepsTheMeasuredLevel)
{
    FakeProcessor p;
    prepare(p, 64);
    auto midi = midiOf({{0, {0xE0, 0, 80}}});
    p.setSoundParameter("damp", 0.4);
    juce::AudioBuffer<float> buffer(2, 64);
    p.processBlock(buffer, midi);

    const std::string blob = std::string("HV1\0", 4) + R"({"cfg":{"size":30},"params":{"crack":0.2}})" +
                             std::string("\0\1", 2);
    {
        PoolGate gate(p); // the new drum's measurement waits
        p.setStateInformation(blob.data(), static_cast<int>(blob.size()));
        juce::MidiBuffer none;
        p.processBlock(buffer, none);
        std::vector<std::string> since;
        for (const auto& c : p.engine->calls)
        {
            if (c.what == "resetParams") since.clear();
            else if (c.what == "setParam") since.push_back(c.name);
        }
        EXPECT_EQ(since, (std::vector<std::string>{"crack", "calib"})); // no damping, no bend
        EXPECT_EQ(p.engine->calib, 36.0); // the old drum's level until the new one is measured
    }
    ASSERT_TRUE(drainPool(p));
    juce::MidiBuffer none;
    p.processBlock(buffer, none);
    EXPECT_EQ(p.engine->calib, 30.0);
}

TEST(Commands, ThePageFollowsStrokesAndLayoutsAcrossChangesOfDrum)
{
    // The page flashes when the stroke count moves and draws a new layout when its version
    // changes: a new engine must not set either back.
    RealProcessor p;
    prepare(p, 128);
    juce::AudioBuffer<float> buffer(2, 128);
    for (int note : {36, 38, 40})
    {
        auto midi = midiOf({{0, {0x90, static_cast<juce::uint8>(note), 100}}});
        p.processBlock(buffer, midi);
    }
    hv::DisplayState picture;
    p.readDisplay(picture, -1);
    const int hits = picture.hits;
    ASSERT_GE(hits, 3);
    int version = picture.version;
    for (const char* body : {"war", "frame", "war"})
    {
        auto* cfg = new juce::DynamicObject();
        cfg->setProperty("body", body);
        p.changeDrum(juce::var(cfg));
        juce::MidiBuffer none;
        p.processBlock(buffer, none);
        p.readDisplay(picture, version);
        EXPECT_TRUE(picture.layout) << body;
        EXPECT_GT(picture.version, version) << body;
        EXPECT_EQ(picture.hits, hits) << body;
        version = picture.version;
    }
    p.readDisplay(picture, version);
    EXPECT_FALSE(picture.layout);
    ASSERT_TRUE(drainPool(p));
}

TEST(Commands, TheOldDrumFadesOutAsARaisedCosineAndIsThenGone)
{
    // A loud stroke on the great drum rings; then the page picks a small frame drum and nothing
    // strikes it. Against the same stroke with no change of drum: for 6 ms the output is the old
    // ring under the raised cosine, then silence. A drum cut off dead, one left ringing or one
    // handed over late fails this at once.
    const auto render = [](bool change)
    {
        RealProcessor p;
        prepare(p, 64);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(2, 64);
        for (int b = 0; b < 400; ++b)
        {
            auto midi = b == 0 ? midiOf({{0, {0x90, 36, 127}}}) : juce::MidiBuffer();
            if (change && b == 250)
            {
                auto* cfg = new juce::DynamicObject();
                cfg->setProperty("body", "frame");
                cfg->setProperty("size", 14);
                p.changeDrum(juce::var(cfg));
            }
            p.processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 64);
        }
        drainPool(p);
        return std::make_pair(out, p.limiter.lookahead);
    };
    const auto [changed, d] = render(true);
    const auto [kept, unused] = render(false);
    const int at = 250 * 64 + d; // the first sample of the new drum, out of the look-ahead
    const int n = static_cast<int>(std::lround(RealProcessor::OLD_DRUM_FADE_SECONDS * 48000.0));

    float ring = 0.0f;
    for (int i = at - 480; i < at; ++i) ring = std::max(ring, std::abs(kept[static_cast<std::size_t>(i)]));
    ASSERT_GT(ring, 0.01f); // still ringing when the drum changes
    for (int i = 0; i < at; ++i) ASSERT_EQ(changed[static_cast<std::size_t>(i)], kept[static_cast<std::size_t>(i)]) << i;
    for (int j = 0; j < n; ++j)
        ASSERT_NEAR(changed[static_cast<std::size_t>(at + j)], fadeWeight(j, n) * kept[static_cast<std::size_t>(at + j)],
                    1e-6 * ring)
            << j;
    for (int i = at + n; i < at + n + 4800; ++i) ASSERT_LT(std::abs(changed[static_cast<std::size_t>(i)]), 1e-6f * ring) << i;
}
