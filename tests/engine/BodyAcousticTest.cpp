// The drum's body as it sounds: the air boom only where a shell encloses air and never above the
// head, the two heads of a closed drum ringing as coupled pairs, ring times that fall with
// frequency across the whole head (the membrane's modes and the upper band alike), a dead stroke
// that damps each mode by its shape under the beater, and a dry drum with width that sums to mono
// without loss. Measured on rendered samples and the modes' energy followers.

#include "Acoustics.h"
#include "FactoryDrums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{
constexpr double SR = 48000.0;

const FactoryDrum SHAMAN = factoryDrum("Shaman Drum");
const FactoryDrum BENDIR = factoryDrum("Bendir");
const FactoryDrum GREAT = factoryDrum("Great Drum");
const FactoryDrum GIANT = factoryDrum("Giant's Drum");
const FactoryDrum WAR = factoryDrum("War Drum");
const FactoryDrum DAVUL = factoryDrum("Davul");

void load(Engine& e, const FactoryDrum& s)
{
    loadFactoryDrum(e, s, 0.1);
}

double fundamentalHz(const FactoryDrum& s)
{
    return 2400.0 / s.cfg.size * std::pow(2.0, s.setting("tension") / 12.0) * (s.cfg.skin == "hair" ? 0.9 : 1.0);
}

double boomHz(const FactoryDrum& s)
{
    const double depth = s.cfg.body == "great" ? 1.0 : s.cfg.body == "war" ? 0.7 : 0.14;
    return fundamentalHz(s) * (0.55 + 0.25 * (1.0 - depth));
}

std::vector<float> slice(const std::vector<float>& x, double from, double to)
{
    return {x.begin() + static_cast<long>(from * SR), x.begin() + static_cast<long>(to * SR)};
}

double energy(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return sum;
}

// The energy of x between lo and hi Hz (Parseval on the brick-wall band).
double bandEnergy(const std::vector<float>& x, double lo, double hi)
{
    return energy(bandPass(x, SR, lo, hi));
}

double db(double ratio)
{
    return 10.0 * std::log10(ratio + 1e-30);
}

// Ring time (s, to -60 dB) of what x holds between lo and hi Hz: its level in Hann-windowed
// frames of 4096 samples (whose side lobes keep the far stronger low modes out; a frame smooths
// the beating of neighbouring modes), a least-squares line from 5 to 25 dB under the loudest frame.
// The loudest frame's level (dB) goes to `loudestDb` if given.
double ringIn(const std::vector<float>& x, double lo, double hi, double* loudestDb = nullptr)
{
    constexpr std::size_t FRAME = 4096, HOP = 512;
    std::vector<double> level;
    for (std::size_t start = 0; start + FRAME <= x.size(); start += HOP)
    {
        std::vector<std::complex<double>> a(FRAME);
        for (std::size_t i = 0; i < FRAME; ++i)
            a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / FRAME));
        fft(a);
        double sum = 0.0;
        for (std::size_t k = 1; k < FRAME / 2; ++k)
        {
            const double f = static_cast<double>(k) * SR / FRAME;
            if (f >= lo && f < hi) sum += std::norm(a[k]);
        }
        level.push_back(db(sum));
    }
    const std::size_t top = static_cast<std::size_t>(std::max_element(level.begin(), level.end()) - level.begin());
    if (loudestDb) *loudestDb = level[top];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (std::size_t i = top; i < level.size(); ++i)
    {
        const double below = level[top] - level[i];
        if (below > 25.0) break;
        if (below < 5.0) continue;
        const double t = static_cast<double>(i * HOP) / SR;
        sx += t;
        sy += level[i];
        sxx += t * t;
        sxy += t * level[i];
        ++count;
    }
    if (count < 2) return 0.0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 1e9;
}

// The strongest spectral line of x between lo and hi Hz, as dB.
double peakDb(const Spectrum& s, double lo, double hi)
{
    double best = 0.0;
    for (std::size_t k = 1; k < s.power.size(); ++k)
    {
        const double f = static_cast<double>(k) * s.binHz;
        if (f >= lo && f < hi) best = std::max(best, s.power[k]);
    }
    return 10.0 * std::log10(best + 1e-300);
}
} // namespace

TEST(BodyAcoustic, ABoomOnlyWhereTheShellEnclosesAirAndNeverAboveTheHead)
{
    // An open frame has no air spring behind its head: nothing rings below the fundamental but the
    // head's own skirt, 20 dB or more under the fundamental's line. A closed shell's air rings
    // below the fundamental, pumped by the head's volume changes and damped through both heads:
    // it rounds the stroke off but holds a small share of the energy, and by a quarter second in
    // it sits well below the fundamental.
    struct Case
    {
        FactoryDrum sound;
        bool enclosed;
    };
    const Case cases[] = {{SHAMAN, false}, {BENDIR, false}, {GREAT, true}, {GIANT, true}, {WAR, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sound.name);
        Engine e(SR);
        load(e, c.sound);
        e.trigger("hit", 100.0 / 127.0, NaN);
        const std::vector<float> x = renderLeft(e, static_cast<int>(2.0 * SR));
        const double f0 = fundamentalHz(c.sound), fb = boomHz(c.sound);
        // Bands wide enough for the glide's first sharp tens of milliseconds and the heads' pair.
        const auto boomIn = [&](const std::vector<float>& y) { return bandEnergy(y, 0.85 * fb, 1.15 * fb); };
        const auto headIn = [&](const std::vector<float>& y) { return bandEnergy(y, 0.93 * f0, 1.12 * f0); };
        const std::vector<float> first = slice(x, 0.0, 1.0), later = slice(x, 0.25, 1.25);
        // The lines as they ring on, after the contact and the first of the glide.
        const Spectrum lines = spectrum(slice(x, 0.1, 2.0), SR, 1 << 17);
        const double boomBelowHead = peakDb(lines, 0.94 * fb, 1.06 * fb) - peakDb(lines, 0.95 * f0, 1.1 * f0);
        const double boomShare = boomIn(first) / energy(first);
        const double boomBelowHeadLater = db(boomIn(later) / headIn(later));
        std::printf("[ measure ] %s: boom line %.1f dB re the fundamental's (0.1-2 s), band %.1f dB re its band "
                    "(0.25-1.25 s), %.1f %% of the first second\n",
                    c.sound.name, boomBelowHead, boomBelowHeadLater, 100.0 * boomShare);
        if (c.enclosed)
        {
            EXPECT_LT(boomShare, 0.15);
            EXPECT_LT(boomBelowHeadLater, -6.0);
        }
        else
        {
            EXPECT_LT(boomBelowHead, -20.0);
        }
    }
}

TEST(BodyAcoustic, TheHeadsOfAClosedDrumRingAsCoupledPairs)
{
    // The struck head's (0,1) swing, read from its energy follower every 10 ms after a centre
    // stroke. Coupled through the air to a far head tuned a little apart, the pair trades energy
    // back and forth: the struck head's swing beats about its decay at the pair's split. A single
    // head, or a far head that only listens, decays smoothly.
    struct Case
    {
        FactoryDrum sound;
        bool twoHeads;
    };
    const Case cases[] = {{GREAT, true}, {WAR, true}, {SHAMAN, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sound.name);
        Engine e(SR);
        load(e, c.sound);
        e.setParam("glide", 0.0);
        e.setParam("damp", 0.0);
        e.trigger("centre", 100.0 / 127.0, NaN);
        std::vector<double> swing;
        std::vector<float> scratch(480);
        for (int w = 0; w < 250; ++w)
        {
            e.process(scratch.data(), nullptr, 480);
            swing.push_back(20.0 * std::log10(e.view().modeEnergies()[0] + 1e-30));
        }
        // The swing less its mean decay (a line fitted from 50 ms on): count the beats, each a
        // swing above +1 dB and back below -1 dB.
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const std::size_t from = 5;
        for (std::size_t i = from; i < swing.size(); ++i)
        {
            const double t = static_cast<double>(i);
            sx += t;
            sy += swing[i];
            sxx += t * t;
            sxy += t * swing[i];
        }
        const double count = static_cast<double>(swing.size() - from);
        const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
        const double offset = (sy - slope * sx) / count;
        int beats = 0;
        bool above = false;
        for (std::size_t i = from; i < swing.size(); ++i)
        {
            const double residual = swing[i] - (offset + slope * static_cast<double>(i));
            if (!above && residual > 1.0) above = true;
            if (above && residual < -1.0)
            {
                above = false;
                ++beats;
            }
        }
        std::printf("[ measure ] %s: %d beats of the struck head's (0,1) swing in 2.5 s\n", c.sound.name, beats);
        if (c.twoHeads)
            EXPECT_GE(beats, 2);
        else
            EXPECT_EQ(beats, 0);
    }
}

TEST(BodyAcoustic, RingTimesFallWithFrequencyAcrossTheWholeHead)
{
    // Ring time (to -60 dB) of the rendered drum in narrow bands from the fundamental up to
    // 3 kHz, the membrane's highest tuned mode lying between two of them: the bands just below and
    // just above that border ring within a factor 1.6 of each other, and from band to band the
    // ring time falls or holds (within 35 %, one band's mode against another's), in every band
    // the stroke sounds in: a felt stroke that leaves a band 40 dB under the band above the border
    // leaves nothing of the head there to measure, only the body's faint rattle.
    const FactoryDrum cases[] = {GREAT, WAR, BENDIR};
    for (const FactoryDrum& s : cases)
    {
        SCOPED_TRACE(s.name);
        Engine e(SR);
        load(e, s);
        e.setParam("glide", 0.0);
        e.setParam("snare", 0.0); // the strands' rattle follows the head, but is not its ring
        // So quiet that the output stage's soft clip adds no measurable harmonics of the low modes.
        e.setParam("master", 0.001);
        e.trigger("off", 100.0 / 127.0, NaN);
        const std::vector<float> x = renderLeft(e, static_cast<int>(3.0 * SR));
        double top = 0.0;
        for (double f : e.view().modeFrequencies()) top = std::max(top, f);
        const double below = ringIn(x, 0.78 * top, 0.99 * top);
        double aboveDb = 0.0;
        const double above = ringIn(x, 1.05 * top, 1.35 * top, &aboveDb);
        std::printf("[ measure ] %s: ring %.3f s below the border (%.0f-%.0f Hz), %.3f s above\n", s.name,
                    below, 0.78 * top, 0.99 * top, above);
        EXPECT_LT(below / above, 1.6);
        EXPECT_GT(below / above, 1.0 / 1.6);
        double last = 0.0;
        for (double lo = 1.35 * top; lo < 3000.0; lo *= 1.5)
        {
            double bandDb = 0.0;
            const double T = ringIn(x, lo, 1.5 * lo, &bandDb);
            if (bandDb < aboveDb - 40.0)
            {
                std::printf("[ measure ] %s: from %.0f Hz the stroke is %.0f dB under the border\n", s.name, lo,
                            aboveDb - bandDb);
                break;
            }
            if (last > 0.0) EXPECT_LT(T, 1.35 * last) << lo << " Hz";
            last = T;
        }
    }
}

TEST(BodyAcoustic, RadiationShortensTheVolumeChangingModesAndTheFundamentalRingsLongest)
{
    // Each mode as tuned: the fundamental rings longest on every skin and tension. While the head
    // is smaller than the wavelengths of its low modes (at or below the tension of zero), a mode
    // that changes the head's volume (m = 0) radiates most for its frequency, so it rings shorter
    // than the next mode above it that does not.
    const char* skins[] = {"cowhide", "goat", "calf", "hair", "synthetic"};
    for (const char* skin : skins)
        for (double tension : {-12.0, 0.0, 12.0})
            for (double size : {14.0, 36.0, 72.0})
            {
                SCOPED_TRACE(std::string(skin) + " " + std::to_string(tension) + " " + std::to_string(size));
                Engine e(SR);
                e.configure(drum("great", skin, "felt", size));
                e.setParam("tension", tension);
                const auto T = e.view().modeRingTimes();
                const auto shapes = e.view().modeShapes();
                for (std::size_t i = 1; i < T.size(); ++i) EXPECT_LT(T[i], T[0]) << "mode " << i;
                for (std::size_t i = 1; i + 1 < T.size() && tension <= 0.0; ++i)
                    if (shapes[i].m == 0)
                    {
                        std::size_t next = i + 1;
                        while (next < T.size() && shapes[next].m == 0) ++next;
                        if (next < T.size()) EXPECT_LT(T[i], T[next]) << "mode " << i;
                    }
            }
}

TEST(BodyAcoustic, ADeadStrokeDampsEachModeByItsShapeUnderTheBeater)
{
    // A stroke rings the head; 50 ms later a soft dead stroke leaves the beater on it. Half a
    // second on, each mode's swing against the same strokes with the second one bouncing off:
    // a mode with a node under the resting beater rings on (within 4 dB), one with its antinode
    // there is damped 20 dB or more.
    struct Case
    {
        const char* name;
        double restAt; // where the beater rests, from the centre
        int ringsOn;   // a mode with a node there
        int damped;    // a mode that swings there
    };
    // (0,2) has its nodal circle at 2.4048 / 5.5201 of the radius; every m >= 1 mode has a node at
    // the centre.
    const Case cases[] = {
        {"on the nodal circle of (0,2)", 2.4048 / 5.5201, 3, 0},
        {"at the centre", 0.0, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double swing[2][24];
        for (int dead = 0; dead < 2; ++dead)
        {
            Engine e(SR);
            e.configure(drum("frame", "calf", "felt", 24.0));
            e.setParam("damp", 0.0);
            e.setParam("glide", 0.0);
            e.setParam("master", 0.1);
            e.trigger("hit", 0.9, 0.3);
            (void)render(e, static_cast<int>(0.05 * SR));
            e.trigger(dead ? "dead" : "hit", 0.05, c.restAt);
            (void)render(e, static_cast<int>(0.5 * SR));
            for (int i = 0; i < 24; ++i) swing[dead][i] = e.view().modeEnergies()[static_cast<std::size_t>(i)];
        }
        const double ringsOn = 20.0 * std::log10(swing[1][c.ringsOn] / swing[0][c.ringsOn]);
        const double damped = 20.0 * std::log10(swing[1][c.damped] / swing[0][c.damped]);
        std::printf("[ measure ] dead stroke %s: mode %d %.1f dB, mode %d %.1f dB\n", c.name, c.ringsOn, ringsOn,
                    c.damped, damped);
        EXPECT_GT(ringsOn, -4.0);
        EXPECT_LT(damped, -20.0);
    }
}

TEST(BodyAcoustic, TheDryDrumHasWidthAndSumsToMonoWithoutLoss)
{
    // Side against mid over 0.05-0.5 s after a stroke, and the mono sum against the two channels:
    // the modes with nodal diameters reach the two microphones in opposite phase, the
    // volume-changing ones alike, so the drum is wide but loses nothing in mono.
    const FactoryDrum cases[] = {GREAT, GIANT, DAVUL, SHAMAN, BENDIR};
    for (const FactoryDrum& s : cases)
        for (const char* stroke : {"hit", "edge"})
        {
            SCOPED_TRACE(std::string(s.name) + " " + stroke);
            Engine e(SR);
            load(e, s);
            e.trigger(stroke, 100.0 / 127.0, NaN);
            const Stereo out = render(e, static_cast<int>(0.5 * SR));
            double mid = 0.0, side = 0.0, channels = 0.0;
            for (std::size_t i = static_cast<std::size_t>(0.05 * SR); i < out.left.size(); ++i)
            {
                const double l = out.left[i], r = out.right[i];
                mid += 0.25 * (l + r) * (l + r);
                side += 0.25 * (l - r) * (l - r);
                channels += 0.5 * (l * l + r * r);
            }
            std::printf("[ measure ] %s %s: side/mid %.1f dB, mono sum %.2f dB re the channels\n", s.name, stroke,
                        db(side / mid), db(mid / channels));
            EXPECT_GT(db(side / mid), -25.0);
            EXPECT_LT(db(side / mid), -6.0);
            EXPECT_GT(db(mid / channels), -1.0);
        }
}
