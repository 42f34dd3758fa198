#pragma once
// What takes swing out of the head and the air behind it beyond their own ring: a beater left on
// the head after a dead stroke (once it has bounced in) and a held choke. The factor applies per
// sample to the membrane, the far head and the air cavity; shell and hardware ring on.

#include "Rate.h"

namespace korvend
{

class HeadDamping
{
  public:
    void prepare(double sampleRate);
    void clear()
    {
        resting = false;
        settling = 0;
    }
    // The beater stays on the head: after it has bounced in, it damps the head.
    void deadStroke()
    {
        settling = bounceSamples;
        resting = true;
    }
    // Any other stroke lifts the beater at once.
    void lift() { resting = false; }

    // The choke for the block to come: 0 none .. 1 a full hand.
    void setChoke(double choke)
    {
        chokeFactor = choke > 0.0 ? perSample(1.0 - CHOKE_48K * choke, sampleRate) : 1.0;
    }

    // The factor at the next sample (1: none).
    double next()
    {
        double dm = 1.0;
        if (resting)
        {
            if (settling > 0)
                settling -= 1;
            else
                dm = restingFactor;
        }
        dm *= chokeFactor;
        return dm;
    }

  private:
    // The factor applies to both held samples of each resonator, which moves its poles from p to
    // d p: the swing falls by d each sample on top of its own ring. A beater resting on the head
    // (0.9988 per 48 kHz sample) takes it 40 dB further down in 80 ms; a full choke (0.4 % a
    // sample, 0.996) in 24 ms.
    static constexpr double RESTING_48K = 0.9988;
    static constexpr double CHOKE_48K = 0.004;

    double sampleRate = 48000.0;
    double restingFactor = 1.0;
    int bounceSamples = 0;
    double chokeFactor = 1.0;
    bool resting = false;
    int settling = 0;
};

} // namespace korvend
