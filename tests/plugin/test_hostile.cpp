// Absurd values in a session state: every sound field, the room send and the head size, each huge,
// tiny and negative. Whatever was loaded before, loading the default state plays the default drum
// at its normal level in the very next block.

#include "Fakes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace
{

std::string blobWith(const std::string& snapshot)
{
    return std::string("HV1\0", 4) + snapshot + std::string("\0\1", 2);
}

void load(RealProcessor& p, const std::string& blob)
{
    p.setStateInformation(blob.data(), static_cast<int>(blob.size()));
    ASSERT_TRUE(drainPool(p)); // the calibration of the new drum has reached the engine
}

// The largest magnitude of one block of `midi`, every sample checked finite.
float playBlock(RealProcessor& p, const juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer m(midi);
    p.processBlock(buffer, m);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i) EXPECT_TRUE(std::isfinite(buffer.getSample(c, i)));
    return buffer.getMagnitude(0, 256);
}

const juce::MidiBuffer hit = midiOf({{0, {0x90, 48, 127}}});
const juce::MidiBuffer none;

// A prepared instance that has loaded `snapshot`, played it for a second (hits, a roll, a flam, a
// choke) and then rung out for a second; then the default state and one hit.
float defaultAfter(const std::string& snapshot)
{
    RealProcessor p;
    p.prepareToPlay(48000.0, 256);
    if (!snapshot.empty())
    {
        load(p, blobWith(snapshot));
        for (int b = 0; b < 188; ++b)
        {
            juce::MidiBuffer m;
            if (b % 20 == 0) m = midiOf({{0, {0x90, 48, 127}}, {3, {0x90, 55, 100}}, {9, {0x90, 54, 90}}});
            if (b == 30) m = midiOf({{0, {0x90, 49, 127}}, {1, {0x90, 51, 127}}});
            if (b == 150) m = midiOf({{0, {0x80, 49, 0}}, {1, {0x80, 51, 0}}});
            playBlock(p, m);
        }
        for (int b = 0; b < 188; ++b) playBlock(p, none);
    }
    load(p, blobWith(KorvendGlue::DEFAULT_SNAPSHOT));
    return playBlock(p, hit);
}

} // namespace

TEST(Hostile, AfterAbsurdValuesTheDefaultStatePlaysAtOnce)
{
    const float normal = defaultAfter("");
    ASSERT_GT(normal, 0.1f);

    const std::string cfg =
        R"("cfg":{"body":"great","skin":"cowhide","surface":"oak","beater":"stick","size":36})";
    std::vector<std::string> fields(korvend::PARAM_NAMES, korvend::PARAM_NAMES + korvend::Params::COUNT);
    fields.push_back("room");
    const char* values[] = {"1e300", "1.7976931348623157e308", "-1e300", "1e-305", "501"};
    std::vector<std::string> states;
    for (const std::string& f : fields)
        for (const char* v : values) states.push_back("{" + cfg + R"(,"params":{")" + f + R"(":)" + v + "}}");
    for (const char* v : values)
        states.push_back(R"({"cfg":{"body":"war","beater":"rim","size":)" + std::string(v) +
                         R"(},"params":{"master":2}})");

    for (const std::string& state : states)
    {
        const float level = defaultAfter(state);
        // A ring of the sound before may still be in the hall: a few dB either way, no more.
        EXPECT_GT(level, 0.7f * normal) << state;
        EXPECT_LT(level, 1.4f * normal) << state;
    }
}

TEST(Hostile, TheRoomSendIsHeldToItsRange)
{
    struct Case
    {
        double send;
        float level;
    };
    const Case cases[] = {
        {0.0, 0.0f},      {0.225, 0.225f},
        {0.9, 0.9f},      {1.0, 1.0f},
        {1e30, 1.0f},     {DBL_MAX, 1.0f},
        {-1.0, 0.0f},     {-1e300, 0.0f},
        {1e-305, 0.0f},   {std::numeric_limits<double>::quiet_NaN(), 0.0f},
        {HUGE_VAL, 1.0f}, {-HUGE_VAL, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(hv::roomSendLevel(c.send), c.level) << c.send;

    // A snapshot's "room" is sent at 0.9 of its value.
    for (const Case& c :
         {Case{0.25, 0.225f}, Case{1.0, 0.9f}, Case{30.0, 1.0f}, Case{1e30, 1.0f}, Case{-2.0, 0.0f}})
    {
        RealProcessor p;
        load(p, blobWith(R"({"params":{"room":)" + juce::String(c.send).toStdString() + "}}"));
        EXPECT_EQ(p.wet.load(), c.level) << c.send;
    }
}
