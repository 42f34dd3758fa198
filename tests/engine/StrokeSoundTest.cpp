// What a player hears from stroke to stroke, measured on rendered samples of the factory drums as
// the page loads them: repeated strokes that differ a little, a timbre that brightens with the
// stroke's speed, a pitch glide that dies with the head's ring, and an attack with the hoop and
// shell in it.

#include "Acoustics.h"
#include "Calibration.h"
#include "FactoryDrums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{
constexpr double SR = 48000.0;

const FactoryDrum GREAT_DRUM = factoryDrum("Great Drum");
const FactoryDrum SOFT_GREAT_DRUM = factoryDrum("Soft Great Drum");
const FactoryDrum GIANTS_DRUM = factoryDrum("Giant's Drum");
const FactoryDrum SHAMAN_DRUM = factoryDrum("Shaman Drum");
const FactoryDrum DAVUL = factoryDrum("Davul");

double energy(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return sum;
}

double peak(const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x) p = std::max(p, std::abs(double(v)));
    return p;
}

std::vector<float> slice(const std::vector<float>& x, std::size_t from, std::size_t n)
{
    return {x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// x faded out over its last quarter by a raised cosine, keeping the attack whole: a cut-off
// window would spread the fundamental's swing over every band.
std::vector<float> fadedOut(std::vector<float> x)
{
    const std::size_t n = x.size(), from = n - n / 4;
    for (std::size_t i = from; i < n; ++i)
        x[i] *= static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * double(i - from) / double(n - from)));
    return x;
}

// The spectral centroid of x: the mean frequency weighted by the magnitude of the spectrum.
double centroidHz(const std::vector<float>& x)
{
    const Spectrum s = spectrum(fadedOut(x), SR);
    double num = 0.0, den = 0.0;
    for (std::size_t k = 1; k < s.power.size(); ++k)
    {
        num += k * s.binHz * std::sqrt(s.power[k]);
        den += std::sqrt(s.power[k]);
    }
    return num / den;
}

// `count` strokes of one kind, `apart` seconds apart, each cut out of the render at its onset.
std::vector<std::vector<float>> strokes(const FactoryDrum& p, const char* kind, double vel, int count, double apart,
                                        double keep, double scatter = -1.0)
{
    Engine e(SR);
    loadFactoryDrum(e, p);
    if (scatter >= 0.0) e.setParam("scatter", scatter);
    std::vector<std::vector<float>> out;
    const int n = static_cast<int>(apart * SR);
    for (int i = 0; i < count; ++i)
    {
        e.trigger(kind, vel, NaN);
        out.push_back(slice(renderLeft(e, n), 0, static_cast<std::size_t>(keep * SR)));
    }
    return out;
}

// x through a band-pass of quality 6 around `hz`, twice: a partial picked out with no leakage
// from what comes later.
std::vector<float> partial(const std::vector<float>& x, double hz)
{
    const double w = 2.0 * std::numbers::pi * hz / SR, alpha = std::sin(w) / (2.0 * 6.0);
    const double a0 = 1.0 + alpha, b0 = alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> y = x;
    for (int pass = 0; pass < 2; ++pass)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : y)
        {
            const double in = v, out = b0 * (in - x2) - a1 * y1 - a2 * y2;
            x2 = x1, x1 = in, y2 = y1, y1 = out;
            v = static_cast<float>(out);
        }
    }
    return y;
}

// The frequency of a band-passed partial `y` between samples `from` and `to`: its upward zero
// crossings counted between the first and the last, interpolated to the fraction of a sample.
double crossingHz(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to && i < y.size(); ++i)
        if (y[i - 1] < 0.0f && y[i] >= 0.0f)
        {
            const double at = double(i - 1) + y[i - 1] / (double(y[i - 1]) - y[i]);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    return crossings > 0 ? crossings * SR / (last - first) : 0.0;
}
} // namespace

TEST(StrokeSound, RepeatedStrokesDifferALittleUnlessTheScatterIsOff)
{
    // Eight strokes of one note and velocity, 4 s apart: each differs from the one before by
    // -30 to -15 dB over its first 300 ms (the difference's energy against the stroke's), with its
    // peak within 1.5 dB; with the scatter off only the noise parts differ.
    struct Case
    {
        const FactoryDrum* preset;
        const char* kind;
    };
    const Case cases[] = {{&GREAT_DRUM, "hit"}, {&SOFT_GREAT_DRUM, "hit"}, {&DAVUL, "edge"}, {&SHAMAN_DRUM, "centre"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.preset->name) + " " + c.kind);
        const auto played = strokes(*c.preset, c.kind, 0.8, 8, 4.0, 0.3);
        const auto exact = strokes(*c.preset, c.kind, 0.8, 8, 4.0, 0.3, 0.0);
        for (int i = 1; i < 8; ++i)
        {
            std::vector<float> d(played[i].size()), dx(played[i].size());
            for (std::size_t k = 0; k < d.size(); ++k)
            {
                d[k] = played[i][k] - played[i - 1][k];
                dx[k] = exact[i][k] - exact[i - 1][k];
            }
            const double diffDb = 10.0 * std::log10(energy(d, 0, d.size()) / energy(played[i], 0, d.size()));
            const double exactDb = 10.0 * std::log10(energy(dx, 0, d.size()) / energy(exact[i], 0, d.size()) + 1e-30);
            const double peakDb = 20.0 * std::log10(peak(played[i]) / peak(played[i - 1]));
            std::printf("%s %s stroke %d: difference %.1f dB (scatter off %.1f dB), peak %+.2f dB\n", c.preset->name,
                        c.kind, i, diffDb, exactDb, peakDb);
            EXPECT_GE(diffDb, -30.0) << "stroke " << i;
            EXPECT_LE(diffDb, -15.0) << "stroke " << i;
            EXPECT_LT(std::abs(peakDb), 1.5) << "stroke " << i;
            EXPECT_LT(exactDb, -45.0) << "stroke " << i;
        }
    }
}

TEST(StrokeSound, FlamsVaryToo)
{
    // The grace note and the main stroke both stray: two flams in a row are not the same flam,
    // as they are with the scatter off (where only the noise of the click differs).
    const auto differenceDb = [](double scatter)
    {
        const auto flams = strokes(GREAT_DRUM, "flam", 0.8, 2, 4.0, 0.3, scatter);
        std::vector<float> d(flams[0].size());
        for (std::size_t k = 0; k < d.size(); ++k) d[k] = flams[1][k] - flams[0][k];
        return 10.0 * std::log10(energy(d, 0, d.size()) / energy(flams[1], 0, d.size()));
    };
    const double played = differenceDb(0.5), exact = differenceDb(0.0);
    std::printf("flam: difference %.1f dB (scatter off %.1f dB)\n", played, exact);
    EXPECT_GE(played, -40.0);
    EXPECT_LE(played, -10.0);
    EXPECT_LT(exact, -50.0);
}

TEST(StrokeSound, VelocityBrightensTheStroke)
{
    // From velocity 16 to 127 the beater meets the head faster and its felt or tip stiffens as it
    // compresses: the contact shortens and the spectrum opens up. The 1-5 kHz band gains 20 dB or
    // more against the fundamental (first 200 ms), and the first 50 ms' centroid rises 1.6 times or
    // more, on stick and on felt.
    const FactoryDrum* presets[] = {&GREAT_DRUM, &SOFT_GREAT_DRUM, &GIANTS_DRUM};
    for (const FactoryDrum* p : presets)
    {
        SCOPED_TRACE(p->name);
        const double f01 = 2400.0 / p->cfg.size;
        double upper[2], centroid[2];
        const double vels[2] = {16.0 / 127.0, 1.0};
        for (int v = 0; v < 2; ++v)
        {
            const std::vector<float> x = strokes(*p, "hit", vels[v], 1, 0.2, 0.2, 0.0)[0];
            const Spectrum s = spectrum(fadedOut(x), SR);
            upper[v] = s.bandDb(1000.0, 5000.0) - s.bandDb(0.8 * f01, 1.3 * f01);
            centroid[v] = centroidHz(slice(x, 0, static_cast<std::size_t>(0.05 * SR)));
        }
        std::printf("%s: 1-5 kHz against the fundamental %.1f -> %.1f dB (%+.1f), centroid %.0f -> %.0f Hz (x%.2f)\n",
                    p->name, upper[0], upper[1], upper[1] - upper[0], centroid[0], centroid[1],
                    centroid[1] / centroid[0]);
        EXPECT_GE(upper[1] - upper[0], 20.0);
        EXPECT_GE(centroid[1] / centroid[0], 1.6);
    }
}

TEST(StrokeSound, TheGlideDiesWithTheRing)
{
    // A hard centre stroke stretches the head: the modes are tuned 1.5 % sharp or more at first,
    // and the fundamental sounds within 0.3 % of its tuning once it has fallen 40 dB. Its pitch is
    // read from the zero crossings of the fundamental picked out of the sound, over four periods;
    // its level from the same band.
    const FactoryDrum* presets[] = {&SHAMAN_DRUM, &GREAT_DRUM, &GIANTS_DRUM};
    for (const FactoryDrum* p : presets)
    {
        SCOPED_TRACE(p->name);
        Engine e(SR);
        loadFactoryDrum(e, *p);
        e.setParam("scatter", 0.0);
        const double tuned = e.view().modeFrequencies()[0];
        e.trigger("centre", 1.0, NaN);
        std::vector<float> x;
        double first = 0.0;
        for (int k = 0; k < 3 * 48000 / 32; ++k)
        {
            const std::vector<float> block = renderLeft(e, 32);
            x.insert(x.end(), block.begin(), block.end());
            if (k < 48000 / 20 / 32) first = std::max(first, e.view().glide() - 1.0);
        }
        const std::vector<float> fund = partial(x, tuned);
        const std::vector<double> level = envelopeDb(fund, SR, 0.02);
        const double top = *std::max_element(level.begin(), level.end());
        std::size_t down = 0;
        while (down < level.size() && level[down] > top - 40.0) ++down;
        const std::size_t at = down * static_cast<std::size_t>(0.02 * SR);
        const std::size_t w = static_cast<std::size_t>(4.0 * SR / tuned);
        ASSERT_LT(at + w, fund.size());
        const double late = crossingHz(fund, at, at + w) / tuned - 1.0;
        std::printf("%s: %+.2f %% at first, %+.2f %% at %.2f s (40 dB down)\n", p->name, 100.0 * first,
                    100.0 * late, down * 0.02);
        EXPECT_GE(first, 0.015);
        EXPECT_LT(std::abs(late), 0.003);
    }
}

TEST(StrokeSound, ARollRisesNoMoreThanItsLoudestStroke)
{
    // A roll at full velocity keeps the head ringing: the pitch it reaches is no higher than what
    // one full stroke reaches alone.
    const FactoryDrum* presets[] = {&SHAMAN_DRUM, &GIANTS_DRUM};
    for (const FactoryDrum* p : presets)
    {
        SCOPED_TRACE(p->name);
        double highest[2] = {0.0, 0.0};
        for (int roll = 0; roll < 2; ++roll)
        {
            Engine e(SR);
            loadFactoryDrum(e, *p);
            e.setParam("scatter", 0.0); // the roll's own variation, and no more
            e.setParam("pos", POS_CENTRE);
            e.trigger(roll ? "roll" : "hit", 1.0, NaN);
            for (int k = 0; k < 2 * 48000 / 32; ++k)
            {
                e.process(nullptr, nullptr, 32);
                highest[roll] = std::max(highest[roll], e.view().glide());
            }
        }
        std::printf("%s: one stroke %+.2f %%, a roll %+.2f %%\n", p->name, 100.0 * (highest[0] - 1.0),
                    100.0 * (highest[1] - 1.0));
        EXPECT_LE(highest[1] - 1.0, (highest[0] - 1.0) * 1.05 + 0.0005);
    }
}


namespace
{
// The stick presets beside the ones above, and a felt one on the same drum as the Great Drum.
const FactoryDrum TEMPLE_DRUM = factoryDrum("Temple Drum");
const FactoryDrum TABOR = factoryDrum("Tabor");

// The first 20 ms of a full-velocity rim shot on `p` at its calibrated level (volume 0.1: no
// limiter acts), with the mix levels `levels` on top of the preset's.
std::vector<float> rimShot(const FactoryDrum& p, std::vector<std::pair<const char*, double>> levels)
{
    Engine e(SR);
    loadFactoryDrum(e, p);
    e.setParam("calib", calibrationGain(p.cfg, factorySound(p), SR));
    e.setParam("scatter", 0.0);
    for (const auto& [name, value] : levels) e.setParam(name, value);
    e.trigger("rim", 1.0, NaN);
    return renderLeft(e, static_cast<int>(0.02 * SR));
}

struct RimShotBands
{
    double topDb;      // 8-16 kHz against 1-2 kHz, the whole drum
    double pastHeadDb; // 11-16 kHz against 1-2 kHz, the whole drum: above every mode of the head
    double hardwareDb; // the hardware alone (shell, hoop and tacks, click) against the head alone, 1-5 kHz
};

RimShotBands rimShotBands(const FactoryDrum& p)
{
    const Spectrum all = spectrum(fadedOut(rimShot(p, {})), SR);
    const Spectrum head = spectrum(fadedOut(rimShot(p, {{"shellLevel", 0.0}})), SR);
    const Spectrum hardware =
        spectrum(fadedOut(rimShot(p, {{"headLevel", 0.0}, {"boomLevel", 0.0}, {"snareLevel", 0.0}})), SR);
    RimShotBands b;
    b.topDb = all.bandDb(8000.0, 16000.0) - all.bandDb(1000.0, 2000.0);
    b.pastHeadDb = all.bandDb(11000.0, 16000.0) - all.bandDb(1000.0, 2000.0);
    b.hardwareDb = hardware.bandDb(1000.0, 5000.0) - head.bandDb(1000.0, 5000.0);
    std::printf("%s rim shot: 8-16 kHz %.1f dB, 11-16 kHz %.1f dB against 1-2 kHz; hardware %.1f dB against "
                "the head in 1-5 kHz\n",
                p.name, b.topDb, b.pastHeadDb, b.hardwareDb);
    return b;
}
} // namespace

TEST(StrokeSound, AStickRimShotReachesPastTenKilohertzWithItsHardware)
{
    // A stick on the hoop is wood meeting something that does not give: a contact of about a
    // tenth of a millisecond, which rings the hoop's modes up past 10 kHz and the shell it
    // carries. In the first 20 ms of a full rim shot 8-16 kHz is within 30 dB of 1-2 kHz, and
    // 11-16 kHz, above every mode of the head, within 40 dB; the hardware alone (hoop, tacks,
    // shell, click) is within 20 dB of the head alone in 1-5 kHz.
    const FactoryDrum* sticks[] = {&GREAT_DRUM, &TEMPLE_DRUM, &DAVUL, &TABOR};
    for (const FactoryDrum* p : sticks)
    {
        SCOPED_TRACE(p->name);
        const RimShotBands b = rimShotBands(*p);
        EXPECT_GE(b.topDb, -30.0);
        EXPECT_GE(b.pastHeadDb, -40.0);
        EXPECT_GE(b.hardwareDb, -20.0);
    }
    // A felt on the hoop stays a dull knock: the felt yields there as on the skin, so what reaches
    // past the head's modes is far below the stick's on the same drum.
    const RimShotBands stick = rimShotBands(GREAT_DRUM), felt = rimShotBands(SOFT_GREAT_DRUM);
    EXPECT_LT(felt.pastHeadDb, stick.pastHeadDb - 15.0);
}
