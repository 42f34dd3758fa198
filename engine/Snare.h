#pragma once
// Gut snare strands across the far head: they follow its swing, and once that exceeds their slack
// they buzz against it, a noise band-passed around 3.2 kHz in proportion to the excess.

#include "BandPass.h"
#include "Random.h"

#include <cmath>

namespace korvend
{

class Snare
{
  public:
    // How much of the far head's swing (or, on a single head, the head's own) reaches the strands.
    static constexpr double FROM_FAR_HEAD = 0.0075;
    static constexpr double FROM_NEAR_HEAD = 0.012;
    static constexpr double SLACK = 0.015;    // the swing the strands take up before they buzz
    static constexpr double SLAP_ODDS = 0.35; // how often a buzz is a loud slap rather than a brush
    static constexpr double SLAP = 2.2;
    static constexpr double BRUSH = 0.6;

    void prepare(double sampleRate);
    // The strands' band at rest for a new drum. Their follower carries on from the old drum (it
    // settles within milliseconds), unless what it holds is not a number.
    void newDrum()
    {
        band.rest();
        if (!std::isfinite(follower)) follower = 0.0;
    }

    // The rattle at the next sample, from the swing the strands hear and the snare's amount (0..1):
    // two random numbers drawn while they buzz.
    double next(double swing, double amount, Xorshift32& random)
    {
        follower += (std::abs(swing) - follower) * follow;
        const double over = follower - SLACK;
        if (over > 0.0)
        {
            const double r1 = random.uniform();
            const double r2 = random.uniform();
            const double x = (2.0 * r1 - 1.0) * over * amount * (r2 < SLAP_ODDS ? SLAP : BRUSH) * noiseLevel;
            return band.step(x);
        }
        return band.ring();
    }

    // How far the strands swing now, as followed.
    double strandSwing() const { return follower; }

  private:
    double follow = 0.0; // the follower's step: the strands follow the head within 5.2 ms
    double noiseLevel = 0.0;
    BandPassFilter band;
    double follower = 0.0;
};

} // namespace korvend
