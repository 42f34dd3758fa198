// The upper band on its own: where its modes lie, how long they ring, what they depend on (the size
// alone draws them), and the strike point's brightness.

#include "UpperBand.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvend;
using namespace korvend::test;

namespace
{
UpperBand tuned(double size, double highestModeHz, double skinT = 1.0, double hand = 0.15,
                double sr = 48000.0)
{
    UpperBand band;
    band.prepare(sr);
    band.clear();
    // The membrane's ring law for a head of this size and skin, as the engine tunes it.
    MembraneBank bank;
    bank.prepare(sr);
    bank.clear();
    bank.tune(2400.0 / size, (0.5 + 2.2 * std::pow(size / 36.0, 0.8)) * skinT * (1.0 - 0.85 * hand), 0.9, size);
    band.tune(size, highestModeHz, bank.ringLaw(), skinT, hand);
    band.setPitch(1.0);
    band.strikeAt(0.15);
    return band;
}
} // namespace

TEST(UpperBand, ModesFillTheBandAboveTheHighestMode)
{
    // From 1.04 times the membrane's highest mode (at least 300 Hz) up to 9.5 kHz or 0.45 of the
    // rate, crowded toward the bottom; each ringing as a membrane mode radiating fully would at its
    // frequency (the membrane's ring law), shorter the higher, never under 6 ms, and carrying the
    // energy the band was voiced with: 0.16 of the skin's scale (less a resting hand's 0.8 share)
    // at the bottom, shorter above as (f_lo / f)^0.7.
    struct Case
    {
        double highest, sr, lo, hi;
    };
    for (const Case c : {Case{1000.0, 48000.0, 1040.0, 9500.0}, Case{200.0, 48000.0, 300.0, 9500.0},
                         Case{1000.0, 16000.0, 1040.0, 7200.0}})
    {
        const UpperBand band = tuned(36.0, c.highest, 1.0, 0.15, c.sr);
        MembraneBank bank;
        bank.prepare(c.sr);
        bank.clear();
        bank.tune(2400.0 / 36.0, (0.5 + 2.2) * (1.0 - 0.85 * 0.15), 0.9, 36.0);
        int lowerHalf = 0;
        for (int h = 0; h < UpperBand::MODES; ++h)
        {
            const double f = band.frequencies()[h];
            EXPECT_GE(f, c.lo) << h;
            EXPECT_LE(f, c.hi) << h;
            lowerHalf += f < 0.5 * (c.lo + c.hi);
            const double T = std::max(0.006, bank.ringLaw().at(f, 1.0));
            EXPECT_DOUBLE_EQ(band.ringTimes()[h], T) << h;
            EXPECT_NEAR(band.resonance(h).hz, f, 1e-6 * f) << h;
            EXPECT_NEAR(band.resonance(h).ringSeconds, T, 1e-6 * T) << h;
            if (h > 0 && f > band.frequencies()[h - 1]) EXPECT_LE(T, band.ringTimes()[h - 1]) << h;
            // Levels 0.5 to 1.5 of the voiced energy's, either sign, falling as (f_lo / f)^0.25.
            const double voiced = std::max(0.006, 0.16 * (1.0 - 0.8 * 0.15) * std::pow(c.lo / f, 0.7));
            const double level = std::abs(band.levels()[h]) * std::sqrt(T / voiced) / std::pow(c.lo / f, 0.25);
            EXPECT_GE(level, 0.5) << h;
            EXPECT_LT(level, 1.5) << h;
        }
        EXPECT_GT(lowerHalf, UpperBand::MODES * 2 / 3) << "crowded toward the bottom";
    }
    // A hand fully on the head: the shortest ring, 6 ms at the top of a damped band.
    const UpperBand damped = tuned(36.0, 1000.0, 0.45, 1.0);
    for (int h = 0; h < UpperBand::MODES; ++h) EXPECT_GE(damped.ringTimes()[h], 0.006);
    EXPECT_EQ(damped.ringTimes()[UpperBand::MODES - 1], 0.006);
}

TEST(UpperBand, TheSizeAloneDrawsTheBand)
{
    // Skin and hand change how long the band rings and so how loud each mode starts, not where
    // its modes are, their signs or their energies against each other; the tuning (here the
    // highest mode) moves the same draws; another size draws another band.
    const UpperBand ref = tuned(36.0, 1000.0);
    const UpperBand skin = tuned(36.0, 1000.0, 0.7, 0.6);
    const UpperBand tense = tuned(36.0, 1200.0);
    const UpperBand bigger = tuned(40.0, 1000.0);
    EXPECT_TRUE(same(skin.frequencies(), ref.frequencies()));
    EXPECT_FALSE(same(skin.ringTimes(), ref.ringTimes()));
    const auto energy = [](const UpperBand& b, int h) { return b.levels()[h] * b.levels()[h] * b.ringTimes()[h]; };
    for (int h = 0; h < UpperBand::MODES; ++h)
    {
        EXPECT_EQ(skin.levels()[h] > 0, ref.levels()[h] > 0) << h;
        if (skin.ringTimes()[h] > 0.006 && ref.ringTimes()[h] > 0.006 && energy(skin, h) > 0.0)
            EXPECT_NEAR(energy(skin, h) / energy(ref, h), energy(skin, 0) / energy(ref, 0), 1e-9) << h;
    }
    int sameSign = 0;
    for (int h = 0; h < UpperBand::MODES; ++h)
    {
        EXPECT_EQ(tense.levels()[h] > 0, ref.levels()[h] > 0) << h;
        EXPECT_NE(tense.frequencies()[h], ref.frequencies()[h]) << h;
        sameSign += (bigger.levels()[h] > 0) == (ref.levels()[h] > 0);
    }
    EXPECT_LT(sameSign, UpperBand::MODES) << "another size draws another band";
    // Drawn again, the band is the same to the last bit.
    const UpperBand again = tuned(36.0, 1000.0);
    EXPECT_TRUE(same(again.frequencies(), ref.frequencies()));
    EXPECT_TRUE(same(again.levels(), ref.levels()));
}

TEST(UpperBand, StrokesTowardTheEdgeAreBrighter)
{
    UpperBand band = tuned(36.0, 1000.0);
    for (double p : {0.0, 0.5, 0.97})
    {
        band.strikeAt(p);
        for (int h = 0; h < UpperBand::MODES; ++h)
            EXPECT_DOUBLE_EQ(band.strikeGains()[h], band.levels()[h] * (0.35 + 0.9 * p)) << p;
    }
}

TEST(UpperBand, GlideMovesTheBandAndTheTopFallsSilent)
{
    UpperBand band = tuned(36.0, 1000.0, 1.0, 0.15, 22050.0);
    band.setPitch(1.2);
    for (int h = 0; h < UpperBand::MODES; ++h)
    {
        const double f = 1.2 * band.frequencies()[h];
        if (f <= 0.45 * 22050.0)
            EXPECT_NEAR(band.resonance(h).hz, f, 1e-6 * f) << h;
        else
            EXPECT_EQ(band.resonance(h).hz, 0.0) << h << ": above the usable band";
    }
}
