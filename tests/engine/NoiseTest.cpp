// The noises on their own: the band-pass that shapes them, the hand on the skin, and the snare
// strands.

#include "BandPass.h"
#include "HandNoise.h"
#include "Snare.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace korvend;
using namespace korvend::test;

namespace
{
// The edges (Hz) where a band-pass's gain is 3 dB down, found on its response.
std::pair<double, double> edges(const BandPassFilter& f, double sr)
{
    auto gain = [&](double hz) { return f.gainAt(2.0 * std::numbers::pi * hz / sr); };
    double centre = 10.0;
    for (double hz = 10.0; hz < 0.5 * sr; hz *= 1.0005)
        if (gain(hz) > gain(centre)) centre = hz;
    const double half = gain(centre) / std::sqrt(2.0);
    double lo = centre, hi = centre;
    while (gain(lo) > half) lo /= 1.0001;
    while (hi < 0.5 * sr && gain(hi) > half) hi *= 1.0001;
    return {lo, hi};
}
} // namespace

TEST(BandPass, UnityAtItsCentreAndItsEdgesKeptAtEveryRate)
{
    // Voiced at 48 kHz, a band keeps its 3 dB edges in Hz at other rates; its gain at the centre is 1.
    for (const HandBand& band : HAND_BANDS)
    {
        if (band.fc > 9000.0) continue; // near half of 24 kHz the edges cannot both be kept
        const BandPassFilter ref(BandPassDesign::voiced(band.fc, band.q, 48000.0));
        EXPECT_NEAR(ref.gainAt(2.0 * std::numbers::pi * band.fc / 48000.0), 1.0, 1e-12) << band.fc;
        const auto [lo48, hi48] = edges(ref, 48000.0);
        for (double sr : {44100.0, 96000.0, 192000.0, 24000.0})
        {
            if (hi48 >= 0.49 * sr) continue;
            const auto [lo, hi] = edges(BandPassFilter(BandPassDesign::voiced(band.fc, band.q, sr)), sr);
            EXPECT_NEAR(lo / lo48, 1.0, 0.002) << band.fc << " at " << sr;
            EXPECT_NEAR(hi / hi48, 1.0, 0.002) << band.fc << " at " << sr;
        }
    }
}

TEST(HandNoise, BandsFollowTheSampleRate)
{
    // Unity-gain band-passes; the gains grow with the square root of the rate, and a band whose
    // centre lies above 0.45 of the rate is silent rather than folded down.
    struct Case
    {
        double sr;
        int silentFrom;
    };
    for (const Case c : {Case{44100.0, 6}, Case{48000.0, 6}, Case{96000.0, 6}, Case{24000.0, 5}})
    {
        HandNoise noise;
        noise.prepare(c.sr);
        for (int b = 0; b < HandNoise::BANDS; ++b)
        {
            const double expected = b < c.silentFrom ? HAND_BAND_GAINS[b] * std::sqrt(c.sr / 48000.0) : 0.0;
            EXPECT_DOUBLE_EQ(noise.gain(b), expected) << c.sr << " band " << b;
            // The band's own peak, near its centre, is unity.
            const double centre = std::min(HAND_BANDS[b].fc, 0.42 * c.sr);
            double peak = 0.0;
            for (double f = 0.7 * centre; f < std::min(1.3 * centre, 0.5 * c.sr); f *= 1.0001)
                peak = std::max(peak, noise.filter(b).gainAt(2.0 * std::numbers::pi * f / c.sr));
            if (b < c.silentFrom) EXPECT_NEAR(peak, 1.0, 1e-6) << c.sr << " band " << b;
        }
    }
}

TEST(HandNoise, EachBandRisesToItsPeakAndFallsToItsTail)
{
    // The envelope levels in dB become amplitudes (1.6 x the stroke's amount at the peak); each band
    // rises linearly to its peak, then falls with its decay onto a tail falling with 50 ms.
    HandNoise noise;
    noise.prepare(48000.0);
    noise.clear();
    noise.start(1.0);
    for (int b = 0; b < HandNoise::BANDS; ++b)
    {
        const HandLevel& lv = HAND_LEVELS[b];
        const double peak = std::pow(10.0, lv.peakDb / 20.0) * 1.6;
        const double tail = std::pow(10.0, lv.tailDb / 20.0);
        EXPECT_EQ(noise.envelope(b, 0.0), 0.0) << b;
        EXPECT_NEAR(noise.envelope(b, 0.5 * lv.peakT), 0.5 * peak * lv.peakT / std::max(0.0002, lv.rise),
                    1e-12)
            << b;
        EXPECT_NEAR(noise.envelope(b, lv.peakT), std::min(peak, peak * (1.0 + tail)), 1e-12) << b;
        const double d = 0.04;
        EXPECT_NEAR(noise.envelope(b, lv.peakT + d),
                    peak * (std::exp(-d / std::max(0.0003, lv.decay)) + tail * std::exp(-d / 0.05)), 1e-12)
            << b;
    }
    EXPECT_NEAR(std::pow(10.0, HAND_LEVELS[0].peakDb / 20.0), 0.0884606, 1e-7);
    EXPECT_NEAR(std::pow(10.0, HAND_LEVELS[3].tailDb / 20.0), 0.0056234, 1e-7);
}

TEST(HandNoise, AStrokeSoundsForAQuarterSecond)
{
    // 0.25 s of noise after a stroke, each band drawing one number a sample while it sounds; then
    // silence, drawing nothing.
    HandNoise noise;
    noise.prepare(48000.0);
    noise.clear();
    Xorshift32 random(21);
    EXPECT_EQ(noise.next(random), 0.0) << "silent before any stroke";
    noise.start(0.8);
    double energy = 0.0;
    for (int i = 0; i < 12000; ++i) energy += std::pow(noise.next(random), 2);
    EXPECT_GT(energy, 0.0);
    Xorshift32 copy = random;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(noise.next(random), 0.0);
    EXPECT_EQ(copy.next(), random.next());
    // And the stroke's amount scales it.
    HandNoise louder = noise, softer = noise;
    Xorshift32 r1(8), r2(8);
    louder.start(1.0);
    softer.start(0.5);
    for (int i = 0; i < 400; ++i) EXPECT_NEAR(louder.next(r1), 2.0 * softer.next(r2), 1e-12);
}

TEST(Snare, StrandsBuzzOnlyPastTheirSlack)
{
    // The strands follow the swing they hear (within 5.2 ms); below their slack they only ring out
    // what they had, drawing nothing; past it they buzz in proportion to the excess.
    Snare snare;
    snare.prepare(48000.0);
    snare.newDrum();
    Xorshift32 random(4);
    for (int i = 0; i < 4800; ++i)
    {
        Xorshift32 copy = random;
        EXPECT_EQ(snare.next(0.01, 1.0, random), 0.0);
        ASSERT_EQ(copy.next(), random.next());
    }
    EXPECT_NEAR(snare.strandSwing(), 0.01, 1e-9);
    // Each swing held long enough for the follower to settle on it, then listened to.
    const auto buzz = [&snare, &random](double swing)
    {
        for (int i = 0; i < 2400; ++i) snare.next(swing, 1.0, random);
        double power = 0.0;
        for (int i = 0; i < 4800; ++i) power += std::pow(snare.next(swing, 1.0, random), 2);
        return power;
    };
    const double quiet = buzz(0.02), loud = buzz(0.04);
    EXPECT_GT(quiet, 0.0);
    // Five times the excess over the slack: 25 times the power, give or take the noise.
    EXPECT_NEAR(10.0 * std::log10(loud / quiet), 10.0 * std::log10(25.0), 1.5);
    // Stopped, they ring out to exactly nothing.
    double last = 1.0;
    for (int i = 0; i < 48000; ++i) last = snare.next(0.0, 1.0, random);
    EXPECT_EQ(last, 0.0);
}

TEST(Snare, ANewDrumKeepsTheStrandsSwingUnlessItIsNoNumber)
{
    Snare snare;
    snare.prepare(48000.0);
    snare.newDrum();
    Xorshift32 random(4);
    for (int i = 0; i < 480; ++i) snare.next(0.03, 1.0, random);
    const double swing = snare.strandSwing();
    snare.newDrum();
    EXPECT_EQ(snare.strandSwing(), swing);
    snare.next(NaN, 1.0, random);
    EXPECT_TRUE(std::isnan(snare.strandSwing()));
    snare.newDrum();
    EXPECT_EQ(snare.strandSwing(), 0.0);
    EXPECT_EQ(snare.next(0.0, 1.0, random), 0.0);
}
