#pragma once
// One great drum, rendered sample by sample: a bank of 24 membrane modes with a far head driven
// through the air inside, a dense band of short upper modes, clatter of hoop and tacks, shell
// resonances, the air "boom", hand noise and a gut snare, then a small output stage.

#include "Config.h"
#include "DrumView.h"
#include "EventQueue.h"
#include "Membrane.h"
#include "OutputStage.h"
#include "Rate.h"
#include "Params.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvend
{

// Envelope of each hand-noise band after a hand or fist stroke (fitted to recorded slaps):
// peak level (dB), time of the peak (s), rise (s), decay (s), tail level (dB).
struct HandLevel
{
    double peakDb;
    double peakT;
    double rise;
    double decay;
    double tailDb;
};
inline constexpr std::array<HandLevel, 6> HAND_LV = {{
    {-21.065, 0.003, 0.003, 0.018, -35.919},
    {-26.797, 0.003, 0.003, 0.03, -15.866},
    {-33.145, 0.003, 0.003, 0.03, -11.359},
    {-38.309, 0.003, 0.003, 0.024, -45.0},
    {-33.962, 0.0008, 0.0005, 0.0011, -45.0},
    {-38.125, 0.0008, 0.0005, 0.002, -45.0},
}};

// The six hand-noise bands: centre (Hz) and quality, and each band's gain at 48 kHz.
struct HandBand
{
    double fc;
    double q;
};
inline constexpr std::array<HandBand, 6> HAND_NB = {{
    {1341.64, 1.677},
    {2323.79, 1.936},
    {3674.23, 2.449},
    {5612.49, 2.245},
    {8774.96, 2.194},
    {14071.25, 2.010},
}};
inline constexpr std::array<double, 6> HAND_NBK = {10.8346, 8.7381, 7.9826, 6.3581, 5.4967, 5.1267};

class Engine
{
  public:
    static constexpr int NMODES = 24;      // membrane modes
    static constexpr int NHF = 56;         // upper band
    static constexpr int NCL = 8;          // clatter resonators
    static constexpr int NSH = 4;          // shell resonators
    static constexpr int NPULSE = 4096;    // force ring
    static constexpr int MAX_PULSE = 4000; // longest contact, samples (the softest fist up to 280 kHz)

    // However it is played, trigger() makes at most STROKE_BURST strokes at once and, beyond
    // that, one a millisecond: a host sending thousands of notes at one instant costs a bounded
    // amount of work per block, while a drummer never comes near the limit. A stroke over the
    // limit is not played (nor a flam's main stroke). A roll is bounded by its own rate.
    static constexpr int STROKE_BURST = 16;
    static constexpr double STROKE_SECONDS = 0.001;

    explicit Engine(double sampleRate);

    // Reference rate of every time constant and coupling written per sample.
    static constexpr double REF_RATE = korvend::REF_RATE;

    // Builds the drum `config` names. A drum that still rings fades out over FADE_SECONDS in the
    // next samples rendered, under the new one; the output stage starts afresh.
    void configure(const Config& config);
    // The ring time (s, to -60 dB) of the longest-ringing part of the current drum as tuned now:
    // how long a stroke may still be heard.
    double ringSeconds() const;
    void retune();
    void updateCoefs(double gf);
    void setPos(double pos);
    // The engine's random generator, a 32-bit xorshift on seed: a double in [0, 1).
    double rand()
    {
        std::uint32_t x = seed;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        seed = x;
        return x / 4294967296.0;
    }
    // Sets parameter `id`, held to its range (a value that is not finite is ignored), and retunes
    // what depends on it.
    void setParam(ParamId id, double value);
    // The same by name, as the page, a saved state and the MIDI map say it; an unknown name is ignored.
    void setParam(const std::string& name, double value);
    // Every sound parameter back to its default, except the calibration of the current drum.
    void resetParams();

    void trigger(const std::string& kind, double vel, double pos);
    void release(const std::string& kind);
    void strike(double vel, double pos, StrokeKind kind);
    void clatter(double amp, int count, double spreadMs);
    void pulse(double amp, double tc, double sharp);
    void handNoise(double a);

    // Renders n samples into outL[0..n-1] and outR[0..n-1]; a null pointer skips that channel.
    // The caller must have denormals flushed (ScopedFlushDenormals).
    void process(float* outL, float* outR, int n);

    // What can be read of the drum: its modes, the strike, the parameters (see DrumView).
    DrumView view() const { return DrumView(*this); }

    double sr;
    Params params;
    Config cfg;
    std::uint32_t seed = 0;
    std::int64_t clock = 0;
    int hits = 0;
    EventQueue events;
    // Always empty: stands in for `events` while a configure renders the old drum out, so nothing
    // scheduled fires there (swapping queues moves their buffers and allocates nothing).
    EventQueue parked;
    // Stroke limit: samples between strokes at the sustained rate, and the clock value at which
    // the limit has room for STROKE_BURST strokes again.
    std::int64_t strokeInterval = 1;
    std::int64_t strokeFull = 0;
    int roll = 0;
    std::int64_t rollNext = 0;
    double rollVel = 0.0;
    int rollSide = 1;
    const Body* body = nullptr;
    const Skin* skin = nullptr;
    const Beater* beater = nullptr;
    int N = NMODES;
    int version = 0;

    // Membrane modes: tuning, near-head resonators, energy followers, position gains, far head.
    std::vector<double> mF, mT, mRad, ma1, ma2, mb, my1, my2, men, mGain, ry1, ry2, ra1, ra2, rb;
    std::vector<int> mM;

    // Dense upper band.
    std::array<double, NHF> hF{}, hT{}, hBase{}, hG{}, ha1{}, ha2{}, hb{}, hy1{}, hy2{};

    // Clatter of hoop and tacks.
    std::array<double, NCL> ca1{}, ca2{}, cb{}, cy1{}, cy2{}, cx{};

    // Shell.
    std::array<double, NSH> sa1{}, sa2{}, sb{}, sy1{}, sy2{};

    double f01 = 0.0;
    // Air boom: angular frequency (rad/sample), pole radius, coefficients, state, level.
    double bw = 0.0, br = 0.0, ba1 = 0.0, ba2 = 0.0, bbb = 0.0;
    double by1 = 0.0, by2 = 0.0;
    double boomAmt = 0.0;

    std::array<double, NPULSE> fPulse{};
    int fRead = 0;

    double clickEnv = 0.0, clickLp = 0.0, clickHp = 0.0, clickX = 0.0, shellKick = 0.0, snEnv = 0.0;

    // Hand noise: band-pass coefficients (5 per band), gains, filter states (4 per band), envelopes.
    std::array<double, 30> nbC{};
    std::array<double, 6> nbG{};
    std::array<double, 24> nbS{};
    std::array<double, 6> nbT{}, nbPk{}, nbPt{}, nbRise{}, nbD{}, nbTail{};
    int nbOn = 0;

    // Snare band-pass coefficients and state.
    std::array<double, 4> snC{};
    std::array<double, 4> snS{};

    double glideAmt = 0.0, glideF = 1.0;
    int blockCount = 0, mute = 0, muteDelay = 0;
    double curPos = 0.0;


    // The time constants of the loop as factors per sample at this engine's rate, and the
    // couplings and noise levels that depend on the rate. 48 kHz is the reference: there each is
    // exactly the constant the sound was voiced with.
    double deadDamp = 0.0;      // a beater resting on the head (dead stroke)
    double followRelease = 0.0; // release of the modes' energy followers
    double clickDecay = 0.0;    // the beater click's burst
    double clickLpK = 0.0;      // the click's low-pass (one-pole step)
    double clickHpK = 0.0;      // the click's high-pass (one-pole pole)
    double clickNoise = 0.0;    // the click's noise level, so its spectrum keeps its level
    double snareFollow = 0.0;   // the snare strands' follower of the far head's swing
    double snareNoise = 0.0;    // the rattle's noise level
    int glideStep = 32; // samples between two steps of the pitch glide (0.67 ms)
    int glideMask = 31; // glideStep - 1 when that is a power of two, else -1
    // Whether sample count `count` takes a glide step.
    bool glideDue(unsigned count) const
    {
        return glideMask >= 0 ? (count & static_cast<unsigned>(glideMask)) == 0
                              : count % static_cast<unsigned>(glideStep) == 0;
    }
    double farCouple = 0.0;  // near head -> far head through the enclosed air
    double boomCouple = 0.0; // volume-changing modes -> air boom

    // How strongly the far head hears each mode through the air (0.45 for the axisymmetric,
    // volume-changing modes, 0.06 for the others), derived from mM for the branch-free bank.
    std::array<double, NMODES> mFar{};
    // Pole radius of each mode, near and far head, and of each band mode, with the ring time it
    // was computed from: a glide moves only the frequencies, so updateCoefs reuses the radius.
    std::array<double, NMODES> mPoleT{}, mPoleR{}, rPoleT{}, rPoleR{};
    std::array<double, NHF> hPoleT{}, hPoleR{};
    // One contact's shape, kept so a strike evaluates its sines and powers once.
    std::array<double, MAX_PULSE> pulseShape{};

    // Whether the stroke limit leaves room for one more stroke now, and taking that room.
    bool strokeAllowed() const;
    bool takeStroke();

    // The old drum's last milliseconds after a configure, faded out, added to the next samples.
    static constexpr double FADE_SECONDS = 0.006;
    static constexpr int FADE_MAX = 2560; // samples: 6 ms up to 384 kHz and more
    std::array<float, FADE_MAX> fadeL{}, fadeR{}, scratchL{}, scratchR{};
    int fadeLen = 0, fadePos = 0;
    void fadeOutOldDrum();
    void addFade(float* outL, float* outR, int n);

    OutputStage output;

    // Steps of the render loop that run only when something is due.
    void fireDueEvents();
    void serveRoll();
};

// The stroke limit keeps the queue from filling: the main strokes of flams pending (one per
// stroke over the longest flam spacing) and the knocks of the last 3 ms (three per stroke).
static_assert(EventQueue::CAPACITY >= Engine::STROKE_BURST +
                                          rangeOf(ParamId::FLAM_MS).hi * 0.001 / Engine::STROKE_SECONDS +
                                          3 * (Engine::STROKE_BURST + 0.004 / Engine::STROKE_SECONDS));

// Which build of the per-sample loop runs. AUTO picks AVX2 when the processor has it; the others
// force one path (benchmarks and the test that both paths agree bit for bit).
enum class SimdPath
{
    AUTO,
    BASELINE,
    AVX2
};
void setSimdPath(SimdPath path);
SimdPath activeSimdPath(); // the path process() takes now (never AUTO)
bool cpuHasAvx2();

} // namespace korvend
