// One audio block: rendering cut at the MIDI events, mono fold, extra channels, the dry path
// through trim and limiter, the room level's glide, the meter, and what preparation reports.

#include "Fakes.h"

#include <gtest/gtest.h>

namespace
{

// Gain between the engine's output and the bus when the room is silent. The engine levels used
// below are small enough that the limiter leaves the product alone: 0.03125 * 4.6238102 is about
// 0.144, against a ceiling of 0.8912509.
constexpr float TRIM = 4.6238102f;

// A processor over the fake engine, ready to play, with the engine's records emptied so that a
// test sees only what its own blocks cause.
struct Prepared
{
    explicit Prepared(float wet = 0.0f, int block = 64, double rate = 48000.0)
    {
        // Set before preparing, because preparation starts the room level at the requested value;
        // set afterwards, it would begin a glide instead.
        p.wet = wet;
        p.prepareToPlay(rate, block);
        drainPool(p); // the measurement queued at construction writes to the engine too
        p.engine->renders.clear();
        p.engine->calls.clear();
    }
    FakeProcessor p;
};

// Engine times at which MIDI was applied, in call order; other recorded calls are skipped.
std::vector<std::int64_t> midiTimes(const FakeEngine& e)
{
    std::vector<std::int64_t> t;
    for (const auto& c : e.calls)
        if (c.what == "midi") t.push_back(c.at);
    return t;
}

} // namespace

TEST(Block, RendersInStretchesCutAtClampedEventPositions)
{
    struct Case
    {
        std::vector<int> positions;
        std::vector<int> renders;
        std::vector<std::int64_t> appliedAt;
    };
    // The third row shows every rule at once: -5 is clamped to 0, and 64 and 200 to the block's
    // end, 64. Only the events at 10 fall inside, so the stretches are 10 and 54. Events sharing a
    // position cause no empty render, and those at 64 are applied after the last stretch.
    const Case cases[] = {
        {{}, {64}, {}},
        {{0}, {64}, {0}},
        {{-5, 0, 0, 10, 10, 64, 200}, {10, 54}, {0, 0, 0, 10, 10, 64, 64}},
        {{63}, {63, 1}, {63}},
        {{1, 2, 3}, {1, 1, 1, 61}, {1, 2, 3}},
    };
    for (const auto& c : cases)
    {
        // Built anew for each row, so engine time starts at 0 and the recorded times equal
        // positions in the block.
        Prepared f;
        juce::MidiBuffer midi;
        for (int pos : c.positions)
        {
            const juce::uint8 cc[] = {0xB0, 2, 0}; // a controller the map ignores
            midi.addEvent(cc, 3, pos);
        }
        juce::AudioBuffer<float> buffer(2, 64);
        f.p.processBlock(buffer, midi);
        EXPECT_EQ(f.p.engine->renders, c.renders);
        EXPECT_EQ(midiTimes(*f.p.engine), c.appliedAt);
        EXPECT_TRUE(midi.isEmpty()); // nothing passed on
    }
}

TEST(Block, EmptyBlockAppliesMidiAtZeroAndLeavesThePeak)
{
    Prepared f;
    f.p.peak = 0.7f;
    // With no samples, positions 5 and -1 both clamp to 0; the events must still be applied
    // although nothing is rendered.
    auto midi = midiOf({{5, {0xB0, 2, 0}}, {-1, {0xB0, 2, 0}}});
    juce::AudioBuffer<float> buffer(2, 0);
    f.p.processBlock(buffer, midi);
    EXPECT_TRUE(f.p.engine->renders.empty());
    EXPECT_EQ(midiTimes(*f.p.engine), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(f.p.peak.load(), 0.7f);
}

TEST(Block, DryPathIsTrimmedAndDelayedByTheLookahead)
{
    // Stereo, mono (folded to the mean of the engine's channels) and a bus wider than stereo,
    // whose extra channels are silenced.
    struct Case
    {
        int channels;
        float left, right;
    };
    // The mono value is the mean of the two engine channels: (0.03125 + 0.015625) / 2 = 0.0234375.
    // Its right level is a placeholder that is not compared.
    const Case cases[] = {{2, 0.03125f, 0.015625f}, {1, 0.0234375f, 0.0f}, {4, 0.03125f, 0.015625f}};
    for (const auto& c : cases)
    {
        Prepared f(0.0f, 256);
        juce::AudioBuffer<float> buffer(c.channels, 256);
        for (int ch = 0; ch < c.channels; ++ch) buffer.clear(ch, 0, 256);
        // Extra channels start at full scale, so they read zero afterwards only if processBlock
        // cleared them.
        for (int ch = 2; ch < c.channels; ++ch)
            std::fill(buffer.getWritePointer(ch), buffer.getWritePointer(ch) + 256, 1.0f);
        juce::MidiBuffer midi;
        f.p.processBlock(buffer, midi);

        const int d = f.p.limiter.lookahead;
        // 72 samples are 1.5 ms at 48 kHz. The loop below expects silence for that long, while the
        // limiter's delay still holds nothing.
        ASSERT_EQ(d, 72);
        for (int i = 0; i < 256; ++i)
        {
            EXPECT_EQ(buffer.getSample(0, i), i < d ? 0.0f : c.left * TRIM) << c.channels << " @" << i;
            if (c.channels > 1) EXPECT_EQ(buffer.getSample(1, i), i < d ? 0.0f : c.right * TRIM);
            for (int ch = 2; ch < c.channels; ++ch) EXPECT_EQ(buffer.getSample(ch, i), 0.0f);
        }
        EXPECT_EQ(f.p.peak.load(), (c.channels == 1 ? c.left : std::max(c.left, c.right)) * TRIM);
    }
}

TEST(Block, MeterOnlyGrowsUntilTaken)
{
    Prepared f(0.0f, 256);
    f.p.peak = 0.5f;
    // A silent engine cannot raise the meter, so the 0.5 must survive the first block, and the
    // second must leave the 0 that the exchange put there.
    f.p.engine->outL = f.p.engine->outR = 0.0f;
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    f.p.processBlock(buffer, midi);
    EXPECT_EQ(f.p.peak.load(), 0.5f);
    EXPECT_EQ(f.p.peak.exchange(0.0f), 0.5f);
    f.p.processBlock(buffer, midi);
    EXPECT_EQ(f.p.peak.load(), 0.0f);
}

TEST(Block, RoomLevelGlidesLinearlyOver30ms)
{
    Prepared f(0.2f, 1440);
    EXPECT_EQ(f.p.room.wetSmooth.getCurrentValue(), 0.2f); // starts at the requested level, no glide
    f.p.wet = 0.0f;
    juce::MidiBuffer midi;
    const auto run = [&](int n)
    {
        juce::AudioBuffer<float> buffer(2, n);
        f.p.processBlock(buffer, midi);
        return f.p.room.wetSmooth.getCurrentValue();
    };
    // The glide from 0.2 to 0 advances by samples, whatever the block sizes. After 720 of 1440
    // samples half is left, 0.1; after 1080 a quarter, 0.05; after 1439 one last step remains.
    EXPECT_NEAR(run(720), 0.1f, 1e-5f);
    EXPECT_NEAR(run(360), 0.05f, 1e-5f);
    EXPECT_GT(run(359), 0.0f);
    EXPECT_EQ(run(1), 0.0f); // floor(0.03 * 48000) = 1440 samples after the change, exactly
    EXPECT_FALSE(f.p.room.wetSmooth.isSmoothing());
}

TEST(Block, UnusableRoomLevelIsHeardDry)
{
    Prepared f(std::numeric_limits<float>::infinity(), 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    f.p.processBlock(buffer, midi);
    // Sample 200 lies past the 72 samples of look-ahead, so it carries the plain dry level: an
    // infinite room level counts as none.
    EXPECT_EQ(buffer.getSample(0, 200), 0.03125f * TRIM);
}

TEST(Block, LongerBlockThanAnnouncedIsRenderedWhole)
{
    Prepared f(0.5f, 64);
    juce::AudioBuffer<float> buffer(2, 1000);
    juce::MidiBuffer midi;
    f.p.processBlock(buffer, midi);
    // No MIDI cuts the block, so the engine gets one call for all 1000 samples, though 64 were
    // announced.
    EXPECT_EQ(f.p.engine->renders, std::vector<int>{1000});
    EXPECT_EQ(f.p.wetBuf.getNumSamples(), FakeProcessor::SCRATCH); // rendered without growing a buffer
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)) && std::abs(buffer.getSample(0, i)) <= 0.8912509f);
}

TEST(Lifecycle, LatencyIsTheLimiterLookaheadFromConstructionOn)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // The look-ahead is 1.5 ms in whole samples, but at least one: 44100 Hz gives 66.15, hence 66,
    // and 300 Hz gives 0.45, hence 1.
    const Case cases[] = {{48000, 72}, {44100, 66}, {96000, 144}, {22050, 33}, {8000, 12}, {300, 1}};
    for (const auto& c : cases)
    {
        FakeProcessor p;
        EXPECT_EQ(p.getLatencySamples(), 72); // hosts read it at load: the look-ahead at 48 kHz
        p.prepareToPlay(c.rate, 512);
        EXPECT_EQ(p.getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ(p.limiter.size, c.latency + 1);
    }
}

TEST(Lifecycle, PreparingAtTheSameRateKeepsTheEngineAndItsRoll)
{
    RealProcessor p;
    p.prepareToPlay(48000, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    auto midi = midiOf({{0, {0x90, 61, 100}}});
    p.processBlock(buffer, midi);
    const auto* before = p.engine.get();
    ASSERT_TRUE(before->view().rolling());

    // Only the block size changes here, so the engine object, its sounding roll and the record of
    // the held note must all survive.
    p.prepareToPlay(48000, 512);
    EXPECT_EQ(p.engine.get(), before);
    EXPECT_TRUE(p.engine->view().rolling());
    EXPECT_EQ(p.glue.heldNotes[61], "roll");

    // A new rate needs a new engine: the roll and the held note are dropped together, so no note
    // stays marked as held for a roll that has ended.
    p.prepareToPlay(44100, 512);
    EXPECT_EQ(p.engine->view().sampleRate(), 44100.0);
    EXPECT_FALSE(p.engine->view().rolling());
    EXPECT_EQ(p.glue.heldNotes[61], "");
    EXPECT_DOUBLE_EQ(p.engine->view().params().crack, 0.6); // same snapshot, new engine
}

TEST(Lifecycle, AcceptsStereoAndMonoOutputsOnly)
{
    RealProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        juce::Array<Set> outputs;
        bool supported;
    };
    // A disabled output and an empty list of outputs are refused too, since there would be nothing
    // to play into.
    const Case cases[] = {
        {{Set::stereo()}, true},    {{Set::mono()}, true}, {{Set::create5point1()}, false},
        {{Set::disabled()}, false}, {{}, false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses = c.outputs;
        layout.inputBuses.add(Set::stereo()); // inputs are not looked at
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.supported);
    }
}

TEST(Lifecycle, ReportsWhatAnInstrumentReports)
{
    // Deliberately not prepared: everything below, the 48 kHz rate included, must already hold
    // after construction.
    RealProcessor p;
    EXPECT_EQ(p.getName(), "Korvend Drums");
    EXPECT_EQ(p.getProgramName(3), "Giant's Drum"); // the page's factory drums are the programs
    // The tail covers the hall's whole response (which rings on well past the room's 60 dB time)
    // and the drum's longest ring.
    const double hall = korvend::StoneHall::lengthFor(2.6, 48000.0) / 48000.0;
    EXPECT_GT(hall, 1.4 * 2.6);
    EXPECT_EQ(p.getTailLengthSeconds(), hall + p.engine->ringSeconds());
    EXPECT_GT(p.engine->ringSeconds(), 2.0);
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getNumPrograms(), 13);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    EXPECT_EQ(p.getParameters().size(), 19); // the page's 16 controls, body, skin and beater
    EXPECT_EQ(p.sr, 48000.0);
}
