#pragma once
// The last steps before the drum leaves the engine, on both channels alike: a treble lift, a DC
// blocker and a peak limiter with a soft clip after it, which together hold every written sample
// below PEAK (about -1.9 dBFS).

#include <array>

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
    void setAir(double air);

    // Runs `n` stereo samples, left and right interleaved in `mix`, through the stage and writes
    // them to outL[0..n-1] and outR[0..n-1]; a null pointer skips that channel. A pair that is not
    // finite is written as silence and kept out of the limiter.
    void process(const double* mix, float* outL, float* outR, int n);

    // The limiter's envelope: the largest recent peak, released with RELEASE_SECONDS.
    double envelope() const { return limiterEnvelope; }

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
