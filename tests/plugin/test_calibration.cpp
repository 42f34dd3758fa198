// Loudness calibration on the pool thread: only the newest request is applied, a result for an
// old rate is dropped, a snapshot's own "calib" is never used, and the value is kept in range.

#include "Fakes.h"

#include <Calibration.h>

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

TEST(Calibration, RealDrumGetsItsMeasuredGain)
{
    RealProcessor p;
    ASSERT_TRUE(drainPool(p));
    const double expected =
        std::max(std::min(korvend::calibrationGain(korvend::Config{}, 48000.0), korvend::CALIBRATION_MAX_GAIN),
                 korvend::CALIBRATION_MIN_GAIN);
    EXPECT_EQ(p.engine->params.calib, expected);
    EXPECT_NE(p.engine->params.calib, 1.0);

    // The same drum and rate measure the same, whatever came before.
    p.cfg = sizeCfg(60.0);
    p.startCalibration();
    p.cfg = juce::JSON::parse("{}");
    p.startCalibration();
    ASSERT_TRUE(drainPool(p));
    EXPECT_EQ(p.engine->params.calib, expected);
}
