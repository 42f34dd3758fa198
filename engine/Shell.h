#pragma once
// The shell: four resonances of the drum's body, kicked once by every stroke and never damped by
// a hand on the head.

#include "Config.h"
#include "Lanes.h"
#include "Portability.h"
#include "Resonator.h"
#include "Segment.h"

#include <cmath>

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

    // Writes segment.shell[] for the segment's samples; the kick lands on its first.
    template <Build B> void render(Segment& segment);

    Resonance resonance(int i) const { return resonators.resonance(i, sr); }

  private:
    friend struct ShellRender;

    double sr = 48000.0;
    ResonatorLanes<RESONANCES> resonators;
    double pendingKick = 0.0;
};

struct ShellRender
{
    static KORVEND_INLINE void render(Shell& shell, Segment& s)
    {
        V4 y1 = load4(shell.resonators.y1.data());
        V4 y2 = load4(shell.resonators.y2.data());
        const V4 a1 = load4(shell.resonators.a1.data());
        const V4 a2 = load4(shell.resonators.a2.data());
        const V4 kick = load4(shell.resonators.b.data()) * shell.pendingKick;
        for (int k = 0; k < s.length; ++k)
            s.shell[k] = sum4(twoPoleStep<false>(y1, y2, a1, a2, 1.0, k == 0, kick));
        store4(shell.resonators.y1.data(), y1);
        store4(shell.resonators.y2.data(), y2);
        shell.pendingKick = 0.0;
    }
};

template <Build B> KORVEND_INLINE void Shell::render(Segment& segment)
{
    ShellRender::render(*this, segment);
}

} // namespace korvend
