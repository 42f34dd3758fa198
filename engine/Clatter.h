#pragma once
// The clatter of hoop and tacks: eight short resonances, knocked by a stroke's rattle a few
// milliseconds after it, never damped by the hand on the head.

#include "Lanes.h"
#include "Portability.h"
#include "Random.h"
#include "Resonator.h"
#include "Segment.h"

#include <array>

namespace korvend
{

class Clatter
{
  public:
    static constexpr int RESONATORS = 8;

    void prepare(double sampleRate) { sr = sampleRate; }
    // At rest, untuned.
    void clear();
    // Tunes each resonance a little off its nominal frequency and ring time, drawn from `random`:
    // every drum's hardware rattles a little differently. `ringSeconds` is the hardware's own.
    void tune(Xorshift32& random, double ringSeconds);

    // A knock on resonator `which`, heard from the next segment on.
    void knock(int which, double level) { knocks[which & (RESONATORS - 1)] += level; }

    // Writes segment.clatter[] for the segment's samples; the knocks land on its first.
    template <Build B> void render(Segment& segment);

    Resonance resonance(int i) const { return resonators.resonance(i, sr); }

  private:
    friend struct ClatterRender;

    double sr = 48000.0;
    ResonatorLanes<RESONATORS> resonators;
    std::array<double, RESONATORS> knocks{};
};

struct ClatterRender
{
    static KORVEND_INLINE void render(Clatter& c, Segment& s)
    {
        // Each resonator knocked by a one-sample impulse; the later samples only ring.
        V4 y1[2], y2[2], a1[2], a2[2], knock[2];
        for (int j = 0; j < 2; ++j)
        {
            y1[j] = load4(c.resonators.y1.data() + 4 * j);
            y2[j] = load4(c.resonators.y2.data() + 4 * j);
            a1[j] = load4(c.resonators.a1.data() + 4 * j);
            a2[j] = load4(c.resonators.a2.data() + 4 * j);
            knock[j] = load4(c.resonators.b.data() + 4 * j) * load4(c.knocks.data() + 4 * j);
        }
        for (int k = 0; k < s.length; ++k)
        {
            V4 sum = {0, 0, 0, 0};
            for (int j = 0; j < 2; ++j)
                sum += twoPoleStep<false>(y1[j], y2[j], a1[j], a2[j], 1.0, k == 0, knock[j]);
            s.clatter[k] = sum4(sum);
        }
        for (int j = 0; j < 2; ++j)
        {
            store4(c.resonators.y1.data() + 4 * j, y1[j]);
            store4(c.resonators.y2.data() + 4 * j, y2[j]);
        }
        c.knocks.fill(0.0);
    }
};

template <Build B> KORVEND_INLINE void Clatter::render(Segment& segment)
{
    ClatterRender::render(*this, segment);
}

} // namespace korvend
