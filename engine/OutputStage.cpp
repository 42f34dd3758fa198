#include "OutputStage.h"

#include "Lanes.h"
#include "Rate.h"

#include <algorithm>
#include <cmath>

namespace korvend
{

namespace
{
constexpr double DC_POLE_48K = 0.9995; // the DC blocker's pole at 48 kHz: about 4 Hz, below the boom
} // namespace

void OutputStage::prepare(double sr)
{
    dcPole = perSample(DC_POLE_48K, sr);
    limiterRelease = std::exp(-1.0 / (RELEASE_SECONDS * sr));
    // The lift's older sample lies 1/48000 s back, between two taps at other rates.
    const double back = std::min(std::max(sr / REF_RATE, 0.01), LIFT_TAPS - 1.0);
    liftTap = static_cast<int>(std::floor(back));
    liftFrac = back - liftTap;
}

void OutputStage::clear()
{
    limiterEnvelope = 0.0;
    liftHistory.fill(0.0);
    dcIn.fill(0.0);
    dcOut.fill(0.0);
}

void OutputStage::setAir(double air)
{
    liftGain = air * LIFT_AT_FULL_AIR;
}

void OutputStage::process(const double* mix, float* outL, float* outR, int n)
{
    // The state in locals for the block; left and right travel as one pair, the same operations on
    // both channels.
    const double air = liftGain, pole = dcPole, release = limiterRelease, frac = liftFrac;
    const int tap = liftTap;
    double env = limiterEnvelope;
    V2 hist[LIFT_TAPS];
    for (int k = 0; k < LIFT_TAPS; ++k) hist[k] = V2{liftHistory[2 * k], liftHistory[2 * k + 1]};
    V2 dcx = {dcIn[0], dcIn[1]};
    V2 dc = {dcOut[0], dcOut[1]};

    for (int i = 0; i < n; ++i)
    {
        V2 out = {mix[2 * i], mix[2 * i + 1]};

        // Treble lift: the change over one 48 kHz sample period added back. At 48 kHz and its
        // multiples the older sample is a tap of the history; between taps it is interpolated.
        V2 older;
        if (frac == 0.0)
            older = hist[tap - 1];
        else
        {
            const V2 a = tap == 0 ? out : hist[tap - 1];
            older = a * (1.0 - frac) + hist[tap] * frac;
        }
        const V2 d = out - older;
        for (int k = tap; k > 0; --k) hist[k] = hist[k - 1];
        hist[0] = out;
        out += air * d;

        // DC blocker, about 4 Hz: low enough to keep the boom.
        dc = out - dcx + pole * dc;
        dcx = out;
        out = dc;

        // Limiter with instant attack. The envelope releases first and is then raised to the
        // peak, so it never sits below a peak it has to hold and no sample leaves above the
        // ceiling.
        const V2 zero = out - out; // 0 for a finite sample, NaN for an infinite or undefined one
        if (!(zero[0] == 0.0 && zero[1] == 0.0))
        {
            out = V2{0.0, 0.0};
        }
        else
        {
            const double pk = std::max(std::abs(out[0]), std::abs(out[1]));
            const double released = env * release;
            env = pk > released ? pk : released;
            if (env > CEILING) out *= CEILING / env;
        }

        // Soft clip.
        out = out / (1.0 + SOFT_CLIP * abs2(out));
        if (outL != nullptr) outL[i] = static_cast<float>(out[0]);
        if (outR != nullptr) outR[i] = static_cast<float>(out[1]);
    }

    limiterEnvelope = env;
    for (int k = 0; k < LIFT_TAPS; ++k)
    {
        liftHistory[2 * k] = hist[k][0];
        liftHistory[2 * k + 1] = hist[k][1];
    }
    dcIn = {dcx[0], dcx[1]};
    dcOut = {dc[0], dc[1]};
}

} // namespace korvend
