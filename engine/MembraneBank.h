#pragma once
// The struck head's modes, each a two-pole resonator excited by the beater's force in proportion
// to its shape at the point struck, with an energy follower per mode (what the page draws), and
// the far head: each mode of the near head and its twin on the far head are coupled both ways
// through the enclosed air, the volume-changing (axisymmetric) modes strongly, the others
// faintly, so the pair splits and trades its swing. The axisymmetric modes also pump the air
// cavity. Each mode rings by what it loses inside the skin and what it radiates; a side
// microphone hears the modes with an odd number of nodal diameters, the two halves of the head
// swinging in opposite phase.

#include "Lanes.h"
#include "Membrane.h"
#include "Portability.h"
#include "Resonator.h"
#include "Segment.h"

#include <array>
#include <cstddef>
#include <span>
#include <utility>

namespace korvend
{

class MembraneBank
{
  public:
    static constexpr int MODES = static_cast<int>(MEMBRANE.size());
    static constexpr int SLOTS = laneSlots(MODES);

    void prepare(double sampleRate);
    // Every mode untuned and at rest (a new drum); the far head off.
    void clear();
    // Whether there is a far head to drive (a two-headed drum).
    void setFarHead(bool on) { farHead = on; }
    bool hasFarHead() const { return farHead; }

    // Tunes each mode from the fundamental's frequency and 60 dB ring time on a head of `size`
    // inches: mode i sits at its Bessel zero's ratio to the fundamental's, lowered by the air's
    // load, and rings by the ring law below.
    void tune(double fundamentalHz, double fundamentalRing, double falloff, double size);
    // A beater resting at `pos` (0 centre .. POS_MAX) damps each mode by its shape there: a mode
    // with a node under the beater rings on.
    void restBeaterAt(double pos);
    // Sets every resonator to its tuned frequency times `glide` (a stretched head), near and far;
    // a mode above the usable band falls silent rather than alias.
    void setPitch(double glide);
    // The gain each mode is struck with at `pos` (0 centre .. POS_MAX).
    void strikeAt(double pos);
    // A beater meeting the ringing head at the point last struck: its swing there goes into the
    // beater, each mode losing `share` of its swing times its shape at the point squared. The far
    // head is not touched.
    void absorbAtStrike(double share);

    // Writes segment.nearHead[], farHead[] and airDrive[] for the segment's samples, from its
    // force and damping.
    template <Build B> void render(Segment& segment);

    // How long a mode of the head rings (s, to -60 dB) at `hz`: what the skin loses inside, growing
    // with the frequency ratio to the power of the skin's falloff, and what the mode radiates, as
    // the share `efficiency` (0..1) of what a mode larger than its wavelength radiates. The
    // fundamental rings for its tuned ring time; the upper band follows the same law at full
    // efficiency, so the decay goes on across the last mode without a step.
    struct RingLaw
    {
        double fundamentalHz = 0.0, fundamentalRing = 0.0, falloff = 0.0;
        double radiationAtFull = 0.0; // loss by radiation at full efficiency, re the skin's at f01
        double scale = 1.0;           // 1 + the fundamental's own radiation loss
        double at(double hz, double efficiency) const;
    };
    const RingLaw& ringLaw() const { return law; }
    // The head's stretch now: the sum of each mode's displacement squared, as its energy follower
    // holds its swing, in units of a stroke's impulse and of the fundamental's displacement. The
    // low modes, which move the head furthest, stretch it most.
    double strainEnergy() const
    {
        double sum = 0.0;
        for (int i = 0; i < MODES; ++i)
        {
            const double s = energy[static_cast<std::size_t>(i)] * strainWeight[static_cast<std::size_t>(i)];
            sum += s * s;
        }
        return sum;
    }
    // The strain energy a unit impulse at the centre leaves in the head.
    double centreStrokeStrain() const { return centreStrain; }

    double highestHz() const;   // the highest mode's tuned frequency
    double longestRing() const; // the longest ring time of a mode as its resonator rings it
    std::span<const double> frequencies() const { return {tunedHz.data(), MODES}; }
    std::span<const double> ringTimes() const { return {ringSeconds.data(), MODES}; }
    std::span<const double> strikeGains() const { return {gain.data(), MODES}; }
    // Each mode's shape at the point struck (1 at its peak) and the frequency it rings at now.
    std::span<const double> shapesAtStrike() const { return {shape.data(), MODES}; }
    std::span<const double> pitchedHz() const { return {nowHz.data(), MODES}; }
    std::span<const double> energies() const { return {energy.data(), MODES}; }
    // What mode i's near and far resonators ring at now, read back from their coefficients.
    Resonance nearResonance(int i) const { return near.resonance(i, sr); }
    Resonance farResonance(int i) const { return far.resonance(i, sr); }

  private:
    friend struct MembraneRender;

    double sr = 48000.0;
    double release = 0.0;   // the energy followers' fall per sample
    double farCouple = 0.0; // near head -> far head through the air, per sample
    RingLaw law;
    bool farHead = false;

    // Tuning.
    std::array<double, SLOTS> tunedHz{}, ringSeconds{};
    std::array<double, SLOTS> radiation{}; // how much of each mode a stroke excites and we hear
    std::array<double, SLOTS> strainWeight{}; // a mode's swing as we hear it -> its strain
    std::array<double, SLOTS> shape{}, nowHz{};
    double centreStrain = 0.0;
    // Run in lanes, so each on a lane boundary:
    alignas(32) std::array<double, SLOTS> farDrive{}; // how strongly the far head hears each mode
    alignas(32) std::array<double, SLOTS> gain{};     // the strike point's excitation of each mode
    alignas(32) std::array<double, SLOTS> farBack{};  // far head -> near head through the air, per sample
    alignas(32) std::array<double, SLOTS> side{};     // each mode's pickup by the side microphone
    alignas(32) std::array<double, SLOTS> restDepth{}; // a resting beater's damping of each mode per sample
    std::array<CachedRadius, SLOTS> nearRadius{}, farRadius{};
    std::array<TurningAngle, SLOTS> nearAngle{}, farAngle{}; // as tuned last, glide included

    // The resonators and the energy followers.
    ResonatorLanes<MODES> near, far;
    alignas(32) std::array<double, SLOTS> energy{};
};

// The bank's vector scheme. The wide (AVX2) build runs a few groups side by side over the whole
// segment: enough independent recursions to hide the latency of one, few enough that their state
// stays in sixteen registers. The baseline build's segments are one sample long and it runs one
// group at a time, the state in memory. Neither changes the order of the sums. The damping and
// force terms are left out when every damping is exactly 1 or every force exactly 0, which changes
// no value (x * 1 = x, x + 0 = x).
struct MembraneRender
{
    static constexpr int GROUPS = MembraneBank::SLOTS / 4;
    static constexpr int WIDE_GROUPS = 2; // near and far state of eight modes fill the registers

    // Lanes of four-mode group g that hold air-pumping (m = 0) modes, as a bit mask.
    static constexpr int airLanes(int g)
    {
        int mask = 0;
        for (int lane = 0; lane < 4; ++lane)
            if (4 * g + lane < MembraneBank::MODES && MEMBRANE[static_cast<std::size_t>(4 * g + lane)].m == 0)
                mask |= 1 << lane;
        return mask;
    }

    // The near head's and the far head's sums of a segment, four partial sums per sample, the near
    // head as the side microphone hears it, and what pumps the air.
    struct HeadSums
    {
        V4 near[SEGMENT_MAX];
        V4 far[SEGMENT_MAX];
        V4 side[SEGMENT_MAX];
        double air[SEGMENT_MAX];
    };

    // Groups [G0, G0 + NG) over `len` samples of the segment.
    template <bool Far, bool Damped, bool Forced, int G0, int NG>
    static KORVEND_INLINE void pass(MembraneBank& b, const Segment& s, HeadSums& sums, int len)
    {
        constexpr std::size_t N = NG;
        V4 y1[N], y2[N], en[N], z1[N], z2[N], a1[N], a2[N], bg[N];
        const double release = b.release, farCouple = b.farCouple;
        for (int j = 0; j < NG; ++j)
        {
            const int m = 4 * (G0 + j);
            y1[j] = load4(b.near.y1.data() + m);
            y2[j] = load4(b.near.y2.data() + m);
            en[j] = load4(b.energy.data() + m);
            z1[j] = load4(b.far.y1.data() + m);
            z2[j] = load4(b.far.y2.data() + m);
            a1[j] = load4(b.near.a1.data() + m);
            a2[j] = load4(b.near.a2.data() + m);
            bg[j] = load4(b.near.b.data() + m) * load4(b.gain.data() + m);
        }
        for (int k = 0; k < len; ++k)
        {
            const double F = s.force[k];
            const double dm = s.damping[k];
            // The first groups start the sums (from zero, as sample by sample); the others add on.
            V4 hs = G0 == 0 ? V4{0, 0, 0, 0} : sums.near[k];
            V4 rs = G0 == 0 ? V4{0, 0, 0, 0} : sums.far[k];
            V4 ss = G0 == 0 ? V4{0, 0, 0, 0} : sums.side[k];
            double air = G0 == 0 ? 0.0 : sums.air[k];
#pragma GCC unroll 16
            for (int j = 0; j < NG; ++j)
            {
                const int m = 4 * (G0 + j);
                // The choke damps every mode alike; a resting beater each by its shape under it.
                V4 dn = {dm, dm, dm, dm};
                if constexpr (Damped) dn = s.choke[k] * (1.0 - s.resting[k] * load4(b.restDepth.data() + m));
                V4 drive = bg[j] * F;
                if constexpr (Far)
                {
                    // The far head's last swing presses back through the air (as the far head
                    // holds it: damped by the choke, so a choked pair drains as one).
                    V4 farHeld = z1[j];
                    if constexpr (Damped) farHeld = farHeld * s.choke[k];
                    const V4 back = load4(b.farBack.data() + m) * farHeld;
                    drive = Forced ? drive + back : back;
                }
                const V4 y = twoPoleStep<Damped>(y1[j], y2[j], a1[j], a2[j], dn, Forced || Far, drive);
                hs += y;
                ss += y * load4(b.side.data() + m);
                const V4 ay = abs4(y);
                en[j] = ay > en[j] ? ay : en[j] * release;
                const int lanes = airLanes(G0 + j);
                for (int lane = 0; lane < 4; ++lane)
                    if (lanes & (1 << lane)) air += y[lane];
                if constexpr (Far)
                {
                    const V4 dr = load4(b.farDrive.data() + m) * y;
                    rs += twoPoleStep<Damped>(z1[j], z2[j], load4(b.far.a1.data() + m),
                                              load4(b.far.a2.data() + m), s.choke[k], true,
                                              load4(b.far.b.data() + m) * dr * farCouple);
                }
            }
            sums.near[k] = hs;
            sums.far[k] = rs;
            sums.side[k] = ss;
            sums.air[k] = air;
        }
        for (int j = 0; j < NG; ++j)
        {
            const int m = 4 * (G0 + j);
            store4(b.near.y1.data() + m, y1[j]);
            store4(b.near.y2.data() + m, y2[j]);
            store4(b.energy.data() + m, en[j]);
            if constexpr (Far)
            {
                store4(b.far.y1.data() + m, z1[j]);
                store4(b.far.y2.data() + m, z2[j]);
            }
        }
    }

    template <Build B, bool Far, bool Damped, bool Forced, std::size_t... P>
    static KORVEND_INLINE void passes(MembraneBank& b, Segment& s, HeadSums& sums, int len,
                                      std::index_sequence<P...>)
    {
        constexpr int most = groupsPerPass<B>(WIDE_GROUPS);
        (pass<Far, Damped, Forced, passOf(GROUPS, most, P).first, passOf(GROUPS, most, P).groups>(b, s, sums,
                                                                                                  len),
         ...);
    }

    template <Build B, bool Far, bool Damped, bool Forced>
    static KORVEND_INLINE void run(MembraneBank& b, Segment& s)
    {
        constexpr int most = groupsPerPass<B>(WIDE_GROUPS);
        const int len = B == Build::AVX2 ? s.length : 1;
        HeadSums sums;
        passes<B, Far, Damped, Forced>(
            b, s, sums, len, std::make_index_sequence<static_cast<std::size_t>(passCount(GROUPS, most))>{});
        for (int k = 0; k < len; ++k)
        {
            s.nearHead[k] = sum4(sums.near[k]);
            s.nearSide[k] = sum4(sums.side[k]);
            s.farHead[k] = Far ? sum4(sums.far[k]) : 0.0;
            s.airDrive[k] = sums.air[k];
        }
    }

    template <Build B, bool Far> static KORVEND_INLINE void withFar(MembraneBank& b, Segment& s)
    {
        if (s.damped)
        {
            if (s.forced)
                run<B, Far, true, true>(b, s);
            else
                run<B, Far, true, false>(b, s);
        }
        else
        {
            if (s.forced)
                run<B, Far, false, true>(b, s);
            else
                run<B, Far, false, false>(b, s);
        }
    }

    template <Build B> static KORVEND_INLINE void render(MembraneBank& b, Segment& s)
    {
        if (b.farHead)
            withFar<B, true>(b, s);
        else
            withFar<B, false>(b, s);
    }
};

template <Build B> KORVEND_INLINE void MembraneBank::render(Segment& segment)
{
    MembraneRender::render<B>(*this, segment);
}

} // namespace korvend
