// The drum as it sounds: rendered pitch against the tuned modes, ring time against the ring time
// the head is tuned to, the air boom's frequency and how it follows the tuning, the treble lift's
// response, the balance of boom, head, upper band and click, the modes' energy followers, the snare
// rattle, the hand's damping and the reported ring. Everything is measured on rendered samples.

#include "Acoustics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

using namespace korvend;
using namespace korvend::test;

namespace
{
// The frequency a membrane mode is tuned to, from the head's size, tension and the mode's Bessel
// zero, lowered by the air load (the lower modes most).
double modeHz(const MembraneMode& row, double size, double semitones, bool hair = false)
{
    const double f01 = 2400.0 / size * std::pow(2.0, semitones / 12.0) * (hair ? 0.9 : 1.0);
    const double load = 1.0 - 0.12 / (1.0 + row.m + 2.0 * (row.n - 1.0));
    return f01 * row.j / 2.4048 * load / 0.88;
}

// The fundamental's ring time (s, to -60 dB): a head of the size and skin given, less the hand.
double fundamentalT60(double size, double skinT, double damp)
{
    return (0.5 + 2.2 * std::pow(size / 36.0, 0.8)) * skinT * (1.0 - 0.85 * std::min(1.0, damp));
}

// A stroke on a drum with the hand off the head and no glide, so the modes ring at their tuning:
// the mono sum.
std::vector<float> still(const Config& cfg, double seconds, double vel = 0.8, double tension = 0.0,
                         double sr = 48000.0)
{
    Engine e(sr);
    e.configure(cfg);
    e.setParam("damp", 0.0);
    e.setParam("glide", 0.0);
    e.setParam("tension", tension);
    e.setParam("master", 0.1);
    e.trigger("hit", vel, NaN);
    return renderMid(e, static_cast<int>(seconds * sr));
}
} // namespace

TEST(Acoustic, RenderedPitchIsTheTunedModes)
{
    struct Case
    {
        Config cfg;
        double tension;
    };
    const Case cases[] = {
        {drum("frame", "goat", "felt", 26.0), 0.0},
        {drum("frame", "calf", "stick", 16.0), 3.0},
        {drum("frame", "hair", "hand", 20.0), -2.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cfg.skin);
        const std::vector<float> x = still(c.cfg, 2.0, 0.8, c.tension);
        const Spectrum s = spectrum(x, 48000.0, 1 << 18);
        // The axisymmetric modes (the fundamental and its rings), which a stroke near the centre
        // excites most, each the strongest line near its tuning.
        for (int i = 0; i < 12; ++i)
        {
            if (MEMBRANE[i].m != 0) continue;
            const double f = modeHz(MEMBRANE[i], c.cfg.size, c.tension, c.cfg.skin == "hair");
            EXPECT_NEAR(s.peakHz(0.97 * f, 1.03 * f), f, 0.005 * f) << "mode " << i; // 9 cents
        }
    }
}

TEST(Acoustic, FundamentalRingsForItsRingTime)
{
    struct Case
    {
        Config cfg;
        double skinT;
    };
    const Case cases[] = {
        {drum("frame", "goat", "felt", 26.0), 0.7},
        {drum("frame", "synthetic", "felt", 40.0), 1.35},
        {drum("frame", "cowhide", "hand", 18.0), 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cfg.skin);
        const double T = fundamentalT60(c.cfg.size, c.skinT, 0.0);
        const std::vector<float> x = still(c.cfg, 1.2 * T);
        const double f = modeHz(MEMBRANE[0], c.cfg.size, 0.0);
        const double measured = ringTime(bandPass(x, 48000.0, 0.92 * f, 1.08 * f), 48000.0, 5.0, 35.0, 0.02);
        EXPECT_NEAR(measured, T, 0.05 * T);
    }
}

TEST(Acoustic, BoomSitsBelowTheFundamentalAndFollowsTheTuning)
{
    // The air inside a full-depth great drum resonates at 0.55 of the fundamental, 0.63 in a war
    // drum's shallower shell; tension and bend move it with the head.
    struct Case
    {
        const char* body;
        double depth, tension, bend;
    };
    const Case cases[] = {{"great", 1.0, 0.0, 0.0}, {"great", 1.0, 2.0, -1.0}, {"war", 0.7, -3.0, 2.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        Engine e(48000.0);
        e.configure(drum(c.body, "cowhide", "felt", 36.0));
        e.setParam("damp", 0.0);
        e.setParam("glide", 0.0);
        e.setParam("headLevel", 0.0);
        e.setParam("shellLevel", 0.0);
        e.setParam("tension", c.tension);
        e.setParam("bend", c.bend);
        e.trigger("hit", 0.8, NaN);
        const std::vector<float> x = renderLeft(e, 4 * 48000);
        const double f01 = 2400.0 / 36.0 * std::pow(2.0, (c.tension + c.bend) / 12.0);
        const double fAir = f01 * (0.55 + 0.25 * (1.0 - c.depth));
        const Spectrum s = spectrum(x, 48000.0, 1 << 19);
        EXPECT_NEAR(s.peakHz(0.8 * fAir, 1.2 * fAir), fAir, 0.005 * fAir);
    }
}

TEST(Acoustic, BoomIsTunedTheSameWhicheverComesFirst)
{
    // A session restores the tension before or after the drum: the same sound either way.
    for (const Config& cfg : {drum("great", "cowhide", "stick", 24.0), drum("war", "goat", "felt", 30.0)})
    {
        Engine a(48000.0);
        a.configure(cfg);
        a.setParam("tension", 2.0);
        Engine b(48000.0);
        b.setParam("tension", 2.0);
        b.configure(cfg);
        a.trigger("hit", 0.9, NaN);
        b.trigger("hit", 0.9, NaN);
        const Stereo sa = render(a, 48000);
        const Stereo sb = render(b, 48000);
        EXPECT_EQ(sa.left, sb.left);
        EXPECT_EQ(sa.right, sb.right);
    }
}

TEST(Acoustic, TrebleLiftMatchesTheFirstDifference)
{
    // The same stroke with and without the lift: the ratio of the spectra is the lift's response
    // |1 + a (1 - e^-jw)| with w one 48 kHz sample period at f, at every rate.
    for (double sr : {48000.0, 96000.0})
    {
        SCOPED_TRACE(sr);
        auto play = [sr](double air)
        {
            Engine e(sr);
            e.configure(drum("war", "goat", "rawhide", 22.0));
            e.setParam("air", air);
            // Quiet enough that the soft clip's products of the ringing band stay far below the
            // click at 12 kHz.
            e.setParam("master", 0.002);
            e.trigger("rim", 0.9, NaN);
            return renderMid(e, static_cast<int>(0.5 * sr));
        };
        const Spectrum flat = spectrum(play(0.0), sr);
        const Spectrum lifted = spectrum(play(0.6), sr);
        const double a = 0.6 * 1.5;
        for (double f : {500.0, 2000.0, 6000.0, 12000.0})
        {
            const double w = 2.0 * std::numbers::pi * f / 48000.0;
            const double expected = 10.0 * std::log10(1.0 + 2.0 * a * (1.0 + a) * (1.0 - std::cos(w)));
            EXPECT_NEAR(lifted.bandDb(0.95 * f, 1.05 * f) - flat.bandDb(0.95 * f, 1.05 * f), expected, 0.3)
                << f;
        }
    }
}

TEST(Acoustic, SpectralBalanceOfTheVoicedDrums)
{
    // Level of each octave band against the loudest, as the drums are voiced: the boom against
    // the head, the far head's share of the fundamental, the upper band and the click. A part that
    // is lost, misfiltered or ten times too loud moves its bands well beyond the tolerance. (The
    // boom sits below the fundamental of an enclosed drum and is gone from the open frames; the
    // fundamental shares its swing with the far head.)
    struct Case
    {
        const char* name;
        Config cfg;
        const char* stroke;
        double boomLevel;
        double expected[11]; // dB re the loudest band: octaves from 11 Hz to 11.3 kHz, then above
    };
    const Case cases[] = {
        {"great drum, stick",
         drum("great", "cowhide", "stick", 36.0),
         "hit",
         0.9,
         {-20.3, -7.6, 0.0, -5.6, -7.7, -8.9, -17.7, -27.0, -35.7, -46.7, -87.3}},
        {"great drum, no boom",
         drum("great", "cowhide", "felt", 36.0),
         "hit",
         0.0,
         {-27.4, -23.0, 0.0, -8.0, -13.1, -18.5, -39.8, -84.0, -100.9, -110.3, -109.5}},
        {"72-inch great drum",
         drum("great", "synthetic", "felt", 72.0),
         "hit",
         0.9,
         {-9.6, 0.0, -6.2, -9.8, -14.4, -30.1, -50.3, -81.1, -84.3, -87.0, -88.3}},
        {"war drum, rim",
         drum("war", "goat", "rawhide", 22.0),
         "rim",
         0.9,
         {-33.1, -29.7, -26.3, -19.3, -14.3, -11.3, 0.0, -4.1, -9.5, -18.5, -46.3}},
        {"frame drum, felt rim",
         drum("frame", "goat", "felt", 18.0),
         "rim",
         0.9,
         {-32.0, -28.9, -26.2, -19.6, -15.7, -16.0, 0.0, -12.6, -29.9, -27.7, -55.5}},
        {"frame drum, stick",
         drum("frame", "calf", "stick", 18.0),
         "edge",
         0.9,
         {-45.0, -42.9, -45.5, -8.9, -4.9, -3.3, 0.0, -7.1, -14.8, -25.0, -69.7}},
    };
    constexpr double EDGES[] = {11.0,  22.1,   44.2,   88.4,   176.8,   353.6,
                                707.1, 1414.2, 2828.4, 5656.9, 11313.7, 24000.0};
    for (const Case& c : cases)
    {
        Engine e(48000.0);
        e.configure(c.cfg);
        e.setParam("damp", 0.0);
        e.setParam("boomLevel", c.boomLevel);
        // Quiet enough that neither the limiter nor the soft clip touches the largest drum.
        e.setParam("master", 0.02);
        e.trigger(c.stroke, 0.9, NaN);
        // The mono sum: the drum as the mid microphone hears it.
        const Spectrum s = spectrum(renderMid(e, 3 * 48000), 48000.0);
        double band[11];
        double top = -1e9;
        for (int b = 0; b < 11; ++b) top = std::max(top, band[b] = s.bandDb(EDGES[b], EDGES[b + 1]));
        SCOPED_TRACE(c.name);
        for (int b = 0; b < 11; ++b)
            if (c.expected[b] > -60.0) EXPECT_NEAR(band[b] - top, c.expected[b], 1.5) << "band " << b;
    }
}

TEST(Acoustic, EnergyFollowersFollowTheModesDown)
{
    // A mode rings down by its own ring time (here far slower than its follower's 69 ms release):
    // one second on, the fundamental's follower has come down with it. (How closely a follower
    // sits on its mode's swing is held by the membrane bank's own test.)
    Engine e(48000.0);
    e.configure(drum("frame", "goat", "felt", 26.0));
    e.setParam("damp", 0.0);
    e.setParam("glide", 0.0);
    e.trigger("hit", 0.8, NaN);
    render(e, 9600);
    const double before = e.view().modeEnergies()[0];
    ASSERT_GT(before, 0.0);
    render(e, 48000);
    const double T = fundamentalT60(26.0, 0.7, 0.0);
    const double expected = before * std::pow(10.0, -3.0 / T); // 60 dB per T, over one second
    EXPECT_NEAR(20.0 * std::log10(e.view().modeEnergies()[0] / expected), 0.0, 1.5);
}

TEST(Acoustic, SnareRattlesWhenTheFarHeadSwingsEnough)
{
    // The strands follow the far head: a hard stroke sets them rattling in the band around 3 kHz,
    // a very soft one leaves them still. A two-headed drum hears them through its far head, a frame
    // drum through its only one.
    for (const Config& cfg : {drum("war", "calf", "stick", 14.0), drum("frame", "goat", "felt", 16.0)})
    {
        SCOPED_TRACE(cfg.body);
        auto rattle = [&cfg](double snare, double vel)
        {
            Engine e(48000.0);
            e.configure(cfg);
            e.setParam("snare", snare);
            e.setParam("master", 0.1);
            e.trigger("hit", vel, NaN);
            std::vector<float> x = renderLeft(e, 24000);
            x.erase(x.begin(), x.begin() + 4800); // from 0.1 s: the attack's own upper band has died
            return spectrum(x, 48000.0).bandDb(2000.0, 5000.0);
        };
        const double hard = rattle(0.6, 1.0) - rattle(0.0, 1.0);
        EXPECT_GT(hard, 6.0);
        EXPECT_LT(rattle(0.6, 0.05) - rattle(0.0, 0.05), hard - 3.0);
    }
}

TEST(Acoustic, HandOnTheHeadDampsTheWholeDrum)
{
    // Full damping or full pressure shortens the ring of every body, boom included, at least
    // threefold (time to -40 dB).
    for (const Config& cfg :
         {drum("great", "cowhide", "stick", 36.0), drum("great", "synthetic", "felt", 60.0),
          drum("war", "calf", "stick", 14.0), drum("frame", "goat", "hand", 16.0)})
    {
        SCOPED_TRACE(cfg.body + std::string(" ") + std::to_string(cfg.size));
        auto ring = [&cfg](double damp, double press)
        {
            Engine e(48000.0);
            e.configure(cfg);
            e.setParam("damp", damp);
            e.setParam("press", press);
            e.setParam("master", 0.1);
            e.trigger("hit", 0.8, NaN);
            return timeToDrop(renderLeft(e, 8 * 48000), 48000.0, 40.0);
        };
        const double free = ring(0.0, 0.0);
        EXPECT_GT(free, 3.0 * ring(1.0, 0.0));
        EXPECT_GT(free, 3.0 * ring(0.0, 1.0));
        // And damping only ever shortens it.
        EXPECT_GE(free, ring(0.5, 0.0));
    }
}

TEST(Acoustic, ReportedRingCoversTheSound)
{
    // ringSeconds is the longest 60 dB ring of the drum as tuned now: a stroke falls 60 dB below
    // its loudest moment within it, and most of it (40 dB) well before.
    for (const Config& cfg :
         {drum("great", "synthetic", "felt", 72.0), Config{}, drum("frame", "hair", "hand", 16.0)})
    {
        SCOPED_TRACE(cfg.size);
        Engine e(48000.0);
        e.configure(cfg);
        e.setParam("master", 0.1);
        const double ring = e.ringSeconds();
        e.trigger("hit", 1.0, NaN);
        const std::vector<float> x = renderLeft(e, static_cast<int>((ring + 1.0) * 48000));
        EXPECT_LE(timeToDrop(x, 48000.0, 60.0), ring);
        // Two heads beat: the level dips and rises again by 10 dB and more, so what holds the
        // report to the sound is the last moment the stroke is still within 40 dB of its peak.
        const std::vector<double> env = envelopeDb(x, 48000.0, 0.01);
        const double top = *std::max_element(env.begin(), env.end());
        std::size_t last = 0;
        for (std::size_t i = 0; i < env.size(); ++i)
            if (env[i] > top - 40.0) last = i;
        EXPECT_GT(0.01 * static_cast<double>(last), 0.3 * ring);
    }
    // The hand shortens it.
    Engine e(48000.0);
    const double free = e.ringSeconds();
    e.setParam("damp", 1.0);
    EXPECT_LT(e.ringSeconds(), 0.5 * free);
}
