#pragma once
// One great drum, rendered sample by sample: the struck head's modes with a far head driven
// through the air inside, a dense band of short upper modes, clatter of hoop and tacks, shell
// resonances, the air "boom", the beater's click and hand noise and a gut snare, then a small
// output stage. Each part is a class of its own; the engine tunes them from the drum and its
// parameters, strikes them, and runs them in the order the sound travels (Render.cpp).

#include "AirCavity.h"
#include "BeaterClick.h"
#include "BeaterContact.h"
#include "Clatter.h"
#include "Config.h"
#include "DrumFade.h"
#include "DrumView.h"
#include "HandNoise.h"
#include "HeadDamping.h"
#include "MembraneBank.h"
#include "OutputStage.h"
#include "Params.h"
#include "PitchGlide.h"
#include "Random.h"
#include "Rate.h"
#include "Shell.h"
#include "Snare.h"
#include "Stroke.h"
#include "StrokeScheduler.h"
#include "UpperBand.h"

#include <string>

namespace korvend
{

class Engine
{
  public:
    static constexpr int NMODES = MembraneBank::MODES; // membrane modes
    // Reference rate of every time constant and coupling written per sample.
    static constexpr double REF_RATE = korvend::REF_RATE;
    // At most STROKE_BURST strokes at once, beyond that one every STROKE_SECONDS (see
    // StrokeScheduler).
    static constexpr int STROKE_BURST = StrokeScheduler::BURST;
    static constexpr double STROKE_SECONDS = StrokeScheduler::STROKE_SECONDS;
    // A configure fades the old drum out over this long.
    static constexpr double FADE_SECONDS = DrumFade::SECONDS;

    explicit Engine(double sampleRate);

    // Builds the drum `config` names. A drum that still rings fades out over FADE_SECONDS in the
    // next samples rendered, under the new one; the output stage starts afresh.
    void configure(const Config& config);
    // The ring time (s, to -60 dB) of the longest-ringing part of the current drum as tuned now:
    // how long a stroke may still be heard.
    double ringSeconds() const;

    // Sets parameter `id`, held to its range (a value that is not finite is ignored), and retunes
    // what depends on it.
    void setParam(ParamId id, double value);
    // The same by name, as the page, a saved state and the MIDI map say it; an unknown name is ignored.
    void setParam(const std::string& name, double value);
    // Every sound parameter back to its default, except the calibration of the current drum.
    void resetParams();

    // Plays `stroke` at velocity `vel` (0..1) and, where the stroke leaves it open, at position
    // `pos` (NaN: the set position). A held stroke (roll, choke) lasts until released.
    void trigger(Stroke stroke, double vel, double pos);
    void trigger(const std::string& kind, double vel, double pos) { trigger(strokeNamed(kind), vel, pos); }
    void release(Stroke stroke);
    void release(const std::string& kind) { release(strokeNamed(kind)); }

    // Renders n samples into outL[0..n-1] and outR[0..n-1]; a null pointer skips that channel.
    // The caller must have denormals flushed (ScopedFlushDenormals).
    void process(float* outL, float* outR, int n);

    // What can be read of the drum: its modes, the strike, the parameters (see DrumView).
    DrumView view() const { return DrumView(*this); }

  private:
    friend class DrumView;
    friend struct RenderLoop;

    // The head and the air behind it tuned from the drum and the parameters, keeping a glide under
    // way and the point last struck.
    void retune();
    void applyPitch(double glide);
    // How far the head's energy stretches it, from the glide parameter and the head's tuning.
    void setGlideAmount();
    void strikeAt(double pos);
    void strike(double vel, double pos, StrokeKind kind);
    void fadeOutOldDrum();
    // Steps of the render loop that run only when something is due.
    void fireDueEvents();
    void serveRoll();

    double sr;
    Params params;
    Config drum;
    const Body* body = nullptr;
    const Skin* skin = nullptr;
    const Beater* beater = nullptr;
    int layoutVersion = 0;
    int strikes = 0;
    double strikePoint = 0.0;
    Xorshift32 random;

    StrokeScheduler scheduler;
    StrokeScatter scatter;
    BeaterContact contact;
    BeaterClick click;
    HandNoise hands;
    PitchGlide glide;
    HeadDamping damping;
    MembraneBank membrane;
    UpperBand band;
    Clatter clatter;
    Shell shell;
    AirCavity cavity;
    Snare snare;
    OutputStage output;
    DrumFade fade;
};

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
