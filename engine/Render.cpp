// The render loop, in two builds chosen at run time: baseline x86-64 (SSE2) and AVX2. The loop is
// the same for both; only the banks of resonators run their lanes their own way (see Lanes.h and
// the banks' render kernels), summing in a fixed order, so both builds give the same samples bit
// for bit. Each build is one function: the parts' kernels are inlined into it.
//
// Per segment of samples the loop reads as the sound travels: the beater's force and the damping
// of the head; the struck head, which drives the far head and pumps the air inside; the upper band;
// hoop and tacks, the air cavity and the shell; then per sample the click, the hand noise and the
// snare strands on the far head, and the mix of them all through the output stage.

#include "Engine.h"
#include "Portability.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace korvend
{

namespace
{
// The level of each part in the mix, as voiced. OUT is the common scale to full scale; the far
// head is heard through the near one at a quarter; click and clatter go with the shell, the body's
// hard parts, and the click sits slightly off centre.
struct MixLevels
{
    static constexpr double OUT = 0.03;
    static constexpr double BOOM = 1.2;
    static constexpr double SHELL = 0.5;
    static constexpr double SNARE = 40.0;
    static constexpr double HAND_NOISE = 0.5;
    static constexpr double FAR_HEAD = 0.25;
    static constexpr double CLICK = 0.6;
    static constexpr double CLATTER = 4.5;
    static constexpr double CLICK_SIDE = 0.15;
    // The upper band against the modes: with no crack it still sounds, at a quarter.
    static constexpr double BAND = 2.2;
    static constexpr double BAND_AT_NO_CRACK = 0.25;
    static constexpr double BAND_PER_CRACK = 1.1;

    double head, boom, shell, snare, handNoise, band;

    MixLevels(const Params& p, const Body& body)
    {
        const double out = OUT * p.calib * p.master;
        head = p.headLevel * out;
        boom = p.boomLevel * BOOM * out * body.boom;
        shell = p.shellLevel * SHELL * out;
        snare = p.snareLevel * SNARE * out;
        handNoise = p.headLevel * HAND_NOISE * out;
        band = BAND_AT_NO_CRACK + BAND_PER_CRACK * p.crack;
    }
};

} // namespace

// The loop itself, with the engine's parts at hand.
struct RenderLoop
{
    // The start of sample k of the segment, after its events and roll: the glide step, the
    // beater's force on the head and the extra damping.
    static KORVEND_INLINE void beginSample(Engine& e, Segment& s, int k)
    {
        if (e.glide.tick([&e] { return e.membrane.strainEnergy(); })) e.applyPitch(e.glide.factor());
        s.force[k] = e.contact.next();
        s.damping[k] = e.damping.next();
        s.choke[k] = e.damping.choke();
        s.resting[k] = e.damping.beaterRests() ? 1.0 : 0.0;
    }

    template <Build B> static KORVEND_INLINE void segments(Engine& e, float* outL, float* outR, int n)
    {
        // What one render call holds fixed: parameters changed between calls take effect at the next.
        const MixLevels level(e.params, *e.body);
        const double snare = e.params.snare;
        const bool farHead = e.membrane.hasFarHead();
        e.damping.setChoke(e.params.choke);
        e.output.setAir(e.params.air);
        OutputStage::Run output(e.output);

        Segment seg;
        int done = 0;
        while (done < n)
        {
            // First sample of the segment: scheduled strokes and knocks, then a held roll.
            if (e.scheduler.hasPending()) e.fireDueEvents();
            if (e.scheduler.rollDue()) e.serveRoll();

            beginSample(e, seg, 0);
            seg.forced = seg.force[0] != 0.0;
            seg.damped = seg.damping[0] != 1.0;
            seg.length = 1;
            if constexpr (B == Build::AVX2)
            {
                // The segment runs up to the next event, roll stroke or glide step.
                const std::int64_t next = e.scheduler.nextDue();
                const int room = std::min(SEGMENT_MAX, n - done);
                for (int k = 1; k < room; ++k)
                {
                    if (e.scheduler.now() + k >= next || e.glide.stepsNext()) break;
                    beginSample(e, seg, k);
                    seg.forced |= seg.force[k] != 0.0;
                    seg.damped |= seg.damping[k] != 1.0;
                    seg.length = k + 1;
                }
            }

            // The struck head drives the far head and pumps the air; the upper band rings with it.
            e.membrane.render<B>(seg);
            e.band.render<B>(seg);
            // Hoop and tacks, the air inside and the shell, side by side.
            Clatter::Run hoop(e.clatter);
            AirCavity::Run air(e.cavity);
            Shell::Run shell(e.shell);
            for (int k = 0; k < seg.length; ++k)
            {
                seg.clatter[k] = hoop.step(k == 0);
                seg.boom[k] = air.step(seg.airDrive[k], seg.damping[k]);
                seg.shell[k] = shell.step(k == 0);
            }
            hoop.finish();
            air.finish();
            shell.finish();

            for (int k = 0; k < seg.length; ++k)
            {
                // The near head with the dense upper band: crack sets how loud the band is.
                const double head = seg.nearHead[k] + seg.upperBand[k] * level.band * MixLevels::BAND;
                const double far = seg.farHead[k];
                const double ck = e.click.next(e.random);
                const double ns = e.hands.next(e.random);
                // The snare strands on the far head, or on a single head the head itself.
                double sn = 0.0;
                if (snare > 0.0)
                {
                    const double swing = farHead ? Snare::FROM_FAR_HEAD * far : Snare::FROM_NEAR_HEAD * head;
                    sn = e.snare.next(swing, snare, e.random);
                }
                const double mono =
                    level.head * (head + MixLevels::FAR_HEAD * far) + level.boom * seg.boom[k] +
                    level.shell *
                        (seg.shell[k] + MixLevels::CLICK * ck + MixLevels::CLATTER * seg.clatter[k]) +
                    level.snare * sn + level.handNoise * ns;
                // The side microphone hears the head's odd-diameter modes; the click sits a little
                // off centre.
                const double side = level.head * seg.nearSide[k] + MixLevels::CLICK_SIDE * level.shell * ck;
                output.step(mono + side, mono - side, outL, outR, done + k);
                e.scheduler.advance();
            }
            done += seg.length;
        }
        output.finish();
    }
};

namespace
{
void renderBaseline(Engine& e, float* outL, float* outR, int n)
{
    RenderLoop::segments<Build::BASELINE>(e, outL, outR, n);
}

#ifdef KORVEND_X86_DISPATCH
KORVEND_AVX2 void renderAvx2(Engine& e, float* outL, float* outR, int n)
{
    RenderLoop::segments<Build::AVX2>(e, outL, outR, n);
}
#endif

std::atomic<int> requestedPath{static_cast<int>(SimdPath::AUTO)};
} // namespace

bool cpuHasAvx2()
{
#ifdef KORVEND_X86_DISPATCH
    static const bool has = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

void setSimdPath(SimdPath path)
{
    requestedPath.store(static_cast<int>(path), std::memory_order_relaxed);
}

SimdPath activeSimdPath()
{
    const auto want = static_cast<SimdPath>(requestedPath.load(std::memory_order_relaxed));
    if (want == SimdPath::BASELINE || !cpuHasAvx2()) return SimdPath::BASELINE;
    return SimdPath::AVX2;
}

void Engine::process(float* outL, float* outR, int n)
{
    if (n < 1) return;
#ifdef KORVEND_X86_DISPATCH
    if (activeSimdPath() == SimdPath::AVX2)
        renderAvx2(*this, outL, outR, n);
    else
#endif
        renderBaseline(*this, outL, outR, n);
    // The old drum's fade, held within the bound of the output stage, which the sum of two drums
    // could pass.
    if (fade.active()) fade.addTo(outL, outR, n, static_cast<float>(OutputStage::PEAK));
}

} // namespace korvend
