// The same drum at every sample rate: band levels and decay times at 44.1, 88.2, 96 and 192 kHz
// against 48 kHz, for strokes that exercise each per-sample time constant and coupling.

#include "Acoustics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace korvend;
using namespace korvend::test;

namespace
{
// The list in cases() fills these fields by position, so their order matters; an entry that stops
// after `during` gets one stroke.
struct Case
{
    const char* name;
    Config cfg;
    std::function<void(Engine&)> set; // parameters before the stroke
    const char* stroke;
    // Length of each stroke, not of the whole case: 12 strokes of 0.6 s make 7.2 s of sound. With
    // `during` set it has to exceed 0.3 s, or the rest to render would be a negative count.
    double seconds;
    std::function<void(Engine&, double)> during; // at 0.3 s, if any
    int strokes = 1; // noise-heavy strokes are played a few times, so the bands hold their average
};

// Octave bands from 44 Hz to 11.3 kHz.
constexpr double BANDS[] = {44.2, 88.4, 176.8, 353.6, 707.1, 1414.2, 2828.4, 5656.9, 11313.7};
constexpr double RATES[] = {44100.0, 88200.0, 96000.0, 192000.0};

struct Measure
{
    // Entry b holds the level between BANDS[b] and BANDS[b + 1], so nine edges give eight entries.
    std::vector<double> bandDb;
    double drop40 = 0.0;  // broadband time to -40 dB
    double lowRing = 0.0; // ring time below 200 Hz
};

// Plays the case on a fresh engine at the given rate. Lengths are set in seconds and turned into
// samples here, so every rate covers the same stretch of time.
Measure measure(const Case& c, double sr)
{
    Engine e(sr);
    e.configure(c.cfg);
    e.setParam("master", 0.05);
    if (c.set) c.set(e);
    e.trigger(c.stroke, 0.9, NaN);
    const int n = static_cast<int>(c.seconds * sr);
    std::vector<float> x;
    if (c.during)
    {
        // A 1 s case at 48 kHz renders 14400 samples, makes the change, then renders the other
        // 33600.
        const int first = static_cast<int>(0.3 * sr);
        x = render(e, first).left;
        c.during(e, sr);
        const std::vector<float> rest = render(e, n - first).left;
        x.insert(x.end(), rest.begin(), rest.end());
    }
    else
        x = render(e, n).left;
    // Band levels come from all strokes together, but the decay times below read only x, the first
    // stroke, since each later stroke would raise the level again.
    std::vector<float> all = x;
    for (int k = 1; k < c.strokes; ++k)
    {
        // The engine is not reset between strokes: parameters stay as set, and `during` is not
        // called again.
        e.trigger(c.stroke, 0.9, NaN);
        const std::vector<float> more = render(e, n).left;
        all.insert(all.end(), more.begin(), more.end());
    }
    Measure m;
    const Spectrum s = spectrum(all, sr);
    for (int b = 0; b + 1 < static_cast<int>(std::size(BANDS)); ++b)
        m.bandDb.push_back(s.bandDb(BANDS[b], BANDS[b + 1]));
    m.drop40 = timeToDrop(x, sr, 40.0);
    m.lowRing = ringTime(bandPass(x, sr, 20.0, 200.0), sr, 5.0, 30.0);
    return m;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> list = {
        {"great drum, stick", drum("great", "cowhide", "stick", 36.0), nullptr, "hit", 3.0, nullptr},
        {"great drum, boom muted", drum("great", "cowhide", "felt", 36.0),
         [](Engine& e) { e.setParam("boomLevel", 0.0); }, "hit", 3.0, nullptr},
        {"dead stroke", drum("great", "cowhide", "stick", 36.0), nullptr, "dead", 1.0, nullptr},
        {"held choke", drum("war", "goat", "felt", 26.0), nullptr, "hit", 1.0,
         [](Engine& e, double) { e.setParam("choke", 1.0); }},
        {"war drum with snare", drum("war", "calf", "stick", 14.0),
         [](Engine& e)
         {
             e.setParam("snare", 0.5);
             e.setParam("tension", 3.0);
         },
         "hit", 1.5, nullptr, 8},
        {"rim shot", drum("war", "goat", "rawhide", 22.0), nullptr, "rim", 1.0, nullptr},
        {"frame drum, hand, snare", drum("frame", "goat", "hand", 16.0),
         [](Engine& e) { e.setParam("snare", 0.45); }, "hit", 0.6, nullptr, 12},
        {"bright frame drum", drum("frame", "calf", "stick", 26.0), [](Engine& e) { e.setParam("air", 0.8); },
         "edge", 1.5, nullptr},
    };
    return list;
}
} // namespace

TEST(Rate, BandLevelsAndDecayTimesMatch48k)
{
    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        // Measured once per case and shared by the four rates.
        const Measure ref = measure(c, 48000.0);
        for (double sr : RATES)
        {
            SCOPED_TRACE(std::to_string(sr));
            const Measure m = measure(c, sr);
            // Every band that is heard: within 60 dB of the strongest.
            const double top = *std::max_element(ref.bandDb.begin(), ref.bandDb.end());
            // The reference alone decides which bands count: with its strongest at -20 dB, those
            // at -80 dB or lower are skipped.
            for (std::size_t b = 0; b < ref.bandDb.size(); ++b)
                if (ref.bandDb[b] > top - 60.0) EXPECT_NEAR(m.bandDb[b], ref.bandDb[b], 0.5) << "band " << b;
            // Compared as a ratio, so the tolerance is 5 percent of the reference: 2 s allows 1.9
            // to 2.1 s.
            EXPECT_NEAR(m.drop40 / ref.drop40, 1.0, 0.05);
            EXPECT_NEAR(m.lowRing / ref.lowRing, 1.0, 0.05);
        }
    }
}
