// The render loop, in two builds chosen at run time: baseline x86-64 (SSE2), which runs the banks
// one sample at a time, and AVX2, which runs them across short segments of samples with their state
// in registers. The banks work on four lanes at a time with four explicit partial sums combined in
// a fixed order, and everything outside the banks is shared, so both builds do the same arithmetic
// in the same order and give the same samples bit for bit.

#include "Engine.h"
#include "Lanes.h"
#include "Portability.h"
#include "Rate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace korvend
{

namespace
{
// The output stage's bound, which the sum of two drums during a fade could pass.
constexpr double LIMIT_CEILING = OutputStage::CEILING;
constexpr double SOFT_CLIP = OutputStage::SOFT_CLIP;

// The stretched head relaxes back to pitch with this time constant, and is retuned only when
// the factor has moved by more than GLIDE_RETUNE (0.05 %, under a cent).
constexpr double GLIDE_TAU_S = 0.22;
constexpr double GLIDE_RETUNE = 0.0005;

// A held choke at full strength takes this much of the swing per 48 kHz sample.
constexpr double CHOKE_48K = 0.004;

// Gut snare strands: how much of the far head's (or, on a single head, the head's) swing reaches
// them, the slack they need before they buzz, and how often a buzz is a loud slap.
constexpr double SNARE_FROM_FAR = 0.0075;
constexpr double SNARE_FROM_NEAR = 0.012;
constexpr double SNARE_SLACK = 0.015;
constexpr double SNARE_SLAP_ODDS = 0.35;
constexpr double SNARE_SLAP = 2.2;
constexpr double SNARE_BRUSH = 0.6;

// Hand-noise bands last at most this long after a stroke; their tails fall with TAIL_S.
constexpr double HAND_NOISE_S = 0.25;
constexpr double HAND_TAIL_S = 0.05;
constexpr double HAND_DECAY_MIN_S = 0.0003; // shortest band decay, against dividing by zero

static_assert(Engine::NMODES % 4 == 0 && Engine::NHF % 4 == 0 && Engine::NCL % 4 == 0 && Engine::NSH == 4);

// Both builds render in segments: the AVX2 build of up to SEG samples, the baseline build of one.
// Only a segment's first sample can fire events, serve the roll or take a glide step, so within a
// segment the banks see fixed coefficients and can run sample after sample with their state in
// registers. The work of each sample is still done in the same order as sample by sample, and
// random numbers are drawn in the same order, so the sound is the same.
constexpr int SEG = 32;

struct Segment
{
    int len = 0;
    bool damped = false; // some dm != 1
    bool forced = false; // some F != 0
    double F[SEG];       // force on the head
    double dm[SEG];      // extra damping factor
    double drive[SEG];   // air-pumping modes, for the boom
    V4 hs[SEG];          // near head, four partial sums per sample
    V4 rs[SEG];          // far head
    V4 hf[SEG];          // upper band
    double cl[SEG];      // clatter
    double by[SEG];      // boom
    double ss[SEG];      // shell
};

// Lanes of four-mode group g that hold air-pumping (m = 0) modes, as a bit mask.
constexpr int airLanes(int g)
{
    int mask = 0;
    for (int lane = 0; lane < 4; ++lane)
        if (MEMBRANE[4 * g + lane].m == 0) mask |= 1 << lane;
    return mask;
}

// NG groups of four membrane modes, from group G0, over `len` samples of the segment. The far head
// hears each mode through the enclosed air: the axisymmetric modes strongly, the others faintly.
template <bool TwoHeads, bool Damped, bool Forced, int G0, int NG>
KORVEND_INLINE void modeGroups(Engine& e, Segment& s, int len)
{
    V4 y1[NG], y2[NG], en[NG], z1[NG], z2[NG], a1[NG], a2[NG], bg[NG];
    const double release = e.followRelease, farCouple = e.farCouple;
    for (int j = 0; j < NG; ++j)
    {
        const int m = 4 * (G0 + j);
        y1[j] = load4(e.my1.data() + m);
        y2[j] = load4(e.my2.data() + m);
        en[j] = load4(e.men.data() + m);
        z1[j] = load4(e.ry1.data() + m);
        z2[j] = load4(e.ry2.data() + m);
        a1[j] = load4(e.ma1.data() + m);
        a2[j] = load4(e.ma2.data() + m);
        bg[j] = load4(e.mb.data() + m) * load4(e.mGain.data() + m);
    }
    for (int k = 0; k < len; ++k)
    {
        const double F = s.F[k];
        const double dm = s.dm[k];
        // The first groups start the sums (from zero, as sample by sample); the others add on.
        V4 hs = G0 == 0 ? V4{0, 0, 0, 0} : s.hs[k];
        V4 rs = G0 == 0 ? V4{0, 0, 0, 0} : s.rs[k];
        double drive = G0 == 0 ? 0.0 : s.drive[k];
#pragma GCC unroll 16
        for (int j = 0; j < NG; ++j)
        {
            const int m = 4 * (G0 + j);
            const V4 y = twoPoleStep<Damped>(y1[j], y2[j], a1[j], a2[j], dm, Forced, bg[j] * F);
            hs += y;
            const V4 ay = abs4(y);
            en[j] = ay > en[j] ? ay : en[j] * release;
            const int air = airLanes(G0 + j);
            for (int lane = 0; lane < 4; ++lane)
                if (air & (1 << lane)) drive += y[lane];
            if constexpr (TwoHeads)
            {
                const V4 dr = load4(e.mFar.data() + m) * y;
                rs += twoPoleStep<Damped>(z1[j], z2[j], load4(e.ra1.data() + m), load4(e.ra2.data() + m), dm, true,
                                      load4(e.rb.data() + m) * dr * farCouple);
            }
        }
        s.hs[k] = hs;
        s.rs[k] = rs;
        s.drive[k] = drive;
    }
    for (int j = 0; j < NG; ++j)
    {
        const int m = 4 * (G0 + j);
        store4(e.my1.data() + m, y1[j]);
        store4(e.my2.data() + m, y2[j]);
        store4(e.men.data() + m, en[j]);
        if constexpr (TwoHeads)
        {
            store4(e.ry1.data() + m, z1[j]);
            store4(e.ry2.data() + m, z2[j]);
        }
    }
}

// NG groups of four upper-band modes, from group G0, over `len` samples of the segment.
template <bool Damped, bool Forced, int G0, int NG>
KORVEND_INLINE void bandGroups(Engine& e, Segment& s, int len)
{
    V4 q1[NG], q2[NG], a1[NG], a2[NG], bg[NG];
    for (int j = 0; j < NG; ++j)
    {
        const int h = 4 * (G0 + j);
        q1[j] = load4(e.hy1.data() + h);
        q2[j] = load4(e.hy2.data() + h);
        a1[j] = load4(e.ha1.data() + h);
        a2[j] = load4(e.ha2.data() + h);
        bg[j] = load4(e.hb.data() + h) * load4(e.hG.data() + h);
    }
    for (int k = 0; k < len; ++k)
    {
        const double F = s.F[k];
        const double dm = s.dm[k];
        V4 hf = G0 == 0 ? V4{0, 0, 0, 0} : s.hf[k];
#pragma GCC unroll 16
        for (int j = 0; j < NG; ++j) hf += twoPoleStep<Damped>(q1[j], q2[j], a1[j], a2[j], dm, Forced, bg[j] * F);
        s.hf[k] = hf;
    }
    for (int j = 0; j < NG; ++j)
    {
        const int h = 4 * (G0 + j);
        store4(e.hy1.data() + h, q1[j]);
        store4(e.hy2.data() + h, q2[j]);
    }
}

// The membrane modes with the far head, and the dense upper band (attack and crack). The wide
// (AVX2) build runs a few groups side by side over the whole segment: enough independent
// recursions to hide the latency of one, few enough that their state stays in sixteen registers.
// The narrow (SSE2) build has too few registers to hold several groups' state across samples: its
// segments are one sample long and it runs one group at a time, the state in memory. Neither
// changes the order of the sums.
template <bool TwoHeads, bool Damped, bool Forced, int... G>
KORVEND_INLINE void groupByGroup(Engine& e, Segment& s, std::integer_sequence<int, G...>)
{
    (modeGroups<TwoHeads, Damped, Forced, G, 1>(e, s, 1), ...);
}
template <bool Damped, bool Forced, int... G>
KORVEND_INLINE void bandByGroup(Engine& e, Segment& s, std::integer_sequence<int, G...>)
{
    (bandGroups<Damped, Forced, G, 1>(e, s, 1), ...);
}

template <bool Wide, bool TwoHeads, bool Damped, bool Forced> KORVEND_INLINE void banks(Engine& e, Segment& s)
{
    static_assert(Engine::NMODES == 24 && Engine::NHF == 56, "the grouping below covers 6 + 14 groups");
    if constexpr (Wide)
    {
        modeGroups<TwoHeads, Damped, Forced, 0, 2>(e, s, s.len);
        modeGroups<TwoHeads, Damped, Forced, 2, 2>(e, s, s.len);
        modeGroups<TwoHeads, Damped, Forced, 4, 2>(e, s, s.len);
        bandGroups<Damped, Forced, 0, 4>(e, s, s.len);
        bandGroups<Damped, Forced, 4, 4>(e, s, s.len);
        bandGroups<Damped, Forced, 8, 3>(e, s, s.len);
        bandGroups<Damped, Forced, 11, 3>(e, s, s.len);
    }
    else
    {
        groupByGroup<TwoHeads, Damped, Forced>(e, s, std::make_integer_sequence<int, Engine::NMODES / 4>{});
        bandByGroup<Damped, Forced>(e, s, std::make_integer_sequence<int, Engine::NHF / 4>{});
    }
}

// The damping and force terms are left out when every dm is exactly 1 or every F exactly 0,
// which changes no value (x * 1 = x, x + 0 = x).
template <bool Wide, bool TwoHeads> KORVEND_INLINE void runBanks(Engine& e, Segment& s)
{
    if (s.damped)
    {
        if (s.forced)
            banks<Wide, TwoHeads, true, true>(e, s);
        else
            banks<Wide, TwoHeads, true, false>(e, s);
    }
    else
    {
        if (s.forced)
            banks<Wide, TwoHeads, false, true>(e, s);
        else
            banks<Wide, TwoHeads, false, false>(e, s);
    }
}

// Clatter, boom and shell across `len` samples of the segment. Knocks and shell kicks arrive only
// with a segment's first sample, so the later samples only ring.
KORVEND_INLINE void bodySegment(Engine& e, Segment& s, int len)
{
    static_assert(Engine::NCL == 8, "the clatter runs as two groups of four");
    // Hoop and tacks, each knocked by a one-sample impulse; not damped by the hand.
    V4 c1[2], c2[2], ca1[2], ca2[2], knock[2];
    for (int j = 0; j < 2; ++j)
    {
        c1[j] = load4(e.cy1.data() + 4 * j);
        c2[j] = load4(e.cy2.data() + 4 * j);
        ca1[j] = load4(e.ca1.data() + 4 * j);
        ca2[j] = load4(e.ca2.data() + 4 * j);
        knock[j] = load4(e.cb.data() + 4 * j) * load4(e.cx.data() + 4 * j);
    }
    // The shell, kicked once per strike.
    V4 s1 = load4(e.sy1.data());
    V4 s2 = load4(e.sy2.data());
    const V4 sa1 = load4(e.sa1.data());
    const V4 sa2 = load4(e.sa2.data());
    const V4 kick = load4(e.sb.data()) * e.shellKick;
    // The air inside the drum, pumped by the volume-changing modes and a little (0.05) by the
    // beater's force itself.
    double by1 = e.by1;
    double by2 = e.by2;
    const double ba1 = e.ba1, ba2 = e.ba2, bbb = e.bbb, boomCouple = e.boomCouple;
    for (int k = 0; k < len; ++k)
    {
        V4 cl4 = {0, 0, 0, 0};
        for (int j = 0; j < 2; ++j)
            cl4 += twoPoleStep<false>(c1[j], c2[j], ca1[j], ca2[j], 1.0, k == 0, knock[j]);
        s.cl[k] = sum4(cl4);

        // The boom's damping scales the products rather than the held samples (a different
        // rounding from twoPole's, kept as the drum has always sounded).
        const double dm = s.dm[k];
        const double by = ba1 * by1 * dm - ba2 * by2 * dm + bbb * (boomCouple * s.drive[k] + 0.05 * s.F[k]);
        by2 = by1 * dm;
        by1 = by;
        s.by[k] = by;

        s.ss[k] = sum4(twoPoleStep<false>(s1, s2, sa1, sa2, 1.0, k == 0, kick));
    }
    for (int j = 0; j < 2; ++j)
    {
        store4(e.cy1.data() + 4 * j, c1[j]);
        store4(e.cy2.data() + 4 * j, c2[j]);
        store4(e.cx.data() + 4 * j, V4{0, 0, 0, 0});
    }
    store4(e.sy1.data(), s1);
    store4(e.sy2.data(), s2);
    e.shellKick = 0.0;
    e.by1 = by1;
    e.by2 = by2;
}
// What one render call holds fixed: parameters changed between calls take effect at the next.
struct BlockSetup
{
    double gH, gB, gS, gN, gNz, chokeF, snare, crackK, glideDecay, dt;

    explicit BlockSetup(const Engine& e)
    {
        const Params& p = e.params;
        // The level of each part in the mix, as voiced; OUT is the common scale to full scale.
        const double OUT = 0.03 * p.calib * p.master;
        gH = p.headLevel * OUT;
        gB = p.boomLevel * 1.2 * OUT * e.boomAmt;
        gS = p.shellLevel * 0.5 * OUT;
        gN = p.snareLevel * 40.0 * OUT;
        gNz = p.headLevel * 0.5 * OUT;
        chokeF = p.choke > 0.0 ? perSample(1.0 - CHOKE_48K * p.choke, e.sr) : 1.0;
        snare = p.snare;
        crackK = 0.25 + 1.1 * p.crack; // with no crack the upper band still sounds, at a quarter
        glideDecay = std::exp(-static_cast<double>(e.glideStep) / (GLIDE_TAU_S * e.sr));
        dt = 1.0 / e.sr;
    }
};

// The start of one sample after its events and roll: the glide step, the force on the head and
// the extra damping.
KORVEND_INLINE void beginSample(Engine& e, const BlockSetup& b, double& F, double& dm)
{
    // Pitch glide: the stretched head relaxes with a 0.22 s time constant, retuned in steps of
    // 0.67 ms (32 samples at 48 kHz) and only when the factor has moved noticeably.
    e.blockCount = static_cast<int>(static_cast<unsigned>(e.blockCount) + 1u);
    if (e.glideDue(static_cast<unsigned>(e.blockCount)))
    {
        e.glideAmt *= b.glideDecay;
        const double gf = 1.0 + e.glideAmt;
        if (std::abs(gf - e.glideF) > GLIDE_RETUNE)
        {
            e.glideF = gf;
            e.updateCoefs(gf);
        }
    }

    // The beater's force on the head at this sample.
    e.fRead = (e.fRead + 1) & (Engine::NPULSE - 1);
    F = e.fPulse[e.fRead];
    e.fPulse[e.fRead] = 0.0;

    // Extra damping: a beater left on the head after a dead stroke, and a held choke.
    dm = 1.0;
    if (e.mute != 0)
    {
        if (e.muteDelay > 0)
            e.muteDelay -= 1;
        else
            dm = e.deadDamp;
    }
    dm *= b.chokeF;
}

// The rest of one sample, from the head's sums and the body's parts: the noises and the mix,
// written as a left-right pair for the output stage. Advances the clock.
template <bool TwoHeads>
KORVEND_INLINE void finishSample(Engine& e, BlockSetup& b, double hs, double rs, double cl, double by,
                                 double ss, double* mix)
{
    const double gH = b.gH, gB = b.gB, gS = b.gS, gN = b.gN, gNz = b.gNz;
    const double snare = b.snare, dt = b.dt;

    // Beater click: a high-passed noise burst, until its envelope is 100 dB down.
    double ck = 0.0;
    if (e.clickEnv > 0.00001)
    {
        const double w = 2.0 * e.rand() - 1.0;
        ck = w * e.clickEnv * e.clickNoise;
        e.clickEnv *= e.clickDecay;
        e.clickLp += e.clickLpK * (ck - e.clickLp);
        const double hp = e.clickHpK * (e.clickHp + e.clickLp - e.clickX);
        e.clickX = e.clickLp;
        e.clickHp = hp;
        ck = hp;
    }

    // Hand noise: skin against skin, six bands each with its own envelope.
    double ns = 0.0;
    if (e.nbOn > 0)
    {
        e.nbOn -= 1;
        for (int b = 0; b < 6; ++b)
        {
            const double t = e.nbT[b];
            if (t > HAND_NOISE_S) continue;
            double en;
            if (t < e.nbPt[b])
                en = e.nbPk[b] * t / e.nbRise[b];
            else
            {
                const double d = t - e.nbPt[b];
                en = e.nbPk[b] * (std::exp(-d / std::max(HAND_DECAY_MIN_S, e.nbD[b])) +
                                  e.nbTail[b] * std::exp(-d / HAND_TAIL_S));
            }
            en = std::min(en, e.nbPk[b]);
            e.nbT[b] = t + dt;
            const double w = 2.0 * e.rand() - 1.0;
            double* s = e.nbS.data() + 4 * b;
            const double* c = e.nbC.data() + 5 * b;
            const double y = c[0] * w + c[2] * s[1] - c[3] * s[2] - c[4] * s[3];
            s[1] = s[0];
            s[0] = w;
            s[3] = s[2];
            s[2] = y;
            ns += y * e.nbG[b] * en;
        }
    }

    // Gut snare strands on the far head: they follow its swing and buzz once it exceeds the
    // strands' slack.
    double sn = 0.0;
    if (snare > 0.0)
    {
        const double src = TwoHeads ? SNARE_FROM_FAR * rs : SNARE_FROM_NEAR * hs;
        e.snEnv += (std::abs(src) - e.snEnv) * e.snareFollow;
        const double over = e.snEnv - SNARE_SLACK;
        double* s = e.snS.data();
        const double* c = e.snC.data();
        double x, y;
        if (over > 0.0)
        {
            const double r1 = e.rand();
            const double r2 = e.rand();
            x = (2.0 * r1 - 1.0) * over * snare * (r2 < SNARE_SLAP_ODDS ? SNARE_SLAP : SNARE_BRUSH) *
                e.snareNoise;
            y = c[0] * x + c[1] * s[1] - c[2] * s[2] - c[3] * s[3];
        }
        else
        {
            x = 0.0;
            y = c[1] * s[1] - c[2] * s[2] - c[3] * s[3];
            if (std::abs(y) < 1e-20) y = 0.0; // rung out, 400 dB down: stop before denormals
        }
        s[1] = s[0];
        s[0] = x;
        s[3] = s[2];
        s[2] = y;
        sn = y;
    }

    // Mix, with the click slightly off centre. The far head is heard through the near one at a
    // quarter; click and clatter go with the shell, the body's hard parts.
    const double mono =
        gH * (hs + 0.25 * rs) + gB * by + gS * (ss + 0.6 * ck + 4.5 * cl) + gN * sn + gNz * ns;
    const double side = 0.15 * gS * ck;
    mix[0] = mono + side;
    mix[1] = mono - side;

    e.clock += 1;
}

// The near head with the dense upper band: crack sets how loud the band is.
KORVEND_INLINE double headSum(double hs, double hf, const BlockSetup& b)
{
    return hs + hf * b.crackK * 2.2; // the band's level against the modes, as voiced
}

// The render loop of both builds: segments of samples, the banks run across each segment. The
// wide build's segments run up to SEG samples, the narrow build's one.
template <bool Wide, bool TwoHeads> KORVEND_INLINE void renderSegments(Engine& e, double* mix, int n)
{
    BlockSetup b(e);
    Segment seg;
    int done = 0;
    while (done < n)
    {
        // First sample of the segment: scheduled strokes and knocks, then a held roll.
        if (!e.events.empty()) e.fireDueEvents();
        if (e.roll != 0 && e.clock >= e.rollNext) e.serveRoll();

        beginSample(e, b, seg.F[0], seg.dm[0]);
        seg.forced = seg.F[0] != 0.0;
        seg.damped = seg.dm[0] != 1.0;
        seg.len = 1;
        if constexpr (Wide)
        {
            // The segment runs up to the next event, roll stroke or glide step.
            std::int64_t nextEvent = std::numeric_limits<std::int64_t>::max();
            nextEvent = std::min(nextEvent, e.events.nextAt());
            if (e.roll != 0) nextEvent = std::min(nextEvent, e.rollNext);
            const int room = std::min(SEG, n - done);
            for (int k = 1; k < room; ++k)
            {
                if (e.clock + k >= nextEvent || e.glideDue(static_cast<unsigned>(e.blockCount) + 1u)) break;
                beginSample(e, b, seg.F[k], seg.dm[k]);
                seg.forced |= seg.F[k] != 0.0;
                seg.damped |= seg.dm[k] != 1.0;
                seg.len = k + 1;
            }
        }

        // Membrane modes with the far head, and the dense upper band (attack and crack); then
        // clatter, boom and shell.
        runBanks<Wide, TwoHeads>(e, seg);
        bodySegment(e, seg, Wide ? seg.len : 1);

        for (int k = 0; k < seg.len; ++k)
        {
            const double rs = TwoHeads ? sum4(seg.rs[k]) : 0.0;
            finishSample<TwoHeads>(e, b, headSum(sum4(seg.hs[k]), sum4(seg.hf[k]), b), rs, seg.cl[k],
                                   seg.by[k], seg.ss[k], mix + 2 * (done + k));
        }
        done += seg.len;
    }
}

void renderBaseline(Engine& e, double* mix, int n)
{
    if (e.body->heads == 2)
        renderSegments<false, true>(e, mix, n);
    else
        renderSegments<false, false>(e, mix, n);
}

#ifdef KORVEND_X86_DISPATCH
KORVEND_AVX2 void renderAvx2(Engine& e, double* mix, int n)
{
    if (e.body->heads == 2)
        renderSegments<true, true>(e, mix, n);
    else
        renderSegments<true, false>(e, mix, n);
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

void Engine::addFade(float* outL, float* outR, int n)
{
    // Held within the bound of the output stage, which the sum of two drums could pass.
    constexpr float bound = static_cast<float>(LIMIT_CEILING / (1.0 + SOFT_CLIP * LIMIT_CEILING));
    for (int i = 0; i < n && fadePos < fadeLen; ++i, ++fadePos)
    {
        if (outL != nullptr) outL[i] = std::clamp(outL[i] + fadeL[fadePos], -bound, bound);
        if (outR != nullptr) outR[i] = std::clamp(outR[i] + fadeR[fadePos], -bound, bound);
    }
}

void Engine::process(float* outL, float* outR, int n)
{
    if (n < 1) return;
    output.setAir(params.air);
    // The drum in chunks, each mixed to a left-right pair per sample, then through the output stage.
    constexpr int CHUNK = 256;
    double mix[2 * CHUNK];
    for (int done = 0; done < n; done += CHUNK)
    {
        const int len = std::min(CHUNK, n - done);
#ifdef KORVEND_X86_DISPATCH
        if (activeSimdPath() == SimdPath::AVX2)
            renderAvx2(*this, mix, len);
        else
#endif
            renderBaseline(*this, mix, len);
        output.process(mix, outL != nullptr ? outL + done : nullptr, outR != nullptr ? outR + done : nullptr, len);
    }
    if (fadePos < fadeLen) addFade(outL, outR, n);
}

} // namespace korvend
