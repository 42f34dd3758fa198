#pragma once
// The click of the beater on the skin: a burst of noise, low-passed and high-passed into the band
// a stick's tip makes, that dies within milliseconds.

#include "Random.h"

namespace korvend
{

class BeaterClick
{
  public:
    void prepare(double sampleRate);
    void clear() { level = lowPassed = highPassed = lastLowPassed = 0.0; }

    // A stroke adds to the burst.
    void strike(double amount) { level += amount; }

    // The click at the next sample; silent, drawing nothing, once the burst is 100 dB down.
    double next(Xorshift32& random)
    {
        if (!(level > SILENT)) return 0.0;
        const double w = 2.0 * random.uniform() - 1.0;
        const double ck = w * level * noiseLevel;
        level *= decay;
        lowPassed += lowPassStep * (ck - lowPassed);
        const double hp = highPassPole * (highPassed + lowPassed - lastLowPassed);
        lastLowPassed = lowPassed;
        highPassed = hp;
        return hp;
    }

  private:
    static constexpr double SILENT = 0.00001;

    double decay = 0.0;        // the burst's factor per sample: a 1.4 ms time constant
    double lowPassStep = 0.0;  // one-pole low-pass, about 5.3 kHz
    double highPassPole = 0.0; // one-pole high-pass, about 310 Hz
    double noiseLevel = 0.0;   // white noise scaled so that its spectrum keeps its level at any rate

    double level = 0.0, lowPassed = 0.0, highPassed = 0.0, lastLowPassed = 0.0;
};

} // namespace korvend
