#pragma once
// The shell: four resonances of the drum's body, kicked once by every stroke (or rung by a blow on
// the hoop it carries) and never damped by a hand on the head.

#include "Config.h"
#include "Lanes.h"
#include "Portability.h"
#include "Resonator.h"

#include <array>
#include <cmath>
#include <complex>
#include <span>

namespace korvend
{

class Shell
{
  public:
    static constexpr int RESONANCES = 4;

    void prepare(double sampleRate) { sr = sampleRate; }
    // The shell of `body` for a head of `size` inches, at rest. A kick not yet heard carries over
    // to the new shell, unless it is not a number.
    void newDrum(const Body& body, double size);

    // A stroke kicks the shell; it is heard from the next segment on.
    void kick(double amount) { pendingKick += amount; }
    // The frequencies of the resonances, as last tuned.
    std::span<const double> modeHz() const { return tunedHz; }
    // A blow on the hoop, which carries it into the shell: each resonance rings from the next
    // segment on as the blow's force, of spectrum `drive` at each of modeHz() (per unit impulse),
    // leaves it, at `level`, the upper ones driven less as by a kick.
    void strike(double level, std::span<const std::complex<double>> drive);

    // The resonances over one segment, their state held in locals from construction to
    // finish(): step() is one sample, and the kick lands on the first.
    class Run;

    Resonance resonance(int i) const { return resonators.resonance(i, sr); }

  private:
    friend class Run;

    double sr = 48000.0;
    ResonatorLanes<RESONANCES> resonators;
    double pendingKick = 0.0;
    std::array<double, RESONANCES> tunedHz{};
    std::array<double, RESONANCES> drive{}; // each resonance's share of a kick or a blow
};

class Shell::Run
{
  public:
    KORVEND_INLINE explicit Run(Shell& s)
        : shell(s), y1(load4(s.resonators.y1.data())), y2(load4(s.resonators.y2.data())),
          a1(load4(s.resonators.a1.data())), a2(load4(s.resonators.a2.data())),
          kick(load4(s.resonators.b.data()) * s.pendingKick)
    {
    }

    KORVEND_INLINE double step(bool first) { return sum4(twoPoleStep<false>(y1, y2, a1, a2, 1.0, first, kick)); }

    KORVEND_INLINE void finish()
    {
        store4(shell.resonators.y1.data(), y1);
        store4(shell.resonators.y2.data(), y2);
        shell.pendingKick = 0.0;
    }

  private:
    Shell& shell;
    V4 y1, y2;
    const V4 a1, a2, kick;
};

} // namespace korvend
