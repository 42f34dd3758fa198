// The drum's body on its own: the clatter of hoop and tacks, the shell and the air cavity inside,
// each against the closed form of its resonances.

#include "Acoustics.h"
#include "AirCavity.h"
#include "Clatter.h"
#include "Shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{
constexpr double SR = 48000.0;

// `n` samples of a knocked part (clatter or shell): what it sounds, its knock on the first.
template <typename Part> std::vector<float> ring(Part& part, int n)
{
    std::vector<float> y;
    typename Part::Run run(part);
    for (int i = 0; i < n; ++i) y.push_back(static_cast<float>(run.step(i == 0)));
    run.finish();
    return y;
}
} // namespace

TEST(Clatter, EachDrumsHardwareIsTunedALittleOff)
{
    // Each resonance within 10 % of its nominal frequency and 30 % of the hardware's ring time,
    // drawn anew from the generator: another state, another tuning; the same state, the same.
    const double nominal[] = {1800, 2300, 2900, 3500, 4200, 5100, 6000, 7200};
    Xorshift32 random(1234);
    Clatter a, b, c;
    for (Clatter* k : {&a, &b, &c})
    {
        k->prepare(SR);
        k->clear();
    }
    Xorshift32 copy = random;
    a.tune(random, 0.06);
    b.tune(random, 0.06);
    c.tune(copy, 0.06);
    int differ = 0;
    for (int k = 0; k < Clatter::RESONATORS; ++k)
    {
        EXPECT_NEAR(a.resonance(k).hz / nominal[k], 1.0, 0.1 + 1e-9) << k;
        EXPECT_NEAR(a.resonance(k).ringSeconds / 0.06, 1.0, 0.3 + 1e-9) << k;
        EXPECT_EQ(a.resonance(k).hz, c.resonance(k).hz) << k;
        differ += a.resonance(k).hz != b.resonance(k).hz;
    }
    EXPECT_EQ(differ, Clatter::RESONATORS);
}

TEST(Clatter, AKnockRingsItsResonance)
{
    // A knock on one resonator rings it alone, at its frequency, for its ring time; the knock is
    // heard once.
    Xorshift32 random(99);
    Clatter clatter;
    clatter.prepare(SR);
    clatter.clear();
    clatter.tune(random, 0.06);
    for (int k : {0, 5, 13})
    {
        const Resonance r = clatter.resonance(k & 7);
        Clatter part = clatter;
        part.knock(k, 1.0);
        const std::vector<float> y = ring(part, 9600);
        EXPECT_NEAR(spectrum(y, SR, 1 << 16).peakHz(1000.0, 9000.0), r.hz, 0.002 * r.hz) << k;
        EXPECT_NEAR(ringTime(y, SR, 5.0, 35.0, 0.002), r.ringSeconds, 0.1 * r.ringSeconds) << k;
        const std::vector<float> more = ring(part, 1);
        EXPECT_LT(std::abs(more[0]), std::abs(y[0]) * 1e-3) << "the knock is spent";
    }
}

TEST(Shell, ResonancesScaleWithTheSize)
{
    // The body's resonances are those of a 36-inch drum: sqrt(36 / size) of them at another size;
    // resonance k rings shellT / (1 + 0.3 k), and nothing above 0.45 of the rate.
    for (double size : {36.0, 16.0, 72.0})
        for (const Body& body : BODIES)
        {
            Shell shell;
            shell.prepare(SR);
            shell.newDrum(body, size);
            for (int k = 0; k < Shell::RESONANCES; ++k)
            {
                const double f = std::min(body.shell[k] * std::sqrt(36.0 / size), 0.45 * SR);
                EXPECT_NEAR(shell.resonance(k).hz, f, 1e-6 * f) << body.key << " " << k;
                EXPECT_NEAR(shell.resonance(k).ringSeconds, body.shellT / (1.0 + 0.3 * k), 1e-6) << body.key;
            }
        }
}

TEST(Shell, AKickRingsOnceAndOutlivesANewDrum)
{
    Shell shell;
    shell.prepare(SR);
    shell.newDrum(BODIES[0], 36.0);
    shell.kick(1.0);
    const std::vector<float> y = ring(shell, 4800);
    EXPECT_GT(std::abs(y[0]), 0.0);
    EXPECT_NEAR(spectrum(y, SR, 1 << 16).peakHz(200.0, 600.0), 380.0, 1.0) << "the lowest resonance";

    // A kick not yet heard when the drum changes is heard on the new shell; one that is not a
    // number is dropped.
    Shell next;
    next.prepare(SR);
    next.newDrum(BODIES[0], 36.0);
    next.kick(1.0);
    next.newDrum(BODIES[1], 22.0);
    EXPECT_GT(std::abs(ring(next, 1)[0]), 0.0);
    next.kick(NaN);
    next.newDrum(BODIES[1], 22.0);
    for (float v : ring(next, 480)) ASSERT_EQ(v, 0.0f);
}

TEST(AirCavity, TunedBelowTheFundamentalByTheShellsDepth)
{
    // 0.55 of the fundamental in a shell as deep as it is wide, up to 0.8 in a shallow one; ringing
    // 0.6 s + 1.6 s x depth x the skin's scale, less the resting hand, and less the 60 % the heads
    // it moves take off.
    struct Case
    {
        double f01, depth, skinT, handDamp;
    };
    for (const Case c : {Case{2400.0 / 36.0, 1.0, 1.0, 1.0 - 0.85 * 0.15}, Case{100.0, 0.7, 0.7, 1.0},
                         Case{150.0, 0.14, 1.35, 0.5}})
    {
        AirCavity air;
        air.prepare(SR);
        air.clear();
        air.tune(c.f01, c.depth, c.skinT, c.handDamp, true);
        const double hz = c.f01 * (0.55 + 0.25 * (1.0 - c.depth));
        const double T = (0.6 + 1.6 * c.depth * c.skinT) * c.handDamp * 0.4;
        EXPECT_NEAR(air.resonance().hz, hz, 1e-9 * hz);
        EXPECT_NEAR(air.ringSeconds(), T, 1e-9 * T);
        EXPECT_NEAR(air.resonance().ringSeconds, T, 1e-9 * T);
    }
}

TEST(AirCavity, PumpedItRingsDampedItDies)
{
    // A push of the air (the volume-changing modes) rings the cavity at its tuning for its ring
    // time; a damping factor d per sample takes it from r to r d (products, not held samples).
    auto play = [](double damping)
    {
        AirCavity air;
        air.prepare(SR);
        air.clear();
        air.tune(100.0, 1.0, 1.0, 0.5, true);
        std::vector<float> y;
        double last = 0.0;
        AirCavity::Run run(air);
        for (int i = 0; i < 48000; ++i)
        {
            last = run.step(i == 0 ? 1.0 : 0.0, damping);
            y.push_back(static_cast<float>(last));
        }
        run.finish();
        EXPECT_EQ(air.swing(), last);
        return y;
    };
    const std::vector<float> free = play(1.0);
    EXPECT_NEAR(spectrum(free, SR, 1 << 18).peakHz(50.0, 100.0), 0.55 * 100.0 * 1.0, 0.1);
    EXPECT_NEAR(ringTime(free, SR, 5.0, 35.0, 0.02), 2.2 * 0.5 * 0.4, 0.03 * 0.44);
    const double d = 0.9999;
    const double expected = 1.0 / (1.0 / 0.44 + (-20.0 * std::log10(d) * SR) / 60.0);
    EXPECT_NEAR(ringTime(play(d), SR, 5.0, 35.0, 0.02), expected, 0.03 * expected);
}

TEST(AirCavity, AnOpenFrameHasNoAirToPump)
{
    // Tuned the same, but with no second head to close the shell: the head's volume changes push
    // the air out of the back, and nothing rings.
    AirCavity air;
    air.prepare(SR);
    air.clear();
    air.tune(100.0, 0.14, 1.0, 1.0, false);
    AirCavity::Run run(air);
    double largest = 0.0;
    for (int i = 0; i < 4800; ++i) largest = std::max(largest, std::abs(run.step(i < 100 ? 1.0 : 0.0, 1.0)));
    run.finish();
    EXPECT_EQ(largest, 0.0);
}
