// Loudness as the meter hears it (the K-weighting against its published coefficients, tones of
// known level, the gates) and the calibration built on it.

#include "Calibration.h"
#include "Loudness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{

// A stretch of a sine: `seconds` long at `dbfs` (its peak), in the left channel, the right or both.
struct Tone
{
    double seconds, dbfs;
};

enum class Channels
{
    LEFT,
    BOTH
};

double loudnessOf(const std::vector<Tone>& tones, double hz, double rate, Channels channels = Channels::BOTH)
{
    LoudnessMeter meter(rate);
    std::vector<float> left, right;
    double phase = 0.0;
    for (const Tone& t : tones)
    {
        const auto n = static_cast<std::size_t>(std::lround(t.seconds * rate));
        const double a = std::pow(10.0, t.dbfs / 20.0);
        left.resize(n);
        right.resize(n);
        for (std::size_t i = 0; i < n; ++i)
        {
            const double x = a * std::sin(phase);
            phase += 2.0 * std::numbers::pi * hz / rate;
            left[i] = static_cast<float>(x);
            right[i] = channels == Channels::BOTH ? static_cast<float>(x) : 0.0f;
        }
        meter.add(left.data(), right.data(), static_cast<int>(n));
    }
    return meter.integrated();
}

} // namespace

TEST(Loudness, KWeightingHasThePublishedCoefficientsAt48k)
{
    const KWeighting k = KWeighting::forRate(48000.0);
    struct Case
    {
        const char* what;
        double got, published;
    };
    const Case cases[] = {
        {"shelf b0", k.shelf.b0, 1.53512485958697},  {"shelf b1", k.shelf.b1, -2.69169618940638},
        {"shelf b2", k.shelf.b2, 1.19839281085285},  {"shelf a1", k.shelf.a1, -1.69065929318241},
        {"shelf a2", k.shelf.a2, 0.73248077421585},  {"high-pass b0", k.highPass.b0, 1.0},
        {"high-pass b1", k.highPass.b1, -2.0},       {"high-pass b2", k.highPass.b2, 1.0},
        {"high-pass a1", k.highPass.a1, -1.99004745483398}, {"high-pass a2", k.highPass.a2, 0.99007225036621},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.published, 1e-13) << c.what;
}

TEST(Loudness, TonesReadTheirKnownLevelAtEveryRate)
{
    // A 1 kHz sine at 0 dBFS in one channel reads -3.01 LUFS; a stereo one at -23 dBFS, -23 LUFS.
    // The curve is the same at every rate: the corners are prewarped, so a tone far below and far
    // above 1 kHz reads at 44.1 and 96 kHz what it reads at 48 kHz.
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        EXPECT_NEAR(loudnessOf({{5.0, 0.0}}, 1000.0, rate, Channels::LEFT), -3.01, 0.02);
        EXPECT_NEAR(loudnessOf({{5.0, -23.0}}, 1000.0, rate), -23.0, 0.02);
        for (double hz : {30.0, 120.0, 4000.0, 12000.0})
            EXPECT_NEAR(loudnessOf({{5.0, -20.0}}, hz, rate), loudnessOf({{5.0, -20.0}}, hz, 48000.0), 0.05) << hz;
    }
    // What the weighting is for: the ear hears little of a 30 Hz boom and a little more of 4 kHz.
    EXPECT_LT(loudnessOf({{5.0, -20.0}}, 30.0, 48000.0), -20.0 - 6.0);
    EXPECT_GT(loudnessOf({{5.0, -20.0}}, 4000.0, 48000.0), -20.0 + 2.0);
}

TEST(Loudness, GatesLeaveOutWhatIsFarBelowTheProgramme)
{
    struct Case
    {
        const char* what;
        std::vector<Tone> tones;
        double lufs;
    };
    const Case cases[] = {
        {"quiet ends 13 LU down are gated out", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {"and silence-like ends below -70", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        {"parts within 10 LU all count", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
        {"a part 20 LU down does not", {{20, -20}, {20, -40}}, -20.0},
        {"nothing above the absolute gate", {{10, -75}}, -INF},
        {"less than one block", {{0.39, -20}}, -INF},
    };
    for (const Case& c : cases)
    {
        const double lufs = loudnessOf(c.tones, 1000.0, 48000.0);
        if (std::isinf(c.lufs))
            EXPECT_EQ(lufs, c.lufs) << c.what;
        else
            EXPECT_NEAR(lufs, c.lufs, 0.1) << c.what;
    }
}

TEST(Calibration, MeasuresTheVoicingNotThePlayersHands)
{
    const Config c = drum("war", "goat", "stick", 22.0);
    const double g = calibrationGain(c, Params{}, 48000.0);
    // What the player does with the drum at a moment is not its sound.
    struct Case
    {
        const char* name;
        double value;
    };
    for (const Case& m : {Case{"master", 2.0}, Case{"calib", 7.0}, Case{"bend", 2.0}, Case{"press", 0.8},
                          Case{"choke", 1.0}, Case{"heelToe", 200.0}})
    {
        Params p;
        *p.find(m.name) = m.value;
        EXPECT_EQ(calibrationGain(c, p, 48000.0), g) << m.name;
    }
    // Its sound is: a louder head is turned down, a drier one (damped) turned up.
    Params loud, damped;
    loud.headLevel = 1.8;
    damped.damp = 0.9;
    EXPECT_LT(calibrationGain(c, loud, 48000.0), g);
    EXPECT_GT(calibrationGain(c, damped, 48000.0), g);
    // With every level at 0 nothing is heard and nothing can be corrected: the largest gain.
    Params silent;
    silent.headLevel = silent.boomLevel = silent.shellLevel = silent.snareLevel = 0.0;
    EXPECT_EQ(calibrationGain(c, silent, 48000.0), CALIBRATION_MAX_GAIN);
}

TEST(Calibration, TheSameDrumAtEveryRate)
{
    // The engine and the meter are rate-correct, so the calibration is: the gain for a drum
    // differs by less than half a decibel between 44.1, 48 and 96 kHz.
    for (const Config& c : {drum("great", "cowhide", "felt", 60.0), drum("frame", "goat", "hand", 16.0), drum("war", "calf", "stick", 18.0)})
    {
        SCOPED_TRACE(c.body + "/" + c.beater);
        const double g = calibrationGain(c, Params{}, 48000.0);
        for (double rate : {44100.0, 96000.0})
            EXPECT_NEAR(20.0 * std::log10(calibrationGain(c, Params{}, rate) / g), 0.0, 0.5) << rate;
    }
}
