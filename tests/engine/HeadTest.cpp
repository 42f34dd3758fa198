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

TEST(PitchGlide, RelaxesWithItsTimeConstantInSteps)
{
    // The stretch relaxes by exp(-step / (0.22 s x rate)) each step of 0.67 ms (32 samples at
    // 48 kHz); the factor follows only once it has moved by more than 0.05 %.
    struct Case
    {
        double sr;
        int step;
    };
    for (const Case c : {Case{48000.0, 32}, Case{44100.0, 29}, Case{96000.0, 64}, Case{8000.0, 5}})
    {
        PitchGlide glide;
        glide.prepare(c.sr);
        glide.reset();
        glide.stretch(0.1);
        EXPECT_EQ(glide.factor(), 1.0) << "a stroke stretches; the next step tunes";
        int retunes = 0;
        for (int n = 1; n <= 48 * c.step; ++n)
        {
            EXPECT_EQ(glide.stepsNext(), n % c.step == 0) << c.sr << " at " << n;
            retunes += glide.tick();
            if (n % c.step == 0)
                EXPECT_NEAR(glide.stretched(), 0.1 * std::exp(-n / (0.22 * c.sr)), 1e-12) << c.sr;
            if (n >= c.step)
                EXPECT_LE(std::abs(1.0 + glide.stretched() - glide.factor()), 0.0005 + 1e-15) << c.sr;
        }
        EXPECT_GT(retunes, 5);
        EXPECT_LT(retunes, 48);
    }
}

TEST(PitchGlide, StretchIsCappedAndResetStartsAfresh)
{
    PitchGlide glide;
    glide.prepare(48000.0);
    glide.reset();
    for (int i = 0; i < 10; ++i) glide.stretch(0.055);
    EXPECT_EQ(glide.stretched(), 0.25);
    glide.stretch(NaN);
    EXPECT_EQ(glide.stretched(), 0.25) << "what is no number adds nothing";
    for (int i = 0; i < 40; ++i) glide.tick();
    EXPECT_GT(glide.factor(), 1.2);
    glide.reset();
    EXPECT_EQ(glide.factor(), 1.0);
    EXPECT_EQ(glide.stretched(), 0.0);
    // The step count starts afresh: the next step is 32 samples on.
    for (int n = 1; n < 32; ++n) EXPECT_FALSE(glide.tick()) << n;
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
