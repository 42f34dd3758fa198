#pragma once
// A hard hit stretches the head for a moment: the pitch jumps sharp and sags back. The stretch
// relaxes with TAU_SECONDS, in steps of STEP_SECONDS, and the head is retuned only when the pitch
// has moved by more than RETUNE (0.05 %, under a cent).

#include <algorithm>
#include <cmath>

namespace korvend
{

class PitchGlide
{
  public:
    static constexpr double MOST = 0.25; // the head stretches at most 25 % sharp
    static constexpr double TAU_SECONDS = 0.22;
    static constexpr double STEP_48K = 32.0; // samples between steps at 48 kHz (0.67 ms)
    static constexpr double RETUNE = 0.0005;

    void prepare(double sampleRate);
    // Unstretched, the step count started afresh.
    void reset()
    {
        stretchNow = 0.0;
        applied = 1.0;
        count = 0;
    }

    // A stroke stretches the head further, up to MOST.
    void stretch(double amount) { stretchNow = std::min(MOST, stretchNow + amount); }

    // Counts one sample. True when it took a step that moved the pitch enough to retune the head;
    // factor() is then the new factor.
    bool tick()
    {
        count = static_cast<int>(static_cast<unsigned>(count) + 1u);
        if (!due(static_cast<unsigned>(count))) return false;
        stretchNow *= decay;
        const double gf = 1.0 + stretchNow;
        if (std::abs(gf - applied) > RETUNE)
        {
            applied = gf;
            return true;
        }
        return false;
    }
    // Whether the next sample counted takes a step.
    bool stepsNext() const { return due(static_cast<unsigned>(count) + 1u); }

    // The factor the head is tuned by now (1 at rest), and how far it is stretched.
    double factor() const { return applied; }
    double stretched() const { return stretchNow; }

  private:
    bool due(unsigned n) const
    {
        return stepMask >= 0 ? (n & static_cast<unsigned>(stepMask)) == 0
                             : n % static_cast<unsigned>(step) == 0;
    }

    int step = 32;      // samples between two steps
    int stepMask = 31;  // step - 1 when that is a power of two, else -1
    double decay = 0.0; // the stretch's factor per step
    double stretchNow = 0.0, applied = 1.0;
    int count = 0;
};

} // namespace korvend
