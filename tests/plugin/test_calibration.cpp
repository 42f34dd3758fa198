// Loudness calibration on the pool thread: only the newest request is applied, a result for an
// old rate is dropped, a snapshot's own "calib" is never used, and the value is kept in range.

#include "Fakes.h"

#include <Calibration.h>
#include <Loudness.h>

#include <gtest/gtest.h>

namespace
{

// Records the live engine's "calib" when the pool reaches this point of its queue. With no audio
// thread (no prepareToPlay, or after releaseResources) a result reaches the engine as it is
// delivered, on the pool's own thread, before this probe runs there.
struct Probe
{
    template <typename P> void at(P& p)
    {
        p.calibration.pool.addJob([this, &p] { seen.push_back(p.engine->calib); });
    }
    std::vector<double> seen;
};

juce::var sizeCfg(double size)
{
    return juce::JSON::parse("{\"size\":" + juce::String(size) + "}");
}

} // namespace

TEST(Calibration, OnlyTheNewestOfSeveralRequestsIsApplied)
{
    FakeProcessor p;
    ASSERT_TRUE(drainPool(p));
    ASSERT_EQ(p.engine->calib, 36.0); // the measurement queued at construction
    Probe probe;
    {
        PoolGate gate(p);
        for (double size : {10.0, 20.0, 30.0})
        {
            p.cfg = sizeCfg(size);
            p.startCalibration();
            probe.at(p);
        }
    }
    ASSERT_TRUE(drainPool(p));
    EXPECT_EQ(probe.seen, (std::vector<double>{36.0, 36.0, 30.0}));
}

TEST(Calibration, AResultForTheOldRateIsDropped)
{
    FakeProcessor p;
    ASSERT_TRUE(drainPool(p));
    Probe probe;
    {
        PoolGate gate(p);
        p.cfg = sizeCfg(12.0);
        p.startCalibration(); // measures at 48 kHz
        probe.at(p);
        p.prepareToPlay(44100.0, 256); // new engine, the default snapshot's drum, measured at 44.1 kHz
        p.releaseResources();          // the host stops: the results go to the engine at once
        probe.at(p);
    }
    ASSERT_TRUE(drainPool(p));
    EXPECT_EQ(probe.seen, (std::vector<double>{1.0, 36.0 * 44100.0 / 48000.0}));
}

TEST(Calibration, SnapshotCalibIsIgnored)
{
    FakeProcessor p;
    ASSERT_TRUE(drainPool(p));
    Probe probe;
    {
        PoolGate gate(p);
        const std::string blob =
            std::string("HV1\0", 4) + R"({"cfg":{"size":20},"params":{"calib":50}})" + std::string("\0\1", 2);
        p.setStateInformation(blob.data(), static_cast<int>(blob.size()));
        probe.at(p);
    }
    ASSERT_TRUE(drainPool(p));
    EXPECT_EQ(probe.seen, std::vector<double>{20.0});
    for (const auto& c : p.engine->calls) EXPECT_FALSE(c.name == "calib" && c.value == 50.0);
}

TEST(Calibration, AppliedValueStaysWithinRange)
{
    struct Case
    {
        double gain, applied;
    };
    const Case cases[] = {{0.001, 0.02}, {0.02, 0.02}, {5.0, 5.0}, {80.0, 80.0}, {1e6, 80.0}};
    for (const auto& c : cases)
    {
        FakeProcessor p;
        p.cfg = sizeCfg(c.gain);
        p.startCalibration();
        ASSERT_TRUE(drainPool(p));
        EXPECT_EQ(p.engine->calib, c.applied) << c.gain;
    }
}

TEST(Calibration, TheTrimIsTheOneTheCalibrationCountsOn)
{
    EXPECT_EQ(RealProcessor::TRIM, static_cast<float>(std::pow(10.0, korvend::OUTPUT_TRIM_DB / 20.0)));
}

TEST(Calibration, RealDrumGetsItsMeasuredGain)
{
    RealProcessor p;
    ASSERT_TRUE(drainPool(p));
    // The default snapshot's drum, with the sound that snapshot gives it.
    const KorvendGlue::Voicing voicing = KorvendGlue::voicingOf(*p.engine);
    EXPECT_EQ(voicing.crack, 0.6);
    const double expected = korvend::calibrationGain(KorvendGlue::parseConfig(p.cfg), voicing, 48000.0);
    EXPECT_EQ(p.engine->view().params().calib, expected);
    EXPECT_NE(p.engine->view().params().calib, 1.0);

    // The same drum and rate measure the same, whatever came before.
    p.cfg = sizeCfg(60.0);
    p.startCalibration();
    p.cfg = juce::JSON::parse(R"({"body":"great","skin":"cowhide","surface":"oak","beater":"stick","size":36})");
    p.startCalibration();
    ASSERT_TRUE(drainPool(p));
    EXPECT_EQ(p.engine->view().params().calib, expected);
}

TEST(Calibration, ADrumIsMeasuredWithTheSoundItHasWhenItIsBuilt)
{
    RealProcessor p;
    ASSERT_TRUE(drainPool(p));
    const double built = p.engine->view().params().calib;

    // A slider moved on the built drum changes its sound, not its calibration: turned up, the
    // head is heard louder.
    p.setSoundParameter("headLevel", 1.8);
    ASSERT_EQ(p.engine->view().params().headLevel, 1.8);
    ASSERT_TRUE(drainPool(p));
    EXPECT_EQ(p.engine->view().params().calib, built);
    // Measured again, the drum is still measured with the sound it was built with.
    p.startCalibration();
    ASSERT_TRUE(drainPool(p));
    EXPECT_EQ(p.engine->view().params().calib, built);

    // The next drum built (here the same one again) is measured with the sound it has then.
    const juce::var same = p.cfg;
    p.changeDrum(same);
    ASSERT_TRUE(drainPool(p));
    korvend::Params louder;
    louder.crack = 0.6;
    louder.headLevel = 1.8;
    EXPECT_EQ(p.engine->view().params().calib,
              korvend::calibrationGain(KorvendGlue::parseConfig(p.cfg), louder, 48000.0));
    EXPECT_LT(p.engine->view().params().calib, built);
}

namespace
{

// One drum through the whole processor, dry (room 0), at 48 kHz and the default volume.
struct Played
{
    double lufs = 0.0; // one hit at velocity 64, as korvend::LoudnessMeter hears it
    double peakDb = 0.0; // the highest peak of the single strokes at velocity 127, each on its own
};

Played play(const char* snapshot)
{
    constexpr double RATE = 48000.0;
    constexpr int BLOCK = 256;
    // The single strokes by their notes: hit, centre, off, edge, flam, rim, dead.
    const int strokes[] = {36, 38, 40, 41, 42, 43, 45};

    // Renders `seconds` with `note` at `velocity` half a second in, into `meter` if there is one;
    // returns the peak.
    const auto run = [&](int note, int velocity, double seconds, korvend::LoudnessMeter* meter)
    {
        RealProcessor p;
        const std::string blob = std::string("HV1\0", 4) + snapshot + std::string("\0\1", 2);
        p.setStateInformation(blob.data(), static_cast<int>(blob.size()));
        EXPECT_TRUE(drainPool(p));
        p.prepareToPlay(RATE, BLOCK);
        juce::AudioBuffer<float> buffer(2, BLOCK);
        float peak = 0.0f;
        const int onset = static_cast<int>(0.5 * RATE);
        for (int done = 0; done < static_cast<int>(seconds * RATE); done += BLOCK)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            if (onset >= done && onset < done + BLOCK)
                midi = midiOf({{onset - done, {0x90, static_cast<juce::uint8>(note), static_cast<juce::uint8>(velocity)}}});
            p.processBlock(buffer, midi);
            peak = std::max(peak, buffer.getMagnitude(0, BLOCK));
            if (meter != nullptr) meter->add(buffer.getReadPointer(0), buffer.getReadPointer(1), BLOCK);
        }
        return peak;
    };

    Played out;
    korvend::LoudnessMeter meter(RATE);
    run(36, 64, 4.0, &meter);
    out.lufs = meter.integrated();
    float peak = 0.0f;
    for (int note : strokes) peak = std::max(peak, run(note, 127, 0.9, nullptr));
    out.peakDb = juce::Decibels::gainToDecibels(peak, -200.0f);
    return out;
}

} // namespace

TEST(Calibration, EveryDrumPlaysAtTheLevelOrItsHardestStrokeAtTheCeiling)
{
    // Calibrated, a drum's hit at velocity 64 plays at -32 LUFS, the whole way there however loud
    // or quiet it was; unless its hardest single stroke would then pass the look-ahead limiter's
    // ceiling (-1 dBFS): such a drum plays quieter, with that stroke at the ceiling (less the
    // engine's soft clip, about 0.2 dB).
    constexpr double TARGET_LUFS = -32.0, CEILING_DB = -1.0;
    struct Case
    {
        const char* what;
        const char* snapshot;
    };
    const Case cases[] = {
        {"a giant felt drum and its boom",
         R"({"cfg":{"body":"great","beater":"felt","size":60},"params":{"room":0,"air":0.3,"crack":0.3}})"},
        {"the same with its boom damped",
         R"({"cfg":{"body":"great","beater":"felt","size":60},"params":{"room":0,"air":0.3,"crack":0.3,"boomLevel":0}})"},
        {"a war drum with its head turned up",
         R"({"cfg":{"body":"war","skin":"goat","beater":"felt","size":26},"params":{"room":0,"air":0.3,"headLevel":2}})"},
        {"a small hand-played frame drum",
         R"({"cfg":{"body":"frame","skin":"goat","beater":"hand","size":16},"params":{"room":0,"air":0.3,"snare":0.45}})"},
        {"a stick on a small war drum",
         R"({"cfg":{"body":"war","skin":"goat","beater":"stick","size":22},"params":{"room":0,"air":0.3,"crack":0.65,"pos":0.3}})"},
        {"a stick on a great drum, its crack raised",
         R"({"cfg":{"body":"great","beater":"stick","size":36},"params":{"room":0,"air":0.3,"crack":0.6}})"},
        {"a stick on a frame drum of hair-on hide",
         R"({"cfg":{"body":"frame","skin":"hair","beater":"stick","size":40},"params":{"room":0,"air":0.3}})"},
    };
    int atTarget = 0, atCeiling = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Played d = play(c.snapshot);
        EXPECT_LE(d.lufs, TARGET_LUFS + 0.3);
        EXPECT_LE(d.peakDb, CEILING_DB + 0.01);
        const bool onTarget = d.lufs >= TARGET_LUFS - 0.3, onCeiling = d.peakDb >= CEILING_DB - 0.4;
        EXPECT_TRUE(onTarget || onCeiling) << d.lufs << " LUFS, hardest stroke " << d.peakDb << " dBFS";
        atTarget += onTarget;
        atCeiling += onCeiling && !onTarget;
    }
    // The table holds drums of both kinds.
    EXPECT_GE(atTarget, 2);
    EXPECT_GE(atCeiling, 1);
}
