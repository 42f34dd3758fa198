// What acts on the head beyond its own ring, on its own: the pitch glide of a stretched head, the
// beater resting on it after a dead stroke, a held choke; and the fade of an old drum.

#include "DrumFade.h"
#include "HeadDamping.h"
#include "PitchGlide.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace korvend;
using namespace korvend::test;

TEST(PitchGlide, FollowsTheHeadsEnergyInSteps)
{
    // Every step of 0.67 ms (32 samples at 48 kHz) the stretch reads the head's energy; between
    // steps nothing is read. It follows a rise of the energy within milliseconds, and the hide
    // gives under a stretch held for long (0.2 s): at every rate alike. The factor follows the
    // stretch to within 0.05 %, and never goes flat.
    struct Case
    {
        double sr;
        int step;
    };
    for (const Case c : {Case{48000.0, 32}, Case{44100.0, 29}, Case{96000.0, 64}, Case{8000.0, 5}})
    {
        SCOPED_TRACE(c.sr);
        PitchGlide glide;
        glide.prepare(c.sr);
        glide.reset();
        glide.setStretchPerEnergy(0.02);
        double headEnergy = 5.0; // a stretch of 0.1 at once
        int reads = 0;
        const auto head = [&] { return ++reads, headEnergy; };
        double highest = 0.0, at20ms = 0.0, held = 0.0, lowest = 1.0;
        const int n20 = static_cast<int>(0.02 * c.sr), nHeld = static_cast<int>(1.0 * c.sr);
        for (int n = 1; n <= 2 * nHeld; ++n)
        {
            if (n == nHeld) headEnergy = 0.0;
            EXPECT_EQ(glide.stepsNext(), n % c.step == 0) << n;
            glide.tick(head);
            EXPECT_LE(std::abs(1.0 + glide.stretched() - glide.factor()), 0.0005 + 1e-15) << n;
            highest = std::max(highest, glide.stretched());
            lowest = std::min(lowest, glide.factor());
            if (n == n20) at20ms = glide.stretched();
            if (n == nHeld - 1) held = glide.stretched();
        }
        EXPECT_EQ(reads, 2 * nHeld / c.step) << "the head is read once a step";
        EXPECT_GT(highest, 0.08);
        EXPECT_LE(highest, 0.1);
        EXPECT_GT(at20ms, 0.6 * highest) << "the stretch comes at once";
        EXPECT_LT(held, 0.01 * highest) << "the hide gives";
        EXPECT_EQ(lowest, 1.0) << "the head never goes flat";
    }
}

TEST(PitchGlide, StretchIsCappedAndResetStartsAfresh)
{
    PitchGlide glide;
    glide.prepare(48000.0);
    glide.reset();
    glide.setStretchPerEnergy(1.0);
    double highest = 0.0;
    for (int i = 0; i < 32 * 40; ++i)
    {
        glide.tick([] { return 10.0; });
        highest = std::max(highest, glide.stretched());
    }
    EXPECT_LE(highest, 0.25) << "the head stretches 25 % at most";
    EXPECT_GT(highest, 0.24);
    for (int i = 0; i < 32 * 40; ++i) glide.tick([] { return NaN; });
    EXPECT_LT(glide.stretched(), 0.001) << "a head with no number in it does not stretch";
    glide.setStretchPerEnergy(INF);
    for (int i = 0; i < 32 * 40; ++i) glide.tick([] { return 1.0; });
    EXPECT_LT(glide.stretched(), 1e-6) << "nor does an amount that is no number";
    glide.reset();
    EXPECT_EQ(glide.factor(), 1.0);
    EXPECT_EQ(glide.stretched(), 0.0);
    // The step count starts afresh: the next step is 32 samples on.
    for (int n = 1; n < 32; ++n) EXPECT_FALSE(glide.tick([] { return 0.0; })) << n;
    EXPECT_TRUE(glide.stepsNext());
}

TEST(HeadDamping, TheBeaterDampsOnceItHasBouncedIn)
{
    // After a dead stroke the head rings free for 18 ms, then loses 0.12 % of its held swing each
    // 48 kHz sample; a lifted beater damps nothing; a choke multiplies in.
    for (double sr : {48000.0, 96000.0})
    {
        HeadDamping damping;
        damping.prepare(sr);
        damping.clear();
        damping.setChoke(0.0);
        EXPECT_EQ(damping.next(), 1.0);
        damping.deadStroke();
        const int bounce = static_cast<int>(std::lround(0.018 * sr));
        for (int i = 0; i < bounce; ++i) ASSERT_EQ(damping.next(), 1.0) << sr << " at " << i;
        const double resting = damping.next();
        EXPECT_NEAR(resting, std::pow(0.9988, 48000.0 / sr), 1e-15) << sr;
        EXPECT_EQ(damping.next(), resting);
        damping.setChoke(0.5);
        const double choke = std::pow(1.0 - 0.004 * 0.5, 48000.0 / sr);
        EXPECT_NEAR(damping.next(), resting * choke, 1e-15);
        damping.lift();
        EXPECT_NEAR(damping.next(), choke, 1e-15);
        damping.setChoke(0.0);
        EXPECT_EQ(damping.next(), 1.0);
    }
}

TEST(DrumFade, TheOldDrumFadesOutWithARaisedCosine)
{
    // 6 ms of the old drum, weighted 0.5 + 0.5 cos(pi (i + 1) / (n + 1)), added to what follows and
    // held within the bound; then nothing.
    DrumFade fade;
    fade.prepare(48000.0);
    const int n = 288;
    int rendered = 0;
    fade.capture(
        [&rendered](float* l, float* r, int len)
        {
            for (int i = 0; i < len; ++i) l[i] = r[i] = 0.5f;
            rendered += len;
        });
    EXPECT_EQ(rendered, n);
    ASSERT_TRUE(fade.active());
    std::vector<float> left(400, 0.25f), right(400, 0.75f);
    fade.addTo(left.data(), right.data(), 400, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * (i + 1) / (n + 1));
        EXPECT_EQ(left[i], 0.25f + static_cast<float>(0.5f * w)) << i;
        EXPECT_EQ(right[i], std::min(1.0f, 0.75f + static_cast<float>(0.5f * w))) << i;
    }
    for (int i = n; i < 400; ++i) EXPECT_EQ(left[i], 0.25f);
    EXPECT_FALSE(fade.active());

    // An old drum that was silent leaves nothing to fade.
    DrumFade quiet;
    quiet.prepare(96000.0);
    quiet.capture(
        [](float* l, float* r, int len)
        {
            std::fill(l, l + len, 0.0f);
            std::fill(r, r + len, 0.0f);
        });
    EXPECT_FALSE(quiet.active());
}
