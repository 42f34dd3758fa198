#pragma once
// A hard hit stretches the head: the membrane's tension rises with its stretch, which grows as the
// square of its displacement summed over its modes (see MembraneBank::strainEnergy), and the pitch
// rises with it. So the stretch follows the head's energy as it rings down, and once the head is
// quiet it is back at its tuning. The stretch follows the energy with FOLLOW_SECONDS, in steps of
// STEP_SECONDS, and the head is retuned only when the pitch has moved by more than RETUNE (0.02 %,
// under a cent).

#include <algorithm>
#include <cmath>

namespace korvend
{

class PitchGlide
{
  public:
    static constexpr double MOST = 0.25; // the head stretches at most 25 % sharp
    // The stretch settles on the head's energy within milliseconds: the time the stretch takes to
    // run across the head in its own plane, far faster than the head's transverse waves.
    static constexpr double FOLLOW_SECONDS = 0.004;
    // The hide gives under a stretch it is held at: what it held longer than this is relaxed.
    static constexpr double RELAX_SECONDS = 0.2;
    static constexpr double STEP_48K = 32.0; // samples between steps at 48 kHz (0.67 ms)
    static constexpr double RETUNE = 0.0002;

    void prepare(double sampleRate);
    // Unstretched, the step count started afresh.
    void reset()
    {
        stretchNow = 0.0;
        relaxed = 0.0;
        applied = 1.0;
        count = 0;
    }

    // How far the head stretches per unit of its strain energy (0: the pitch stays put).
    void setStretchPerEnergy(double perEnergy) { stretchPerEnergy = std::isfinite(perEnergy) ? perEnergy : 0.0; }

    // Counts one sample. At a step it reads the head's strain energy from `headEnergy()` and moves
    // the stretch toward it; true when that moved the pitch enough to retune the head, and
    // factor() is then the new factor.
    template <typename HeadEnergy> bool tick(HeadEnergy&& headEnergy)
    {
        count = static_cast<int>(static_cast<unsigned>(count) + 1u);
        if (!due(static_cast<unsigned>(count))) return false;
        double e = headEnergy();
        if (!(e >= 0.0 && e < INFINITY)) e = 0.0; // a head with no number in it does not stretch
        const double held = e - relaxed;
        relaxed += relax * held;
        const double target = std::clamp(stretchPerEnergy * held, 0.0, MOST);
        stretchNow += follow * (target - stretchNow);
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

    int step = 32;         // samples between two steps
    int stepMask = 31;     // step - 1 when that is a power of two, else -1
    double follow = 0.0;   // the stretch's step toward the head's energy, per step
    double relax = 0.0;    // the hide's relaxation, per step
    double relaxed = 0.0;  // the head's energy the hide has given to
    double stretchPerEnergy = 0.0;
    double stretchNow = 0.0, applied = 1.0;
    int count = 0;
};

} // namespace korvend
