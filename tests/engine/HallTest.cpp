// The stone hall's impulse response, measured as a hall is measured (Reverberation.h): an
// exponential decay in every octave, highs dying sooner, the mid band ringing for the room's
// length, early reflections, a tail that fades out instead of stopping, two decorrelated ears,
// the same hall at every rate, and a response that is always the same.

#include "Reverberation.h"
#include "StoneHall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

namespace
{
using korvend::StoneHall;
using namespace korvend::test;

// Each hall is made and measured once for the whole binary.
const StoneHall& hallOf(double seconds, double rate)
{
    static std::map<std::pair<double, double>, StoneHall> made;
    auto it = made.find({seconds, rate});
    if (it == made.end()) it = made.emplace(std::make_pair(seconds, rate), StoneHall(seconds, rate)).first;
    return it->second;
}

const std::vector<Decay>& decaysOf(double seconds, double rate)
{
    static std::map<std::pair<double, double>, std::vector<Decay>> measured;
    auto it = measured.find({seconds, rate});
    if (it == measured.end())
    {
        const auto& h = hallOf(seconds, rate);
        it = measured
                 .emplace(std::make_pair(seconds, rate),
                          octaveDecays(h.leftSamples(), h.rightSamples(), h.length(), rate, hallOctaves()))
                 .first;
    }
    return it->second;
}

std::vector<float> channel(const StoneHall& h, int ch)
{
    const float* x = ch == 0 ? h.leftSamples() : h.rightSamples();
    return {x, x + h.length()};
}

constexpr double ROOMS[] = {1.0, 2.6, 5.0};

} // namespace

TEST(Hall, DecaysExponentiallyInEveryOctaveWithTheHighsDyingSooner)
{
    for (double seconds : ROOMS)
    {
        const auto& d = decaysOf(seconds, 48000.0);
        const auto at = [&d](double hz)
        {
            for (const auto& b : d)
                if (b.hz == hz) return b;
            return Decay{};
        };
        for (const auto& b : d)
        {
            // One slope from the first dB to the last: a power-law decay starts slow and ends in
            // a plunge, and its early decay is half as long again as its T30.
            EXPECT_NEAR(b.edt / b.t30, 1.0, 0.25) << seconds << " s, " << b.hz << " Hz: EDT " << b.edt << ", T30 "
                                                 << b.t30;
        }
        // The room's length is the ring time of the mid band.
        EXPECT_NEAR(0.5 * (at(500).t30 + at(1000).t30), seconds, 0.1 * seconds) << seconds << " s";
        // Stone and air take the highs first: every octave above 1 kHz dies sooner than the one
        // below, and 8 kHz in well under three quarters of the time of 250 Hz.
        for (double hz : {2000.0, 4000.0, 8000.0})
            EXPECT_LT(at(hz).t30, at(hz / 2).t30) << seconds << " s, " << hz << " Hz";
        EXPECT_LE(at(8000).t30, 0.7 * at(250).t30) << seconds << " s";
    }
}

TEST(Hall, EarlyReflectionsStandOutOfTheFirstEightyMilliseconds)
{
    // Floor, walls and vault: single taps that stand many times above the dense field around
    // them, all within 10 to 80 ms, none later, and at each ear at times of its own.
    struct Case
    {
        double seconds, rate;
    };
    const Case cases[] = {{1.0, 48000}, {2.6, 48000}, {5.0, 48000}, {2.6, 96000}, {2.6, 44100}};
    for (const auto& c : cases)
    {
        const auto& h = hallOf(c.seconds, c.rate);
        std::vector<double> ears[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            ears[ch] = standingPeaks(channel(h, ch).data(), h.length(), c.rate, 8.0);
            int early = 0;
            for (double t : ears[ch])
            {
                EXPECT_GE(t, 0.01) << c.seconds << " s at " << c.rate << " Hz, channel " << ch;
                EXPECT_LE(t, 0.08) << c.seconds << " s at " << c.rate << " Hz, channel " << ch;
                early += t >= 0.01 && t <= 0.08;
            }
            EXPECT_GE(early, 2) << c.seconds << " s at " << c.rate << " Hz, channel " << ch;
        }
        // The ears hear the walls at different times: some reflection at one ear has none
        // within 0.2 ms at the other.
        int unpaired = 0;
        for (double t : ears[0])
        {
            bool paired = false;
            for (double u : ears[1]) paired = paired || std::abs(t - u) < 0.0002;
            unpaired += !paired;
        }
        EXPECT_GE(unpaired, 1) << c.seconds << " s at " << c.rate << " Hz";
    }
}

TEST(Hall, TheTailFadesOutAlongItsDecayAndThenEnds)
{
    // The level in 10 ms windows: from 50 to 80 dB down it falls at the rate it fell from 20 to
    // 50 dB down (a power-law decay plunges there, several times as fast); below 85 dB it ends;
    // and it ends soon after 80 dB, no more than a quarter of it below that, since every sample of
    // the response costs convolution.
    for (double seconds : ROOMS)
    {
        const auto& h = hallOf(seconds, 48000.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = channel(h, ch);
            const auto level = envelopeDb(x, 48000.0, 0.01);
            const double top = *std::max_element(level.begin(), level.end());
            const double middle = envelopeRing(level, 0.01, 20.0, 50.0);
            const double late = envelopeRing(level, 0.01, 50.0, 80.0);
            EXPECT_NEAR(late / middle, 1.0, 0.15) << seconds << " s, channel " << ch << ": " << middle << " s then "
                                                  << late << " s";
            EXPECT_LT(level.back(), top - 85.0) << seconds << " s, channel " << ch;
            std::size_t below80 = 0;
            while (below80 < level.size() && level[below80] > top - 80.0) ++below80;
            EXPECT_GT(static_cast<double>(below80), 0.75 * static_cast<double>(level.size()))
                << seconds << " s, channel " << ch;
        }
    }
}

TEST(Hall, TheEarsAreDecorrelated)
{
    // The interaural cross-correlation (largest within +-1 ms): the diffuse field is independent at
    // each ear, and the reflections, at their own times at each ear, correlate only a little.
    for (double seconds : {0.4, 1.0, 2.6, 5.0})
    {
        const auto& h = hallOf(seconds, 48000.0);
        const int n = h.length(), early = static_cast<int>(0.08 * 48000.0);
        const float* l = h.leftSamples();
        const float* r = h.rightSamples();
        EXPECT_LT(interauralCorrelation(l, r, 0, n, 48000.0), 0.2) << seconds << " s";
        EXPECT_LT(interauralCorrelation(l, r, 0, early, 48000.0), 0.35) << seconds << " s";
        EXPECT_LT(interauralCorrelation(l, r, early, n, 48000.0), 0.15) << seconds << " s";
    }
}

TEST(Hall, EveryRateHearsTheSameHall)
{
    // Against 48 kHz, at 44.1, 96 and 192 kHz: T30 by octave and, from 1 kHz up, EDT (below, one
    // response's early decay scatters too much from one noise to the next to compare), the
    // strongest reflection at each ear and the length in seconds. The noise is other noise at
    // each rate, so decay times agree within what it allows: a few per cent. The level at every
    // rate is held by the room's own test of band energies.
    const auto& reference = decaysOf(2.6, 48000.0);
    const auto strongest = [](const StoneHall& h, int ch, double rate)
    {
        const float* x = ch == 0 ? h.leftSamples() : h.rightSamples();
        int at = 0;
        for (int i = 0; i < h.length(); ++i)
            if (std::abs(x[i]) > std::abs(x[at])) at = i;
        return at / rate;
    };
    for (double rate : {44100.0, 96000.0, 192000.0})
    {
        const auto& d = decaysOf(2.6, rate);
        for (std::size_t b = 0; b < d.size(); ++b)
        {
            EXPECT_NEAR(d[b].t30, reference[b].t30, 0.06 * reference[b].t30) << rate << " Hz, " << d[b].hz << " Hz";
            if (d[b].hz >= 1000)
                EXPECT_NEAR(d[b].edt, reference[b].edt, 0.08 * reference[b].edt) << rate << " Hz, " << d[b].hz << " Hz";
        }
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(strongest(hallOf(2.6, rate), ch, rate), strongest(hallOf(2.6, 48000.0), ch, 48000.0), 1e-4)
                << rate << " Hz, channel " << ch;
        EXPECT_NEAR(hallOf(2.6, rate).length() / rate, hallOf(2.6, 48000.0).length() / 48000.0, 1.0 / 44100.0);
    }
}

TEST(Hall, TheSameCallGivesTheSameHallAndRangesAreKept)
{
    struct Case
    {
        double seconds, rate;
        double heard; // the room length the hall is made for
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {2.6, 48000, 2.6}, {0.4, 44100, 0.4}, {5.0, 96000, 5.0}, {0.1, 48000, 0.4}, {-3.0, 48000, 0.4},
        {9.0, 48000, 5.0}, {nan, 48000, 2.6},
    };
    for (const auto& c : cases)
    {
        const StoneHall a(c.seconds, c.rate), b(c.seconds, c.rate), heard(c.heard, c.rate);
        ASSERT_EQ(a.length(), StoneHall::lengthFor(c.seconds, c.rate));
        ASSERT_EQ(a.length(), heard.length()) << c.seconds;
        const auto bytes = sizeof(float) * static_cast<std::size_t>(a.length());
        EXPECT_EQ(std::memcmp(a.leftSamples(), b.leftSamples(), bytes), 0) << c.seconds;
        EXPECT_EQ(std::memcmp(a.rightSamples(), b.rightSamples(), bytes), 0) << c.seconds;
        EXPECT_EQ(std::memcmp(a.leftSamples(), heard.leftSamples(), bytes), 0) << c.seconds;
        // Nothing before the first reflection: the dry path carries the direct sound.
        EXPECT_EQ(a.leftSamples()[0], 0.0f);
        EXPECT_EQ(a.rightSamples()[0], 0.0f);
        EXPECT_NE(std::memcmp(a.leftSamples(), a.rightSamples(), bytes), 0);
    }
    // A rate no audio runs at has no hall rather than one of millions of samples or none at all.
    for (double rate : {0.0, -48000.0, 999.0, 1e7, nan, std::numeric_limits<double>::infinity()})
    {
        EXPECT_EQ(StoneHall::lengthFor(2.6, rate), 0) << rate;
        EXPECT_EQ(StoneHall(2.6, rate).length(), 0) << rate;
    }
    // A rate so low that the upper octaves are out of reach still makes the hall of the rest.
    const StoneHall low(1.0, 8000.0);
    ASSERT_EQ(low.length(), StoneHall::lengthFor(1.0, 8000.0));
    for (int i = 0; i < low.length(); ++i) ASSERT_TRUE(std::isfinite(low.leftSamples()[i])) << i;
}
