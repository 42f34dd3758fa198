// The two-pole resonator and the membrane's bank of modes with its far head, on their own: ring
// times and frequencies against their closed forms, the strike point's gains, the glide, the
// floors, the far head, the energy followers and the air drive.

#include "MembraneBank.h"
#include "Acoustics.h"
#include "Resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{
constexpr double SR = 48000.0;

// The default drum's head: 2400 / 36 Hz, ringing 2.7 s, cowhide's falloff.
MembraneBank defaultBank(bool farHead = true, double sr = SR)
{
    MembraneBank bank;
    bank.prepare(sr);
    bank.clear();
    bank.setFarHead(farHead);
    bank.tune(2400.0 / 36.0, 2.7, 0.9, 36.0);
    bank.setPitch(1.0);
    bank.strikeAt(0.15);
    return bank;
}

// Renders `n` samples of a bank, one-sample segments, a unit of force at the first sample: what
// each part of the segment carries out, sample by sample.
struct BankOut
{
    std::vector<double> nearHead, farHead, airDrive;
};
BankOut ring(MembraneBank& bank, int n, double force = 1.0, double damping = 1.0)
{
    BankOut out;
    Segment s;
    for (int i = 0; i < n; ++i)
    {
        s.length = 1;
        s.force[0] = i == 0 ? force : 0.0;
        s.damping[0] = damping;
        s.choke[0] = damping; // a hand over the whole head, no beater resting
        s.resting[0] = 0.0;
        s.forced = s.force[0] != 0.0;
        s.damped = damping != 1.0;
        bank.render<Build::BASELINE>(s);
        out.nearHead.push_back(s.nearHead[0]);
        out.farHead.push_back(s.farHead[0]);
        out.airDrive.push_back(s.airDrive[0]);
    }
    return out;
}

// The wide build of the bank, compiled for AVX2 as the engine's render loop is.
KORVEND_AVX2 void renderWide(MembraneBank& bank, Segment& s)
{
    bank.render<Build::AVX2>(s);
}

std::vector<float> asFloats(const std::vector<double>& x)
{
    return std::vector<float>(x.begin(), x.end());
}
} // namespace

TEST(Resonator, RingsAtItsFrequencyForItsRingTime)
{
    // An impulse rings as r^n sin((n + 1) w), r = exp(-6.91 / (T sr)): a unit swing at the
    // frequency asked for, falling 60 dB in the ring time.
    struct Case
    {
        double hz, ringSeconds, sr;
    };
    for (const Case c : {Case{110.0, 0.5, 48000.0}, Case{1500.0, 0.08, 44100.0}, Case{60.0, 2.0, 96000.0}})
    {
        const TwoPole p = TwoPole::ringing(c.hz, c.ringSeconds, c.sr);
        const double w = 2.0 * std::numbers::pi * c.hz / c.sr;
        const double r = std::exp(-6.91 / (c.ringSeconds * c.sr));
        double y1 = 0.0, y2 = 0.0;
        std::vector<float> y;
        const int n60 = static_cast<int>(c.ringSeconds * c.sr);
        for (int n = 0; n <= n60; ++n)
        {
            const double v = p.a1 * y1 - p.a2 * y2 + (n == 0 ? p.b : 0.0);
            y2 = y1;
            y1 = v;
            y.push_back(static_cast<float>(v));
            ASSERT_NEAR(v, std::pow(r, n) * std::sin((n + 1) * w), 1e-7) << c.hz << " at " << n;
        }
        // One ring time on, the swing is 60 dB (6.91 nepers, as voiced) down.
        EXPECT_NEAR(20.0 * std::log10(std::pow(r, n60)), -60.0, 0.05);
        EXPECT_NEAR(spectrum(y, c.sr, 1 << 18).peakHz(0.5 * c.hz, 2.0 * c.hz), c.hz, 0.002 * c.hz);
        // And what it rings at reads back from its coefficients.
        const Resonance back = Resonance::of(p.a1, p.a2, c.sr);
        EXPECT_NEAR(back.hz, c.hz, 1e-9 * c.hz);
        EXPECT_NEAR(back.ringSeconds, c.ringSeconds, 1e-9 * c.ringSeconds);
    }
    EXPECT_EQ(Resonance::of(0.0, 0.0, SR).hz, 0.0) << "a silent resonator rings at nothing";
}

TEST(MembraneBank, ModesSitAtTheirBesselRatiosLoweredByTheAir)
{
    // Mode i at j_i / j_01 of the fundamental, lowered by 0.12 / (1 + m + 2 (n - 1)) against the
    // fundamental's own 0.12. The fundamental rings its tuned time; every other mode shorter, by
    // at least what the skin alone takes (the ratio to the 0.9, less the fundamental's own
    // radiation), and by more the more it radiates. A single head's resonators ring at the
    // modes' tuning.
    MembraneBank bank = defaultBank(false);
    const double f01 = 2400.0 / 36.0;
    EXPECT_EQ(bank.ringTimes()[0], 2.7);
    for (int i = 0; i < MembraneBank::MODES; ++i)
    {
        const MembraneMode& row = MEMBRANE[i];
        const double ratio = row.j / 2.4048;
        const double load = (1.0 - 0.12 / (1.0 + row.m + 2.0 * (row.n - 1.0))) / 0.88;
        EXPECT_NEAR(bank.frequencies()[i], f01 * ratio * load, 1e-9 * f01) << i;
        if (i > 0)
        {
            EXPECT_LT(bank.ringTimes()[i], bank.ringTimes()[0]) << i;
            EXPECT_LE(bank.ringTimes()[i], 1.3 * 2.7 / std::pow(ratio, 0.9)) << i;
        }
        const Resonance near = bank.nearResonance(i);
        EXPECT_NEAR(near.hz, bank.frequencies()[i], 1e-6 * near.hz) << i;
        EXPECT_NEAR(near.ringSeconds, bank.ringTimes()[i], 1e-6 * near.ringSeconds) << i;
    }
    EXPECT_EQ(bank.highestHz(), bank.frequencies()[MembraneBank::MODES - 1]);
    EXPECT_EQ(bank.longestRing(), bank.ringTimes()[0]);
}

TEST(MembraneBank, TwoHeadsRingAsSplitPairsTheLowerOnTheTuning)
{
    // The far head a little sharper and, loaded by the near one, shorter. Coupled both ways, the
    // (0,1) pair rings at two frequencies: the lower where the mode is tuned, the upper a few
    // percent above; the struck head sounds both, and the one-way far head of old (which left
    // the near head ringing at its tuning alone) would show no second line in it.
    MembraneBank bank = defaultBank(true);
    for (int i = 0; i < MembraneBank::MODES; ++i)
    {
        const Resonance near = bank.nearResonance(i), far = bank.farResonance(i);
        EXPECT_NEAR(far.hz, 1.025 * bank.frequencies()[i], 1e-6 * far.hz) << i;
        EXPECT_NEAR(far.ringSeconds, 0.55 * near.ringSeconds, 1e-6 * near.ringSeconds) << i;
        // The near resonator is raised toward its twin by what the pair's coupling pulls down.
        EXPECT_GE(near.hz, bank.frequencies()[i] * (1.0 - 1e-9)) << i;
        EXPECT_LT(near.hz, far.hz) << i;
    }
    bank.strikeAt(0.0);
    const BankOut out = ring(bank, static_cast<int>(4.0 * SR));
    // The two heads as the mix hears them (the far one at a quarter), through a Hann window so
    // the lower line's skirt falls away from the upper one.
    std::vector<float> heard(out.nearHead.size());
    for (std::size_t i = 0; i < heard.size(); ++i)
        heard[i] = static_cast<float>((out.nearHead[i] + 0.25 * out.farHead[i]) *
                                      (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / heard.size())));
    const Spectrum s = spectrum(heard, SR, 1 << 19);
    const double f01 = 2400.0 / 36.0;
    const double lower = s.peakHz(0.97 * f01, 1.01 * f01), upper = s.peakHz(1.02 * f01, 1.08 * f01);
    std::printf("[ measure ] (0,1) pair of a 36-inch head: %.3f Hz and %.3f Hz (%+.2f %% and %+.2f %% of its tuning)\n",
                lower, upper, 100.0 * (lower / f01 - 1.0), 100.0 * (upper / f01 - 1.0));
    EXPECT_NEAR(lower, f01, 0.002 * f01);
    // The upper line is a line of its own, not the lower one's skirt: the spectrum dips between.
    double dip = 0.0;
    for (double f = lower; f < upper; f += s.binHz) dip = std::min(dip, s.bandDb(f, f + s.binHz) - s.bandDb(upper - 0.5 * s.binHz, upper + 0.5 * s.binHz));
    EXPECT_LT(dip, -10.0);
    EXPECT_GT(upper, 1.03 * f01);
    EXPECT_LT(upper, 1.07 * f01);
}

TEST(MembraneBank, StrikeGainsAreTheShapesWeightedByRadiation)
{
    // At the radius where a mode's shape peaks it is struck with its full radiation weight: 1 for
    // the axisymmetric modes, 0.55 for one nodal diameter and 0.3 for more, the higher ones up to
    // 1.5 times stronger with the square root of their ratio.
    MembraneBank bank = defaultBank();
    for (int i = 0; i < MembraneBank::MODES; ++i)
    {
        const MembraneMode& row = MEMBRANE[i];
        int best = 0;
        for (int q = 0; q <= 200; ++q)
            if (std::abs(besselJ(static_cast<int>(row.m), row.j * q / 200.0)) >
                std::abs(besselJ(static_cast<int>(row.m), row.j * best / 200.0)))
                best = q;
        ASSERT_LE(best / 200.0, 0.97);
        bank.strikeAt(best / 200.0);
        const double ratio = row.j / 2.4048;
        const double weight = row.m == 0 ? 1.0 : (row.m == 1 ? 0.55 : 0.3) * std::min(1.5, std::sqrt(ratio));
        EXPECT_NEAR(std::abs(bank.strikeGains()[i]), weight, 1e-12) << i;
    }
}

TEST(MembraneBank, GlideMovesEveryModeAndKeepsItsRing)
{
    for (double glide : {1.0, 1.1, 1.25})
    {
        MembraneBank bank = defaultBank(false);
        bank.setPitch(glide);
        for (int i = 0; i < MembraneBank::MODES; ++i)
        {
            const Resonance r = bank.nearResonance(i);
            EXPECT_NEAR(r.hz, glide * bank.frequencies()[i], 1e-6 * r.hz) << i;
            EXPECT_NEAR(r.ringSeconds, bank.ringTimes()[i], 1e-6 * r.ringSeconds) << i;
        }
    }
    // Past the usable band (0.45 of the rate) a mode falls silent rather than alias: a small head
    // at a low rate.
    MembraneBank low;
    low.prepare(4000.0);
    low.clear();
    low.tune(600.0, 0.5, 0.9, 4.0);
    low.setPitch(1.0);
    const double top = 0.45 * 4000.0;
    for (int i = 0; i < MembraneBank::MODES; ++i)
        if (low.frequencies()[i] > top) EXPECT_EQ(low.nearResonance(i).hz, 0.0) << i;
    EXPECT_GT(low.frequencies()[MembraneBank::MODES - 1], top) << "the case reaches past the band";
}

TEST(MembraneBank, NoResonatorRingsShorterThanTenMilliseconds)
{
    // A small hair-on head fully damped: its upper modes are tuned to ring under 10 ms; their
    // resonators, near and far, ring 10 ms.
    MembraneBank bank;
    bank.prepare(SR);
    bank.clear();
    bank.setFarHead(true);
    bank.tune(2400.0 / 12.0 * 0.9, (0.5 + 2.2 * std::pow(12.0 / 36.0, 0.8)) * 0.45 * 0.15, 1.4, 12.0);
    bank.setPitch(1.0);
    const int last = MembraneBank::MODES - 1;
    ASSERT_LT(bank.ringTimes()[last], 0.01);
    EXPECT_NEAR(bank.nearResonance(last).ringSeconds, 0.01, 1e-9);
    EXPECT_NEAR(bank.farResonance(last).ringSeconds, 0.01, 1e-9);
    EXPECT_EQ(bank.longestRing(), std::max(0.01, bank.ringTimes()[0]));
}

TEST(MembraneBank, OnlyATwoHeadedDrumDrivesItsFarHead)
{
    MembraneBank one = defaultBank(false), two = defaultBank(true);
    const BankOut a = ring(one, 2000), b = ring(two, 2000);
    for (double v : a.farHead) ASSERT_EQ(v, 0.0);
    double far = 0.0;
    for (double v : b.farHead) far = std::max(far, std::abs(v));
    EXPECT_GT(far, 0.0);
    // The far head answers through the air: the near head rings otherwise with it.
    EXPECT_NE(a.nearHead, b.nearHead);
    EXPECT_NE(a.airDrive, b.airDrive);
}

TEST(MembraneBank, AirDriveIsTheSumOfTheAxisymmetricModes)
{
    // Struck at the centre only the axisymmetric modes sound (every other has a nodal diameter
    // there): the near head is then exactly what pumps the air.
    MembraneBank bank = defaultBank();
    bank.strikeAt(0.0);
    const BankOut out = ring(bank, 3000);
    double largest = 0.0;
    for (std::size_t k = 0; k < out.nearHead.size(); ++k)
    {
        EXPECT_NEAR(out.airDrive[k], out.nearHead[k], 1e-12) << k;
        largest = std::max(largest, std::abs(out.airDrive[k]));
    }
    EXPECT_GT(largest, 0.1);
    // Off centre the others sound too, and the air hears only its share.
    bank.clear();
    bank.setFarHead(true);
    bank.tune(2400.0 / 36.0, 2.7, 0.9, 36.0);
    bank.setPitch(1.0);
    bank.strikeAt(0.5);
    const BankOut off = ring(bank, 3000);
    double differ = 0.0;
    for (std::size_t k = 0; k < off.nearHead.size(); ++k)
        differ = std::max(differ, std::abs(off.airDrive[k] - off.nearHead[k]));
    EXPECT_GT(differ, 0.01);
}

TEST(MembraneBank, EnergyFollowersSitOnEachModesSwing)
{
    // One mode alone, struck with a unit impulse at its shape's peak (on a single head, so no
    // twin beats with it): it swings as g r^n sin((n + 1) w), g its gain. Its follower holds each
    // peak and releases with 69 ms between them, so it stays between the swing's envelope one
    // period back, released over that period, and the envelope itself.
    MembraneBank bank = defaultBank(false);
    bank.strikeAt(0.0);
    const double g = bank.strikeGains()[0];
    const double r = std::exp(-6.91 / (bank.ringTimes()[0] * SR));
    const double period = SR / bank.frequencies()[0];
    const double release = std::pow(0.9997, period);
    ring(bank, 2400);
    for (int n = 2400; n < 48000; n += 2400)
    {
        const double envelope = g * std::pow(r, n - 1);
        const double follower = bank.energies()[0];
        EXPECT_LE(follower, envelope * std::pow(r, -period) * 1.0001) << n;
        EXPECT_GE(follower, envelope * release * 0.999) << n;
        ring(bank, 2400, 0.0);
    }
}

TEST(MembraneBank, DampingDrainsTheHeadAndClearRecovers)
{
    // A damping factor d per sample takes d from both held samples each sample, which moves every
    // pole from p to d p: n samples on, the head (and the far head) is exactly d^n of what it
    // would be free.
    MembraneBank free = defaultBank(), damped = defaultBank();
    const BankOut a = ring(free, 4800), b = ring(damped, 4800, 1.0, 0.999);
    for (int n = 0; n < 4800; n += 7)
    {
        ASSERT_NEAR(b.nearHead[n], std::pow(0.999, n) * a.nearHead[n], 1e-9 * std::abs(a.nearHead[0])) << n;
        ASSERT_NEAR(b.airDrive[n], std::pow(0.999, n) * a.airDrive[n], 1e-9 * std::abs(a.airDrive[0])) << n;
    }

    // A force that is not a number poisons every mode; a new drum starts clean.
    MembraneBank bank = defaultBank();
    EXPECT_TRUE(std::isnan(ring(bank, 4, NaN).nearHead[3]));
    bank.clear();
    bank.setFarHead(true);
    bank.tune(2400.0 / 36.0, 2.7, 0.9, 36.0);
    bank.setPitch(1.0);
    bank.strikeAt(0.15);
    MembraneBank fresh = defaultBank();
    EXPECT_EQ(ring(bank, 100).nearHead, ring(fresh, 100).nearHead);
}

TEST(MembraneBank, WideAndBaselineBuildsRenderTheSameSegments)
{
    // A segment of 32 samples on the wide build against 32 one-sample segments on the baseline
    // build, forced, damped (a choke, and a beater resting every other sample), both and
    // neither: bit for bit, the side microphone's sum too.
    if (!cpuHasAvx2()) GTEST_FAIL() << "no AVX2 on this processor: the wide build cannot run";
    for (bool forced : {false, true})
        for (bool damped : {false, true})
        {
            MembraneBank wide = defaultBank(), narrow = defaultBank();
            ring(wide, 5);
            ring(narrow, 5);
            wide.restBeaterAt(0.3);
            narrow.restBeaterAt(0.3);
            Segment s;
            s.length = SEGMENT_MAX;
            for (int k = 0; k < SEGMENT_MAX; ++k)
            {
                s.force[k] = forced ? 0.01 * (k + 1) : 0.0;
                s.damping[k] = damped ? 0.999 : 1.0;
                s.choke[k] = s.damping[k];
                s.resting[k] = damped ? static_cast<double>(k % 2) : 0.0;
            }
            s.forced = forced;
            s.damped = damped;
            Segment one = s;
            renderWide(wide, s);
            for (int k = 0; k < SEGMENT_MAX; ++k)
            {
                one.length = 1;
                one.force[0] = s.force[k];
                one.damping[0] = s.damping[k];
                one.choke[0] = s.choke[k];
                one.resting[0] = s.resting[k];
                one.forced = one.force[0] != 0.0;
                one.damped = one.damping[0] != 1.0;
                narrow.render<Build::BASELINE>(one);
                EXPECT_EQ(one.nearHead[0], s.nearHead[k]) << k;
                EXPECT_EQ(one.farHead[0], s.farHead[k]) << k;
                EXPECT_EQ(one.airDrive[0], s.airDrive[k]) << k;
                EXPECT_EQ(one.nearSide[0], s.nearSide[k]) << k;
            }
            EXPECT_TRUE(same(wide.energies(), narrow.energies()));
        }
}
