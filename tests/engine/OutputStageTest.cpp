// The output stage on its own: the limiter's ceiling and release, the treble lift's response at
// every rate, the DC blocker, and what a sample that is not finite does.

#include "OutputStage.h"
#include "Acoustics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{
// Runs a mono signal (the same on both channels) through a stage; returns the left channel.
std::vector<float> through(OutputStage& stage, const std::vector<double>& x)
{
    std::vector<double> mix(2 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) mix[2 * i] = mix[2 * i + 1] = x[i];
    std::vector<float> left(x.size()), right(x.size());
    stage.process(mix.data(), left.data(), right.data(), static_cast<int>(x.size()));
    EXPECT_EQ(left, right);
    return left;
}

OutputStage prepared(double sr, double air = 0.0)
{
    OutputStage stage;
    stage.prepare(sr);
    stage.clear();
    stage.setAir(air);
    return stage;
}

double softClip(double x)
{
    return x / (1.0 + OutputStage::SOFT_CLIP * std::abs(x));
}
} // namespace

TEST(OutputStage, LimiterHoldsTheCeilingAndReleasesIn80ms)
{
    // A step far above full scale: the DC blocker lets its first sample through whole, and the
    // limiter takes it down to the ceiling exactly, which the soft clip bends to PEAK.
    OutputStage stage = prepared(48000.0);
    std::vector<double> x(256, 0.0);
    x[0] = 20.0;
    const std::vector<float> y = through(stage, x);
    EXPECT_FLOAT_EQ(y[0], static_cast<float>(OutputStage::PEAK));
    for (float v : y) EXPECT_LE(std::abs(v), OutputStage::PEAK + 1e-7);
    const double release = std::exp(-1.0 / (0.08 * 48000.0));
    EXPECT_NEAR(stage.envelope(), 20.0 * std::pow(release, 255), 1e-12 * 20.0)
        << "after the peak the envelope only releases";

    // Silence in: the envelope carries over calls and releases with 80 ms.
    const double held = stage.envelope();
    through(stage, std::vector<double>(128, 0.0));
    EXPECT_NEAR(stage.envelope(), held * std::pow(release, 128), 1e-12 * held);
}

TEST(OutputStage, QuietSignalsPassOnlySoftClipped)
{
    // Below the ceiling the limiter does nothing: each sample leaves as the soft clip of what the
    // blocker passes. A single sample of 0.5 passes the blocker whole.
    for (double level : {0.5, -0.88, 0.01})
    {
        OutputStage stage = prepared(44100.0);
        const std::vector<float> y = through(stage, {level});
        EXPECT_EQ(y[0], static_cast<float>(softClip(level))) << level;
        EXPECT_EQ(stage.envelope(), std::abs(level));
    }
}

TEST(OutputStage, DcBlockerRemovesAConstantWithin4Hz)
{
    // A small constant offset (the soft clip all but linear) falls away as a one-pole high-pass with
    // its corner near 4 Hz, at every rate; a second later nothing of it is left.
    for (double sr : {44100.0, 48000.0, 192000.0})
    {
        OutputStage stage = prepared(sr);
        const std::vector<float> y = through(stage, std::vector<double>(static_cast<std::size_t>(sr), 0.001));
        const std::size_t n = static_cast<std::size_t>(0.05 * sr);
        const double corner = -std::log(y[n] / y[0]) / static_cast<double>(n) * sr / (2.0 * std::numbers::pi);
        EXPECT_NEAR(corner, 4.0, 0.4) << sr;
        EXPECT_LT(std::abs(y.back()), 1e-12) << sr;
    }
}

TEST(OutputStage, TrebleLiftIsTheChangeOverOne48kSample)
{
    // The gain of the lift at f is |1 + a (1 - e^-jw)|, w one 48 kHz sample period at f, whatever
    // the rate; with a = 1.5 x air. A sine well above the blocker's corner measures it.
    for (double sr : {48000.0, 96000.0, 192000.0, 88200.0})
        for (double f : {1000.0, 6000.0, 15000.0})
        {
            SCOPED_TRACE(sr);
            // Off the 48 kHz taps the older sample is interpolated between two, which holds the
            // response only in the lower part of the band.
            const bool onTaps = std::fmod(sr, 48000.0) == 0.0;
            if (!onTaps && f > 6000.0) continue;
            const double air = 0.6, a = air * OutputStage::LIFT_AT_FULL_AIR;
            std::vector<double> x(static_cast<std::size_t>(sr / 2));
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = 0.01 * std::sin(2.0 * std::numbers::pi * f * i / sr);
            OutputStage flat = prepared(sr, 0.0), lifted = prepared(sr, air);
            const Spectrum plain = spectrum(through(flat, x), sr), up = spectrum(through(lifted, x), sr);
            const double w = 2.0 * std::numbers::pi * f / 48000.0;
            const double expected = 10.0 * std::log10(1.0 + 2.0 * a * (1.0 + a) * (1.0 - std::cos(w)));
            const double tolerance = onTaps ? 0.05 : 0.3;
            EXPECT_NEAR(up.bandDb(0.97 * f, 1.03 * f) - plain.bandDb(0.97 * f, 1.03 * f), expected, tolerance)
                << f;
        }
}

TEST(OutputStage, SamplesThatAreNotFiniteAreSilencedAndClearRecovers)
{
    OutputStage stage = prepared(48000.0);
    through(stage, {0.3});
    const double env = stage.envelope();
    // Infinite and undefined input is written as silence and kept out of the limiter...
    const std::vector<float> y = through(stage, {INF, NaN, -INF});
    for (float v : y) EXPECT_EQ(v, 0.0f);
    EXPECT_LE(stage.envelope(), env);
    // ... but it has filled the blocker's memory: what follows stays silent until the stage is
    // cleared, as a new drum clears it.
    EXPECT_EQ(through(stage, {0.3})[0], 0.0f);
    stage.clear();
    EXPECT_EQ(through(stage, {0.3})[0], static_cast<float>(softClip(0.3)));
}
