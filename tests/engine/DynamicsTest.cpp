// Dynamics and continuity: every factory drum, calibrated, gets louder with every step of velocity
// and passes the output stage's limiter untouched; a message that changes nothing changes no sample;
// a retune keeps the glide; a new drum while the old one rings does not click. (That a configure
// recovers from any state its parts were left in is held by each part's own test.)

#include "Acoustics.h"
#include "Calibration.h"
#include "FactoryDrums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{
struct StrokeLevels
{
    double peak = 0.0;    // largest written sample
    double energy = 0.0;  // sum of squares, left
    double limiter = 0.0; // largest level that reached the output stage's limiter
};

// A factory drum as the page plays it, at full volume and calibrated by `calib`.
StrokeLevels play(const FactoryDrum& p, double calib, const char* kind, double vel, double seconds = 1.0)
{
    Engine e(48000.0);
    loadFactoryDrum(e, p, 1.0);
    e.setParam("calib", calib);
    e.trigger(kind, vel, NaN);
    StrokeLevels s;
    float l[16], r[16];
    for (int b = 0; b < static_cast<int>(seconds * 48000) / 16; ++b)
    {
        e.process(l, r, 16);
        for (int i = 0; i < 16; ++i)
        {
            s.peak =
                std::max({s.peak, std::abs(static_cast<double>(l[i])), std::abs(static_cast<double>(r[i]))});
            s.energy += static_cast<double>(l[i]) * l[i];
        }
    }
    s.limiter = limiterLevel(s.peak);
    return s;
}
} // namespace

TEST(Dynamics, FactoryDrumsRiseWithVelocityAndPassTheLimiter)
{
    for (const FactoryDrum& p : factoryDrums())
    {
        SCOPED_TRACE(p.name);
        const double calib = calibrationGain(p.cfg, 48000.0);
        // Every kind of single stroke at full velocity stays below the limiter's threshold.
        for (const char* kind : {"hit", "centre", "off", "edge", "rim", "dead", "flam"})
            EXPECT_LT(play(p, calib, kind, 1.0).limiter, 0.89 * 0.99) << kind;
        // Peak and energy grow with each step of MIDI velocity, from the softest to the hardest.
        StrokeLevels last;
        for (int v : {1, 8, 20, 40, 64, 90, 110, 127})
        {
            const StrokeLevels s = play(p, calib, "hit", v / 127.0, 0.6);
            EXPECT_GT(s.peak, last.peak * 1.02) << "velocity " << v;
            EXPECT_GT(s.energy, last.energy * 1.05) << "velocity " << v;
            last = s;
        }
    }
}

TEST(Dynamics, UnchangedMessagesChangeNoSample)
{
    // A hard hit (its glide under way) on a drum with its hand resting, then every 64 samples
    // each parameter is sent again with the value it already has.
    auto run = [](bool repeat)
    {
        Engine e(48000.0);
        e.configure(drum("great", "cowhide", "stick", 30.0));
        e.setParam("bend", 0.7);
        e.setParam("press", 0.2);
        e.setParam("snare", 0.3);
        e.trigger("hit", 1.0, NaN);
        e.trigger("centre", 0.6, NaN);
        Stereo out;
        for (int b = 0; b < 400; ++b)
        {
            // (The strike position is the one exception: setting it aims the stroke in flight.)
            if (repeat)
                for (const char* name : PARAM_NAMES)
                    if (std::string(name) != "pos") e.setParam(name, *e.view().params().find(name));
            const Stereo s = render(e, 64, 64);
            out.left.insert(out.left.end(), s.left.begin(), s.left.end());
            out.right.insert(out.right.end(), s.right.begin(), s.right.end());
        }
        return out;
    };
    const Stereo plain = run(false);
    const Stereo repeated = run(true);
    EXPECT_EQ(plain.left, repeated.left);
    EXPECT_EQ(plain.right, repeated.right);
}

TEST(Dynamics, RetuneKeepsTheGlide)
{
    // A bend, a damping or a pressure change during a hard hit's glide retunes the head to the new
    // tuning, still stretched by the glide.
    for (const char* name : {"bend", "tension", "damp", "press"})
    {
        SCOPED_TRACE(name);
        Engine e(48000.0);
        e.configure(drum("frame", "goat", "stick", 26.0));
        e.trigger("hit", 1.0, NaN);
        render(e, 256);
        const double gf = e.view().glide();
        ASSERT_GT(gf, 1.02);
        e.setParam(name, 0.5);
        EXPECT_EQ(e.view().glide(), gf);
        // The rendered fundamental is still above its unstretched tuning (the membrane bank's own
        // test holds each resonator at its tuning times the glide).
        const double f0 = e.view().modeFrequencies()[0];
        // 85 ms: long enough to tell the fundamental from its neighbours, short enough that the
        // glide is still well above 1 %.
        const Spectrum s = spectrum(renderMid(e, 4096), 48000.0, 1 << 16);
        EXPECT_GT(s.peakHz(0.9 * f0, 1.2 * f0), 1.01 * f0);
    }
}

TEST(Dynamics, NewDrumWhileRingingDoesNotClick)
{
    // The step where the drum changes is of the order of the ringing drum's own steps just before
    // (the fade steepens the ring a little), where a cut would step by the ring's whole swing.
    for (double cut : {0.1, 0.23, 0.37, 0.5, 0.64, 0.81, 1.0})
    {
        SCOPED_TRACE(cut);
        Engine e(48000.0);
        e.configure(drum("great", "cowhide", "felt", 36.0));
        e.trigger("hit", 1.0, NaN);
        const int n = static_cast<int>(cut * 48000);
        std::vector<float> x = renderLeft(e, n);
        e.configure(drum("frame", "goat", "hand", 18.0));
        const std::vector<float> after = renderLeft(e, 2400);
        x.insert(x.end(), after.begin(), after.end());
        double before = 0.0;
        for (int i = n - 480; i < n; ++i) before = std::max(before, std::abs(double(x[i]) - x[i - 1]));
        double across = 0.0;
        for (int i = n - 2; i < n + 480; ++i) across = std::max(across, std::abs(double(x[i]) - x[i - 1]));
        ASSERT_GT(before, 0.0);
        EXPECT_LT(across, 3.0 * before);
        // The old drum is gone after its fade.
        double tail = 0.0;
        for (int i = n + 600; i < n + 2400; ++i) tail = std::max(tail, std::abs(double(x[i])));
        EXPECT_EQ(tail, 0.0);
    }
}
