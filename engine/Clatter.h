#pragma once
// The clatter of hoop and tacks: eight short resonances, knocked by a stroke's rattle a few
// milliseconds after it, and four higher modes of the hoop alone, which only a blow on the hoop
// itself rings (a rim shot's stick, or the skin pulling at it). Never damped by the hand on the
// head.

#include "Lanes.h"
#include "Portability.h"
#include "Random.h"
#include "Resonator.h"

#include <array>
#include <complex>
#include <span>

namespace korvend
{

class Clatter
{
  public:
    // The resonances a knock may ring; the hoop's upper modes follow them.
    static constexpr int RESONATORS = 8;
    static constexpr int UPPER_MODES = 4;
    static constexpr int MODES = RESONATORS + UPPER_MODES;

    void prepare(double sampleRate) { sr = sampleRate; }
    // At rest, untuned.
    void clear();
    // Tunes each resonance a little off its nominal frequency and ring time, drawn from `random`:
    // every drum's hardware rattles a little differently. `ringSeconds` is the hardware's own.
    void tune(Xorshift32& random, double ringSeconds);

    // A knock on resonator `which`, heard from the next segment on.
    void knock(int which, double level) { knocks[which & (RESONATORS - 1)] += level; }

    // The frequencies of all MODES resonances, knocked ones first, as last tuned.
    std::span<const double> modeHz() const { return tunedHz; }
    // A blow on the hoop: every resonance rings from the next segment on as the blow's force, of
    // spectrum `drive` at each of modeHz() (per unit impulse), leaves it, at `level`; the upper
    // modes are driven less.
    void strike(double level, std::span<const std::complex<double>> drive);

    // The resonators over one segment, their state held in locals from construction to finish():
    // step() is one sample, and the knocks land on the first. It runs beside the air cavity and
    // the shell, sample by sample, so that their recursions overlap.
    class Run;

    Resonance resonance(int i) const { return resonators.resonance(i, sr); }

  private:
    friend class Run;

    double sr = 48000.0;
    static constexpr int GROUPS = MODES / 4;
    ResonatorLanes<MODES> resonators;
    alignas(32) std::array<double, MODES> knocks{}; // the upper modes' stay 0
    std::array<double, MODES> tunedHz{};
};

class Clatter::Run
{
  public:
    KORVEND_INLINE explicit Run(Clatter& c) : clatter(c)
    {
        for (int j = 0; j < GROUPS; ++j)
        {
            y1[j] = load4(c.resonators.y1.data() + 4 * j);
            y2[j] = load4(c.resonators.y2.data() + 4 * j);
            a1[j] = load4(c.resonators.a1.data() + 4 * j);
            a2[j] = load4(c.resonators.a2.data() + 4 * j);
            knock[j] = load4(c.resonators.b.data() + 4 * j) * load4(c.knocks.data() + 4 * j);
        }
    }

    // Each resonator knocked by a one-sample impulse on the first sample; later ones only ring.
    // The groups are summed in a fixed order.
    KORVEND_INLINE double step(bool first)
    {
        V4 sum = {0, 0, 0, 0};
        for (int j = 0; j < GROUPS; ++j) sum += twoPoleStep<false>(y1[j], y2[j], a1[j], a2[j], 1.0, first, knock[j]);
        return sum4(sum);
    }

    KORVEND_INLINE void finish()
    {
        for (int j = 0; j < GROUPS; ++j)
        {
            store4(clatter.resonators.y1.data() + 4 * j, y1[j]);
            store4(clatter.resonators.y2.data() + 4 * j, y2[j]);
        }
        clatter.knocks.fill(0.0);
    }

  private:
    Clatter& clatter;
    V4 y1[GROUPS], y2[GROUPS], a1[GROUPS], a2[GROUPS], knock[GROUPS];
};

} // namespace korvend
