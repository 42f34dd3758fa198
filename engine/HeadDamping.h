#pragma once
// What takes swing out of the head and the air behind it beyond their own ring: a beater left on
// the head after a dead stroke (once it has bounced in) and a held choke. The factor applies per
// sample to the upper band and the air cavity; the membrane's modes take the choke alike and the
// resting beater each by its shape under the beater (see MembraneBank::restBeaterAt), the far
// head the choke alone; shell and hardware ring on.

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
        restsNow = false;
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
        restsNow = false;
        if (resting)
        {
            if (settling > 0)
                settling -= 1;
            else
            {
                dm = restingFactor;
                restsNow = true;
            }
        }
        dm *= chokeFactor;
        return dm;
    }
    // At the sample next() last gave: whether the beater lay on the head, and the choke's factor.
    bool beaterRests() const { return restsNow; }
    double choke() const { return chokeFactor; }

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
    bool restsNow = false;
    int settling = 0;
};

} // namespace korvend
