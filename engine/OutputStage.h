#pragma once
// The last steps before the drum leaves the engine, on both channels alike: a treble lift, a DC
// blocker and a peak limiter with a soft clip after it, which together hold every written sample
// below PEAK (about -1.9 dBFS).

#include "Lanes.h"
#include "Portability.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvend
{

class OutputStage
{
  public:
    // The limiter holds every sample to CEILING; the soft clip after it, x / (1 + SOFT_CLIP |x|),
    // bends the loudest peaks a little further, so nothing leaves above PEAK.
    static constexpr double CEILING = 0.89;
    static constexpr double SOFT_CLIP = 0.12;
    static constexpr double PEAK = CEILING / (1.0 + SOFT_CLIP * CEILING);
    static constexpr double RELEASE_SECONDS = 0.08; // the limiter's release time constant
    // The treble lift at full air: the change over one 48 kHz sample added back 1.5 times.
    static constexpr double LIFT_AT_FULL_AIR = 1.5;
    // The lift differences the output over 1/48000 s: at rates up to 8 x 48 kHz the older sample
    // is one of the last LIFT_TAPS.
    static constexpr int LIFT_TAPS = 9;

    void prepare(double sampleRate);
    // At rest: no lift history, no DC, the limiter open.
    void clear();
    // The treble lift, 0..1 (the "air" parameter).
    void setAir(double air) { liftGain = air * LIFT_AT_FULL_AIR; }

    // The limiter's envelope: the largest recent peak, released with RELEASE_SECONDS.
    double envelope() const { return limiterEnvelope; }

    // The stage over one block, its state held in locals from construction to finish(): one
    // stereo sample at a time, the same operations on both channels.
    class Run
    {
      public:
        explicit Run(OutputStage& stage);

        // Sample i of the block: left and right in, written to outL[i] and outR[i] (a null
        // pointer skips that channel). A pair that is not finite is written as silence and kept
        // out of the limiter.
        KORVEND_INLINE void step(double left, double right, float* outL, float* outR, int i)
        {
            V2 out = {left, right};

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

        // Puts the state back into the stage.
        void finish();

      private:
        OutputStage& stage;
        const double air, pole, release, frac;
        const int tap;
        double env;
        V2 hist[LIFT_TAPS];
        V2 dcx, dc;
    };

    // Runs `n` stereo samples, left and right interleaved in `mix`, through the stage and writes
    // them to outL[0..n-1] and outR[0..n-1].
    void process(const double* mix, float* outL, float* outR, int n);

  private:
    double dcPole = 0.0;         // the DC blocker's pole, about 4 Hz
    double limiterRelease = 0.0; // the envelope's factor per sample
    int liftTap = 1;             // the lift's older sample lies liftTap (+ liftFrac) samples back
    double liftFrac = 0.0;
    double liftGain = 0.0;

    double limiterEnvelope = 0.0;
    // The last LIFT_TAPS pairs before the lift, newest first, left and right interleaved.
    std::array<double, 2 * LIFT_TAPS> liftHistory{};
    std::array<double, 2> dcIn{}, dcOut{}; // the blocker's last input and output pair
};

} // namespace korvend
