#pragma once
// The dense band of short upper modes above the membrane's tuned ones: the attack and crack of a
// stroke. Drawn per head size from a generator of its own, so that retuning moves the same modes
// rather than reshuffling them; brighter toward the edge.

#include "Lanes.h"
#include "MembraneBank.h"
#include "Portability.h"
#include "Resonator.h"
#include "Segment.h"

#include <array>
#include <cstddef>
#include <span>
#include <utility>

namespace korvend
{

class UpperBand
{
  public:
    static constexpr int MODES = 56;
    static constexpr int SLOTS = laneSlots(MODES);

    void prepare(double sampleRate) { sr = sampleRate; }
    // Untuned and at rest (a new drum).
    void clear();
    // Draws the band of a head of `size` inches, from above the membrane's highest mode
    // (`highestModeHz`) to the top of the band, ringing by the membrane's own ring law (at full
    // radiation efficiency): the band goes on where the modes end. Each mode keeps the energy it
    // was voiced with under a skin of ring-time scale `skinT` and a resting hand `hand` (0 none ..
    // 1 full): the longer it rings, the softer it starts.
    void tune(double size, double highestModeHz, const MembraneBank::RingLaw& ring, double skinT, double hand);
    // Sets every resonator to its tuned frequency times `glide`; a mode above the usable band falls
    // silent.
    void setPitch(double glide);
    // The band's gains for a stroke at `pos`: brighter toward the edge.
    void strikeAt(double pos);

    // Writes segment.upperBand[] for the segment's samples, from its force and damping.
    template <Build B> void render(Segment& segment);

    double longestRing() const;
    std::span<const double> frequencies() const { return {tunedHz.data(), MODES}; }
    std::span<const double> ringTimes() const { return {ringSeconds.data(), MODES}; }
    // Each mode's level and sign as drawn, before the strike point's brightness.
    std::span<const double> levels() const { return {level.data(), MODES}; }
    std::span<const double> strikeGains() const { return {gain.data(), MODES}; }
    Resonance resonance(int i) const { return modes.resonance(i, sr); }

  private:
    friend struct UpperBandRender;

    double sr = 48000.0;
    std::array<double, SLOTS> tunedHz{}, ringSeconds{}, level{};
    alignas(32) std::array<double, SLOTS> gain{}; // the strike point's gains, run in lanes
    std::array<CachedRadius, SLOTS> radius{};
    std::array<TurningAngle, SLOTS> angle{}; // as tuned last, glide included
    ResonatorLanes<MODES> modes;
};

// The band's vector scheme, as the membrane's: passes of groups over the segment on the wide
// build, one group at a time over one-sample segments on the baseline build.
struct UpperBandRender
{
    static constexpr int GROUPS = UpperBand::SLOTS / 4;
    static constexpr int WIDE_GROUPS = 4;

    template <bool Damped, bool Forced, int G0, int NG>
    static KORVEND_INLINE void pass(UpperBand& b, const Segment& s, V4* sums, int len)
    {
        constexpr std::size_t N = NG;
        V4 q1[N], q2[N], a1[N], a2[N], bg[N];
        for (int j = 0; j < NG; ++j)
        {
            const int h = 4 * (G0 + j);
            q1[j] = load4(b.modes.y1.data() + h);
            q2[j] = load4(b.modes.y2.data() + h);
            a1[j] = load4(b.modes.a1.data() + h);
            a2[j] = load4(b.modes.a2.data() + h);
            bg[j] = load4(b.modes.b.data() + h) * load4(b.gain.data() + h);
        }
        for (int k = 0; k < len; ++k)
        {
            const double F = s.force[k];
            const double dm = s.damping[k];
            V4 hf = G0 == 0 ? V4{0, 0, 0, 0} : sums[k];
#pragma GCC unroll 16
            for (int j = 0; j < NG; ++j)
                hf += twoPoleStep<Damped>(q1[j], q2[j], a1[j], a2[j], dm, Forced, bg[j] * F);
            sums[k] = hf;
        }
        for (int j = 0; j < NG; ++j)
        {
            const int h = 4 * (G0 + j);
            store4(b.modes.y1.data() + h, q1[j]);
            store4(b.modes.y2.data() + h, q2[j]);
        }
    }

    template <Build B, bool Damped, bool Forced, std::size_t... P>
    static KORVEND_INLINE void passes(UpperBand& b, const Segment& s, V4* sums, int len,
                                      std::index_sequence<P...>)
    {
        constexpr int most = groupsPerPass<B>(WIDE_GROUPS);
        (pass<Damped, Forced, passOf(GROUPS, most, P).first, passOf(GROUPS, most, P).groups>(b, s, sums, len),
         ...);
    }

    template <Build B, bool Damped, bool Forced> static KORVEND_INLINE void run(UpperBand& b, Segment& s)
    {
        constexpr int most = groupsPerPass<B>(WIDE_GROUPS);
        const int len = B == Build::AVX2 ? s.length : 1;
        V4 sums[SEGMENT_MAX];
        passes<B, Damped, Forced>(
            b, s, sums, len, std::make_index_sequence<static_cast<std::size_t>(passCount(GROUPS, most))>{});
        for (int k = 0; k < len; ++k) s.upperBand[k] = sum4(sums[k]);
    }

    template <Build B> static KORVEND_INLINE void render(UpperBand& b, Segment& s)
    {
        if (s.damped)
        {
            if (s.forced)
                run<B, true, true>(b, s);
            else
                run<B, true, false>(b, s);
        }
        else
        {
            if (s.forced)
                run<B, false, true>(b, s);
            else
                run<B, false, false>(b, s);
        }
    }
};

template <Build B> KORVEND_INLINE void UpperBand::render(Segment& segment)
{
    UpperBandRender::render<B>(*this, segment);
}

} // namespace korvend
