#include "Engine.h"

#include "Rate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvend
{

namespace
{
constexpr double PI = std::numbers::pi;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A ring time is the time to fall 60 dB: ln 1000 = 6.91 nepers, as the drum was voiced.
constexpr double NEPERS_60DB = 6.91;

// The highest frequency anything is tuned to, as a fraction of the rate: well below half, so that
// no resonance folds over; hand-noise centres stay below a slightly lower one.
constexpr double TOP = 0.45;
constexpr double NOISE_TOP = 0.42;

// Per-sample factors as voiced at 48 kHz, and what each models.
constexpr double DEAD_DAMP_48K = 0.9988;      // beater left on the head: -40 dB in 67.5 ms
constexpr double FOLLOW_RELEASE_48K = 0.9997; // energy followers fall with a 69 ms time constant
constexpr double CLICK_DECAY_48K = 0.985;     // click burst: a 1.4 ms time constant
constexpr double CLICK_LP_48K = 0.5;          // click low-pass step: about 5.3 kHz
constexpr double CLICK_HP_48K = 0.96;         // click high-pass pole: about 310 Hz
constexpr double SNARE_FOLLOW_48K = 0.004;    // strands follow the far head within 5.2 ms
constexpr double FAR_COUPLE_48K = 0.008;      // near head -> far head, per sample
constexpr double BOOM_COUPLE_48K = 0.012;     // volume-changing modes -> boom, per sample

// The strokes the page and the MIDI map play by name.
enum class Stroke
{
    HIT,    // the beater at the position asked for, or the set one
    CENTRE, // at the centre
    OFF,    // off centre
    EDGE,   // near the edge
    RIM,    // the rim together with the skin's edge
    DEAD,   // the beater left on the head
    FLAM,   // a soft grace note, then the stroke
    ROLL,   // held: strokes from both hands at the roll rate
    CHOKE,  // held: a hand on the head
    NONE,   // a name the engine does not know: nothing happens
};

struct StrokeName
{
    const char* name;
    Stroke stroke;
};
constexpr StrokeName STROKE_NAMES[] = {
    {"hit", Stroke::HIT},   {"centre", Stroke::CENTRE}, {"off", Stroke::OFF},
    {"edge", Stroke::EDGE}, {"rim", Stroke::RIM},       {"dead", Stroke::DEAD},
    {"flam", Stroke::FLAM}, {"roll", Stroke::ROLL},     {"choke", Stroke::CHOKE},
};

Stroke strokeNamed(const std::string& name)
{
    for (const StrokeName& s : STROKE_NAMES)
        if (name == s.name) return s.stroke;
    return Stroke::NONE;
}

// Where the named strokes land, as a fraction of the radius from the centre. A position is held
// to POS_MAX: the outermost ring of the skin, still inside the rim.
constexpr double POS_CENTRE = 0.05;
constexpr double POS_OFF = 0.45;
constexpr double POS_EDGE = 0.82;
constexpr double POS_RIM = 0.95;
constexpr double POS_MAX = 0.97;

// A flam's grace note: its share of the velocity, how much further out it lands, and how far out
// at most.
constexpr double FLAM_GRACE = 0.35;
constexpr double FLAM_OUT = 0.08;
constexpr double FLAM_GRACE_MAX_POS = 0.9;

// The first zero of the Bessel function J0: the fundamental's j, to which the mode ratios are
// taken.
constexpr double J0_FIRST_ZERO = 2.4048;

// How strongly the far head hears a mode through the enclosed air: an axisymmetric mode changes
// the air's volume and drives it strongly, the others only faintly.
constexpr double FAR_AXISYMMETRIC = 0.45;
constexpr double FAR_OTHER = 0.06;

// A rim shot against a stroke on the skin: the beater grazes the skin (a shorter, weaker
// contact, less hand noise, hardly any stretch) and hits the hoop (more clatter, click and shell).
struct RimShot
{
    static constexpr double CONTACT = 0.35; // contact time
    static constexpr double FORCE = 0.15;   // force on the skin
    static constexpr double CLATTER = 1.5;  // clatter, in place of the beater's hardness
    static constexpr double CLICK = 1.6;    // added to the beater's click
    static constexpr double SHELL = 1.4;    // shell kick (a stroke on the skin: SKIN_SHELL)
    static constexpr double HAND = 0.4;     // hand noise
    static constexpr double STRETCH = 0.1;  // pitch glide
};
constexpr double SKIN_SHELL = 0.18; // shell kick of a stroke on the skin

constexpr double LOUDNESS_EXP = 1.25;   // stroke amplitude = velocity^1.25
constexpr double GLIDE_MAX = 0.25;      // the head stretches at most 25 % sharp
constexpr double DEAD_BOUNCE_S = 0.018; // a dead stroke's beater bounces in before it damps

// A band-pass voiced at 48 kHz with centre fc and quality q (the bilinear form, unity gain at the
// centre), as its centre angle w0 and bandwidth term al = sin(w0) / (2 Q) at `sr`. The bilinear
// transform squeezes a band toward half the rate, so at another rate the band is designed to have
// the edges (in Hz) it has at 48 kHz, and with them the same share of a noise's power.
struct BandPass
{
    double w0, al;
};
BandPass bandPass(double fc, double q, double sr)
{
    BandPass bp;
    bp.w0 = 2.0 * PI * fc / sr;
    bp.al = std::sin(bp.w0) / (2.0 * q);
    if (sr == Engine::REF_RATE || !(fc > 0.0) || fc >= 0.5 * Engine::REF_RATE) return bp;
    const double half = std::tan(PI * fc / Engine::REF_RATE);
    const double spread = std::sqrt(1.0 / (q * q) + 4.0);
    const double fLo = Engine::REF_RATE / PI * std::atan(half * 0.5 * (spread - 1.0 / q));
    const double fHi = Engine::REF_RATE / PI * std::atan(half * 0.5 * (spread + 1.0 / q));
    if (fHi >= 0.49 * sr) return bp; // an edge at half the rate cannot be kept: leave the band as is
    const double lo = std::tan(PI * fLo / sr);
    const double hi = std::tan(PI * fHi / sr);
    const double centre = std::sqrt(lo * hi);
    bp.w0 = 2.0 * std::atan(centre);
    bp.al = std::sin(bp.w0) * (hi - lo) / (2.0 * centre);
    return bp;
}

// Clatter resonances of hoop and tacks, Hz (each configure detunes them a little).
constexpr std::array<double, Engine::NCL> clF = {1800, 2300, 2900, 3500, 4200, 5100, 6000, 7200};

// The two-pole resonator y = a1 y1 - a2 y2 + b x for a frequency f (Hz) and a 60 dB ring time T (s).
struct Resonator
{
    double w, r, a1, a2, b;
};
Resonator resonator(double f, double T, double sr)
{
    Resonator c;
    c.w = 2.0 * PI * f / sr;
    c.r = std::exp(-NEPERS_60DB / (T * sr));
    c.a1 = 2.0 * c.r * std::cos(c.w);
    c.a2 = c.r * c.r;
    c.b = std::sin(c.w);
    return c;
}

std::uint32_t xorshift(std::uint32_t& state)
{
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

// round(v) taken as a 32-bit integer: floor(v + 0.5) wrapped modulo 2^32 (0 when not finite).
std::uint32_t wrap32(double v)
{
    double r = std::floor(v + 0.5);
    if (!std::isfinite(r)) return 0;
    r = std::fmod(r, 4294967296.0);
    if (r < 0) r += 4294967296.0;
    return static_cast<std::uint32_t>(r);
}
} // namespace

Engine::Engine(double sampleRate) : sr(sampleRate)
{
    params = Params{};
    cfg = Config{};
    seed = 0x51ED27u;
    N = NMODES;
    version = 0;
    rollSide = 1;
    glideF = 1.0;
    strokeInterval = std::max<std::int64_t>(1, roundSamples(STROKE_SECONDS * sr));

    // A resonator's response to a force that lasts a given time does not depend on the rate, but
    // one driven every sample by another resonator's swing grows with the rate: those couplings
    // scale with the sample period. White noise spreads its power up to half the rate: a noise
    // source scales with the square root of the rate to keep its level in every band.
    const double period = REF_RATE / sr; // one sample, in 48 kHz samples
    deadDamp = perSample(DEAD_DAMP_48K, sr);
    followRelease = perSample(FOLLOW_RELEASE_48K, sr);
    clickDecay = perSample(CLICK_DECAY_48K, sr);
    clickLpK = followStep(CLICK_LP_48K, sr);
    clickHpK = perSample(CLICK_HP_48K, sr);
    clickNoise = std::sqrt(sr / REF_RATE);
    snareFollow = followStep(SNARE_FOLLOW_48K, sr);
    snareNoise = std::sqrt(sr / REF_RATE);
    glideStep = std::max(1, static_cast<int>(std::lround(32.0 / period)));
    glideMask = (glideStep & (glideStep - 1)) == 0 ? glideStep - 1 : -1;
    farCouple = FAR_COUPLE_48K * period;
    boomCouple = BOOM_COUPLE_48K * period;
    output.prepare(sr);
    for (auto* a : {&mPoleT, &rPoleT}) a->fill(NaN);
    hPoleT.fill(NaN);
    configure(Config{});
}

void Engine::configure(const Config& config)
{
    // The drum may be ringing: its last milliseconds are kept to fade out under the new one.
    if (body != nullptr) fadeOutOldDrum();

    // Whatever the old drum's output stage or followers held, the new one starts from rest; a
    // value that is not finite (from absurd input) is never carried into the new drum.
    output.clear();
    if (!std::isfinite(snEnv)) snEnv = 0.0;
    if (!std::isfinite(shellKick)) shellKick = 0.0;

    cfg = config;
    cfg.size = boundSize(cfg.size);

    body = findBody(cfg.body);
    skin = findSkin(cfg.skin);
    beater = findBeater(cfg.beater);

    for (std::vector<double>* v :
         {&mF, &mT, &mRad, &ma1, &ma2, &mb, &my1, &my2, &men, &mGain, &ry1, &ry2, &ra1, &ra2, &rb})
        v->assign(N, 0.0);
    mM.assign(N, 0);

    for (auto* a : {&hF, &hT, &hBase, &hG, &ha1, &ha2, &hb, &hy1, &hy2}) a->fill(0.0);
    for (auto* a : {&ca1, &ca2, &cb, &cy1, &cy2, &cx}) a->fill(0.0);

    // Hoop and tacks: a war drum's tighter hardware rings shorter.
    const double clT = cfg.body == "war" ? 0.03 : 0.06;
    for (int k = 0; k < NCL; ++k)
    {
        const double u1 = rand();
        const double u2 = rand();
        const double f = std::min(clF[k] * (0.9 + 0.2 * u1), TOP * sr);
        const double T = clT * (0.7 + 0.6 * u2);
        const Resonator c = resonator(f, T, sr);
        ca1[k] = c.a1;
        ca2[k] = c.a2;
        cb[k] = c.b;
    }

    // A new drum starts unstretched; the tuning below applies no glide.
    glideAmt = 0.0;
    glideF = 1.0;
    retune();
    setPos(params.pos);

    // Shell: resonances scale with the inverse square root of the size, upper ones ring shorter
    // and are driven less.
    for (auto* a : {&sa1, &sa2, &sb, &sy1, &sy2}) a->fill(0.0);
    const double scale = std::sqrt(36.0 / cfg.size);
    for (int k = 0; k < NSH; ++k)
    {
        const double f = std::min(body->shell[k] * scale, TOP * sr);
        const double T = body->shellT / (1.0 + 0.3 * k);
        const Resonator c = resonator(f, T, sr);
        sa1[k] = c.a1;
        sa2[k] = c.a2;
        sb[k] = c.b / (1.0 + 0.5 * k);
    }

    by1 = by2 = 0.0;
    boomAmt = body->boom;

    fPulse.fill(0.0);
    fRead = 0;
    clickEnv = clickLp = clickHp = clickX = 0.0;

    for (auto* a : {&nbPk, &nbPt, &nbRise, &nbD, &nbTail}) a->fill(0.0);
    nbC.fill(0.0);
    nbG.fill(0.0);
    nbS.fill(0.0);
    nbOn = 0;
    nbT.fill(1.0);
    for (int b = 0; b < 6; ++b)
    {
        const double fb = HAND_NB[b].fc;
        // A band too near half the rate keeps its quality at a centre held below the top.
        const double fc = std::min(fb, NOISE_TOP * sr);
        const BandPass bp =
            fb > NOISE_TOP * sr
                ? BandPass{2.0 * PI * fc / sr, std::sin(2.0 * PI * fc / sr) / (2.0 * HAND_NB[b].q)}
                : bandPass(fc, HAND_NB[b].q, sr);
        const double w0 = bp.w0;
        const double al = bp.al;
        const double a0 = 1.0 + al;
        nbC[5 * b] = al / a0;
        nbC[5 * b + 1] = 0.0;
        nbC[5 * b + 2] = -al / a0;
        nbC[5 * b + 3] = -2.0 * std::cos(w0) / a0;
        nbC[5 * b + 4] = (1.0 - al) / a0;
        // A band above the usable range is silenced rather than folded down.
        nbG[b] = fb > TOP * sr ? 0.0 : HAND_NBK[b] * std::sqrt(sr / REF_RATE);
    }

    // Gut snare strands: a broad band-pass around 3.2 kHz.
    const BandPass sbp = bandPass(3200.0, 0.7, sr);
    const double sw = sbp.w0;
    const double sal = sbp.al;
    const double sa0 = 1.0 + sal;
    snC = {sal / sa0, -sal / sa0, -2.0 * std::cos(sw) / sa0, (1.0 - sal) / sa0};
    snS.fill(0.0);

    blockCount = mute = muteDelay = 0;

    version += 1;
}

void Engine::fadeOutOldDrum()
{
    // Render the old drum on, as it is, with nothing new happening: no scheduled strokes, no
    // roll. Everything that outlives a configure is put back as it was.
    const int n = std::min(FADE_MAX, std::max(1, static_cast<int>(std::lround(FADE_SECONDS * sr))));
    const std::int64_t keepClock = clock;
    const std::uint32_t keepSeed = seed;
    const int keepRoll = roll;
    const int keepHits = hits;
    const double keepShellKick = shellKick;
    const double keepSnEnv = snEnv;
    std::swap(events, parked);
    roll = 0;

    constexpr int chunk = 256;
    float left[chunk];
    float right[chunk];
    for (int done = 0; done < n; done += chunk)
    {
        const int len = std::min(chunk, n - done);
        process(left, right, len);
        std::copy(left, left + len, scratchL.begin() + done);
        std::copy(right, right + len, scratchR.begin() + done);
    }

    std::swap(events, parked);
    clock = keepClock;
    seed = keepSeed;
    roll = keepRoll;
    hits = keepHits;
    shellKick = keepShellKick;
    snEnv = keepSnEnv;

    // A raised cosine from the last level down to nothing.
    bool sounding = false;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 + 0.5 * std::cos(PI * (i + 1) / (n + 1));
        fadeL[i] = static_cast<float>(scratchL[i] * w);
        fadeR[i] = static_cast<float>(scratchR[i] * w);
        sounding = sounding || fadeL[i] != 0.0f || fadeR[i] != 0.0f;
    }
    fadeLen = sounding ? n : 0;
    fadePos = 0;
}

double Engine::ringSeconds() const
{
    double T = 0.0;
    for (int i = 0; i < N; ++i) T = std::max(T, std::max(0.01, mT[i]));
    for (int h = 0; h < NHF; ++h) T = std::max(T, hT[h]);
    // The boom's ring time from its pole radius; shell and clatter ring far shorter.
    if (br > 0.0 && br < 1.0) T = std::max(T, -NEPERS_60DB / (sr * std::log(br)));
    return std::isfinite(T) ? T : 0.0;
}

void Engine::retune()
{
    const double tune = std::pow(2.0, (params.tension + params.bend) / 12.0);
    // Hair left on the hide loads the head: it sits lower.
    const double hairK = cfg.skin == "hair" ? 0.9 : 1.0;
    f01 = 2400.0 / cfg.size * tune * hairK;

    // A hand or cloth on the head takes up to 85 % off every ring time of the head and of the
    // air behind it.
    const double handDamp = 1.0 - 0.85 * std::min(1.0, params.damp + params.press);
    const double Tbase = (0.5 + 2.2 * std::pow(cfg.size / 36.0, 0.8)) * skin->T * handDamp;

    for (int i = 0; i < N; ++i)
    {
        const MembraneMode& row = MEMBRANE[i];
        const double ratio = row.j / J0_FIRST_ZERO;
        // Air loading lowers the low modes most, pulling the series toward harmonic.
        const double load = 1.0 - 0.12 / (1.0 + row.m + 2.0 * (row.n - 1.0));
        mF[i] = f01 * ratio * load / 0.88;
        mT[i] = Tbase / std::pow(ratio, skin->hi);
        mM[i] = static_cast<int>(row.m);
        mRad[i] = mM[i] == 0 ? 1.0 : (mM[i] == 1 ? 0.55 : 0.3) * std::min(1.5, std::sqrt(ratio));
        // Only the axisymmetric modes change the volume of air: they reach the far head strongly.
        mFar[i] = mM[i] == 0 ? FAR_AXISYMMETRIC : FAR_OTHER;
    }

    double fTop = 0.0;
    for (int i = 0; i < N; ++i) fTop = std::max(fTop, mF[i]);
    const double flo = std::max(1.04 * fTop, 300.0);
    const double fhi = std::min(9500.0, TOP * sr);

    // The upper band's draws come from a generator seeded by the size alone, so retuning moves the
    // same band modes rather than reshuffling them.
    std::uint32_t hseed = wrap32(cfg.size * 7.0) ^ 0x2468ACEu;
    auto hr = [&hseed] { return xorshift(hseed) / 4294967296.0; };

    const double Th = 0.16 * skin->T * (1.0 - 0.8 * std::min(1.0, params.damp + params.press));
    for (int h = 0; h < NHF; ++h)
    {
        const double u = (h + hr()) / 56.0;
        const double fh = flo + (fhi - flo) * std::pow(u, 1.8);
        hF[h] = fh;
        hT[h] = std::max(0.006, Th * std::pow(flo / fh, 0.7));
        const double s = hr();
        const double g = hr();
        hBase[h] = (s < 0.5 ? -1.0 : 1.0) * (0.5 + g) * std::pow(flo / fh, 0.25);
    }

    // The air inside the shell: a Helmholtz-like cavity below the fundamental, deeper shells
    // lower and longer. It follows the tuning (tension and bend) and is damped through the head.
    const double fAir = f01 * (0.55 + 0.25 * (1.0 - body->depth));
    const double TAir = (0.6 + 1.6 * body->depth * skin->T) * handDamp;
    bw = 2.0 * PI * fAir / sr;
    br = std::exp(-NEPERS_60DB / (TAir * sr));
    ba1 = 2.0 * br * std::cos(bw);
    ba2 = br * br;
    bbb = std::sin(bw);

    // A retune keeps a hard hit's glide under way: the new tuning carries the factor last applied.
    updateCoefs(glideF);
    // The gains of the point last struck, from the band just drawn.
    setPos(curPos);
}

void Engine::updateCoefs(double gf)
{
    const double top = TOP * sr;
    // The pole radius exp(-6.91 / (T sr)) depends on the ring time only, which a glide leaves alone.
    auto radius = [this](double T, double& cachedT, double& cachedR)
    {
        if (T != cachedT)
        {
            cachedT = T;
            cachedR = std::exp(-NEPERS_60DB / (T * sr));
        }
        return cachedR;
    };
    auto set = [this](double f, double r, double& a1, double& a2, double& b)
    {
        const double w = 2.0 * PI * f / sr;
        a1 = 2.0 * r * std::cos(w);
        a2 = r * r;
        b = std::sin(w);
    };
    for (int i = 0; i < N; ++i)
    {
        const double f = mF[i] * gf;
        if (f > 0.0 && f <= top)
        {
            const double T = std::max(0.01, mT[i]);
            set(f, radius(T, mPoleT[i], mPoleR[i]), ma1[i], ma2[i], mb[i]);
            // The far head is tuned a little higher and, loaded by the near head, rings shorter.
            const double Tfar = std::max(0.01, 0.55 * mT[i]);
            set(std::min(1.025 * f, top), radius(Tfar, rPoleT[i], rPoleR[i]), ra1[i], ra2[i], rb[i]);
        }
        else
        {
            // Above the usable band (or not a frequency at all): silent rather than aliased.
            ma1[i] = ma2[i] = mb[i] = 0.0;
        }
    }
    for (int h = 0; h < NHF; ++h)
    {
        const double fh = hF[h] * gf;
        if (fh > 0.0 && fh <= top)
            set(fh, radius(hT[h], hPoleT[h], hPoleR[h]), ha1[h], ha2[h], hb[h]);
        else
            ha1[h] = ha2[h] = hb[h] = 0.0;
    }
}

void Engine::setPos(double pos)
{
    const std::vector<double>& peak = mpeak();
    double p = pos;
    if (p != p)
        p = POS_MAX;
    else if (p < 0.0)
        p = 0.0;
    else if (p > POS_MAX)
        p = POS_MAX;

    // Each mode is excited in proportion to its shape at the point struck; a mode with a nodal
    // circle inside that point is excited with the opposite sign.
    for (int i = 0; i < N; ++i)
    {
        const MembraneMode& row = MEMBRANE[i];
        mGain[i] = besselJ(static_cast<int>(row.m), row.j * p) / peak[i] * mRad[i];
    }
    // Strikes toward the edge are brighter.
    const double e = 0.35 + 0.9 * p;
    for (int h = 0; h < NHF; ++h) hG[h] = hBase[h] * e;
    curPos = p;
}

void Engine::setParam(ParamId id, double value)
{
    if (!std::isfinite(value)) return;
    value = boundParam(id, value);
    params[id] = value;
    switch (id)
    {
    case ParamId::TENSION:
    case ParamId::BEND:
    case ParamId::DAMP:
    case ParamId::PRESS:
        retune();
        break;
    case ParamId::POS:
        setPos(value);
        break;
    default:
        break;
    }
}

void Engine::setParam(const std::string& name, double value)
{
    const int index = Params::indexOf(name);
    if (index >= 0) setParam(static_cast<ParamId>(index), value);
}

void Engine::resetParams()
{
    const double calibration = params.calib;
    params = Params{};
    params.calib = calibration;
    retune();
    setPos(params.pos); // the default strike point too, not the last one struck
}

void Engine::trigger(const std::string& kind, double vel, double pos)
{
    if (pos != pos) pos = params.pos;

    // A stroke the player asks for counts against the stroke limit; the main stroke of a flam
    // and the strokes of a roll come from strokes already counted or from the roll's own rate.
    const auto play = [this](double v, double p, StrokeKind k)
    {
        if (takeStroke()) strike(v, p, k);
    };
    switch (strokeNamed(kind))
    {
    case Stroke::HIT:
        play(vel, pos, StrokeKind::HEAD);
        break;
    case Stroke::CENTRE:
        play(vel, POS_CENTRE, StrokeKind::HEAD);
        break;
    case Stroke::OFF:
        play(vel, POS_OFF, StrokeKind::HEAD);
        break;
    case Stroke::EDGE:
        play(vel, POS_EDGE, StrokeKind::HEAD);
        break;
    case Stroke::RIM:
        play(vel, POS_RIM, StrokeKind::RIM);
        break;
    case Stroke::DEAD:
        play(vel, pos, StrokeKind::DEAD);
        break;
    case Stroke::FLAM:
    {
        // The grace note lands a little further out (FLAM_OUT) at FLAM_GRACE of the velocity;
        // the main stroke follows. Over the stroke limit neither is played.
        if (!takeStroke()) return;
        strike(FLAM_GRACE * vel, std::min(FLAM_GRACE_MAX_POS, pos + FLAM_OUT), StrokeKind::HEAD);
        Event ev;
        ev.type = EventType::STRIKE;
        ev.at = clock + roundSamples(boundParam(ParamId::FLAM_MS, params.flamMs) * 0.001 * sr);
        ev.pos = pos;
        ev.vel = vel;
        ev.kind = StrokeKind::HEAD;
        events.push_back(ev);
        break;
    }
    case Stroke::ROLL:
        roll = 1;
        rollVel = vel;
        rollNext = clock;
        break;
    case Stroke::CHOKE:
        params.choke = 1.0;
        break;
    case Stroke::NONE:
        break;
    }
}

void Engine::release(const std::string& kind)
{
    switch (strokeNamed(kind))
    {
    case Stroke::ROLL:
        roll = 0;
        break;
    case Stroke::CHOKE:
        params.choke = 0.0;
        break;
    default:
        break;
    }
}

void Engine::pulse(double amp, double tc, double sharp)
{
    // The contact lasts a whole number of 48 kHz samples, as the beaters were voiced; at other
    // rates the same contact is sampled at the midpoints of their own samples, so its spectrum
    // (and with it how brightly the modes ring) does not depend on the rate.
    double len48 = std::floor(tc * REF_RATE + 0.5);
    if (!(len48 >= 2.0)) len48 = 2.0;
    double len = len48 * (sr / REF_RATE);
    if (len > MAX_PULSE) len = MAX_PULSE;
    const int n = std::max(1, static_cast<int>(std::ceil(len - 0.5)));

    // A raised half sine, more peaked for a harder contact, normalised so that every pulse carries
    // the same impulse: a longer contact only spreads it thinner.
    const double ex = 1.0 + 2.5 * sharp;
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s = std::pow(std::sin(PI * (i + 0.5) / len), ex);
        pulseShape[i] = s;
        norm += s;
    }
    for (int i = 0; i < n; ++i) fPulse[(fRead + 1 + i) & (NPULSE - 1)] += amp * pulseShape[i] / norm * 76.0;
}

void Engine::handNoise(double a)
{
    for (int b = 0; b < 6; ++b)
    {
        const HandLevel& lv = HAND_LV[b];
        nbPk[b] = std::pow(10.0, lv.peakDb / 20.0) * a * 1.6;
        nbPt[b] = lv.peakT;
        nbRise[b] = std::max(0.0002, lv.rise);
        nbD[b] = lv.decay;
        nbTail[b] = std::pow(10.0, lv.tailDb / 20.0);
        nbT[b] = 0.0;
    }
    nbOn = static_cast<int>(roundSamples(0.25 * sr));
}

void Engine::clatter(double amp, int count, double spreadMs)
{
    if (count < 1) return;
    for (int c = 0; c < count; ++c)
    {
        const double r1 = rand();
        Event ev;
        ev.type = EventType::CLATTER;
        ev.k = static_cast<int>(std::floor(8.0 * r1));
        const double r2 = rand();
        ev.at = clock + roundSamples(spreadMs * r2 * 0.001 * sr) + 1;
        const double r3 = rand();
        ev.amp = amp * (0.5 + r3);
        ev.pos = NaN;
        events.push_back(ev);
    }
}

bool Engine::strokeAllowed() const
{
    return std::max(strokeFull, clock) - clock <= (STROKE_BURST - 1) * strokeInterval;
}

bool Engine::takeStroke()
{
    if (!strokeAllowed()) return false;
    strokeFull = std::max(strokeFull, clock) + strokeInterval;
    return true;
}

void Engine::strike(double vel, double pos, StrokeKind kind)
{
    vel = std::min(vel, 1.0);
    vel = std::max(vel, 0.01);
    if (vel != vel) vel = 1.0;
    if (pos != curPos) setPos(pos);

    const bool rim = kind == StrokeKind::RIM;
    const Beater& b = *beater;
    const double amp = std::pow(vel, LOUDNESS_EXP);
    const double crack = params.crack;

    // Harder hits leave the head sooner, hence brighter; a rim shot only grazes it.
    double tc = b.tc * std::pow(vel + 0.15, -0.22);
    if (rim) tc = tc * RimShot::CONTACT;
    pulse((rim ? RimShot::FORCE : 1.0) * amp, tc, b.hard * vel);

    // A hard beater hitting hard stiffens into a very short spike (0.15 ms).
    if (b.hard > 0.0) pulse(crack * vel * amp * b.hard * 0.5, 0.00015, 0.0);

    // Hoop and tacks rattle a few milliseconds later (within 3 ms), from a beater harder than 0.2.
    if (rim || b.hard > 0.2) clatter(amp * crack * (rim ? RimShot::CLATTER : b.hard) * 0.8, rim ? 3 : 2, 3.0);

    clickEnv += amp * (b.click + (rim ? RimShot::CLICK : 0.0));
    shellKick += amp * (rim ? RimShot::SHELL : SKIN_SHELL);

    const double hn = b.hand * (rim ? RimShot::HAND : 1.0);
    if (hn > 0.0) handNoise(amp * hn);

    // A hard hit stretches the head for a moment: the pitch jumps and sags back.
    glideAmt =
        std::min(GLIDE_MAX, glideAmt + params.glide * 0.11 * (amp * amp) * (rim ? RimShot::STRETCH : 1.0));

    if (kind == StrokeKind::DEAD)
    {
        // The beater stays on the head: after it has bounced in, it damps the head.
        muteDelay = static_cast<int>(roundSamples(DEAD_BOUNCE_S * sr));
        mute = 1;
    }
    else
        mute = 0;

    hits += 1;
}

void Engine::fireDueEvents()
{
    // Newest first; knocks that firing schedules wait at least a sample.
    events.fireDue(clock,
                   [this](const Event& ev)
                   {
                       if (ev.type == EventType::CLATTER)
                           cx[ev.k & (NCL - 1)] += ev.amp;
                       else if (ev.type == EventType::STRIKE)
                           strike(ev.vel, ev.pos, ev.kind);
                   });
}

void Engine::serveRoll()
{
    rollSide = -rollSide;
    const double r1 = rand();
    const double r2 = rand();
    // Every stroke varies a little: the velocity from 72 to 100 % of the held one, the place by up
    // to 0.06 of the radius, the spacing by up to 10 % either way. The weaker hand plays 10 %
    // softer, and the two hands land 0.04 either side of the set position, no further out than 0.9.
    const double v = rollVel * (0.72 + 0.28 * r1) * (rollSide > 0 ? 1.0 : 0.9);
    double p = params.pos + (r2 - 0.5) * 0.12 + rollSide * 0.04;
    p = std::min(p, 0.9);
    p = std::max(p, 0.0);
    strike(v, p, StrokeKind::HEAD);
    const double r3 = rand();
    // Fewer than one stroke a second is no roll: the rate is held to its range, 1 to 100.
    const double rate = params.rollRate >= 1.0 ? boundParam(ParamId::ROLL_RATE, params.rollRate) : 1.0;
    rollNext = clock + roundSamples(sr / rate * (0.9 + 0.2 * r3));
}

} // namespace korvend
