#include "Calibration.h"

#include "Denormals.h"
#include "Engine.h"
#include "Loudness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace korvend
{

namespace
{
// The measurement plays at this volume, 80 dB below the engine's own, where its limiter and soft
// clip never act: it hears the drum linear and scales what it hears back up.
constexpr double MEASURE_MASTER = 1e-4;
constexpr int BLOCK = 128;
// Silence ahead of the measured stroke: the loudness meter's 400 ms blocks step by 100 ms, and
// each of the four that hear the attack must be there, as they are for a stroke within a piece.
constexpr double LEAD_SECONDS = 0.4;
// How long the measured stroke is heard: at least until its first blocks are complete, at most
// (a head left to ring for ever) long past where the largest drums have died away.
constexpr double MIN_HIT_SECONDS = 1.0, MAX_HIT_SECONDS = 12.0;
// How long each full-velocity stroke is searched for its peak, after the flam's main stroke: the
// beating modes of the largest felt drums peak up to about 150 ms after the contact.
constexpr double PEAK_SECONDS = 0.3;
// The strokes one key plays, each measured on its own. A roll, stacked strokes and a held choke
// are not single strokes: the look-ahead limiter after the trim takes care of those.
constexpr std::array<const char*, 7> SINGLE_STROKES = {"hit", "centre", "off", "edge", "rim", "dead", "flam"};

// A fresh engine playing `cfg` with `voicing`, the player's hands off the head and the volume at
// the measuring level.
std::unique_ptr<Engine> voicedEngine(const Config& cfg, const Params& voicing, double sampleRate)
{
    auto engine = std::make_unique<Engine>(sampleRate);
    engine->configure(cfg);
    for (int i = 0; i < Params::COUNT; ++i)
    {
        const auto id = static_cast<ParamId>(i);
        engine->setParam(id, voicing[id]);
    }
    engine->setParam(ParamId::BEND, 0.0);
    engine->setParam(ParamId::PRESS, 0.0);
    engine->setParam(ParamId::CHOKE, 0.0);
    engine->setParam(ParamId::CALIB, 1.0);
    engine->setParam(ParamId::MASTER, MEASURE_MASTER);
    return engine;
}

long samplesOf(double seconds, double sampleRate)
{
    return static_cast<long>(std::ceil(seconds * sampleRate));
}

double gainOfDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

// The gain that brings a stroke peaking at `peak` (at calib 1) to CALIBRATION_PEAK_DBFS after the trim.
double peakGain(double peak)
{
    return gainOfDb(CALIBRATION_PEAK_DBFS - OUTPUT_TRIM_DB) / peak;
}

// What the calibration hears of a drum at calib 1 and master 1: one hit at CALIBRATION_VELOCITY,
// and the highest peak of its single strokes at full velocity (full scale 1).
struct Heard
{
    LoudnessMeter hit;
    double peak = 0.0;
};

Heard listen(const Config& cfg, const Params& voicing, double sampleRate)
{
    ScopedFlushDenormals noDenormals;
    const double noPos = std::numeric_limits<double>::quiet_NaN();
    constexpr float scale = static_cast<float>(1.0 / MEASURE_MASTER);
    std::array<float, BLOCK> left{}, right{};
    Heard heard{LoudnessMeter(sampleRate)};

    const double flamSeconds = boundParam(ParamId::FLAM_MS, voicing.flamMs) * 0.001;
    const double peakSeconds = PEAK_SECONDS + (std::isfinite(flamSeconds) ? flamSeconds : 0.0);
    for (const char* kind : SINGLE_STROKES)
    {
        auto engine = voicedEngine(cfg, voicing, sampleRate);
        engine->trigger(kind, 1.0, noPos);
        float peak = 0.0f;
        for (long done = 0, length = samplesOf(peakSeconds, sampleRate); done < length; done += BLOCK)
        {
            engine->process(left.data(), right.data(), BLOCK);
            for (int i = 0; i < BLOCK; ++i)
                peak = std::max({peak, std::abs(left[static_cast<std::size_t>(i)]),
                                 std::abs(right[static_cast<std::size_t>(i)])});
        }
        heard.peak = std::max(heard.peak, peak / MEASURE_MASTER);
    }

    // The hit is heard until its ring has fallen below the meter's absolute gate at the loudest
    // level the drum can be given (its hardest stroke at the peak limit): beyond that nothing it
    // plays can count. Before the hit, silence.
    const double loudest = std::min(peakGain(heard.peak), CALIBRATION_MAX_GAIN) * gainOfDb(OUTPUT_TRIM_DB);
    for (long done = 0, lead = samplesOf(LEAD_SECONDS, sampleRate); done < lead; done += BLOCK)
        heard.hit.add(left.data(), right.data(), static_cast<int>(std::min<long>(BLOCK, lead - done)));
    auto engine = voicedEngine(cfg, voicing, sampleRate);
    engine->trigger("hit", CALIBRATION_VELOCITY, noPos);
    const long least = samplesOf(LEAD_SECONDS + MIN_HIT_SECONDS, sampleRate);
    const long most = samplesOf(LEAD_SECONDS + MAX_HIT_SECONDS, sampleRate);
    for (long done = samplesOf(LEAD_SECONDS, sampleRate); done < most; done += BLOCK)
    {
        engine->process(left.data(), right.data(), BLOCK);
        for (int i = 0; i < BLOCK; ++i)
        {
            left[static_cast<std::size_t>(i)] *= scale;
            right[static_cast<std::size_t>(i)] *= scale;
        }
        heard.hit.add(left.data(), right.data(), BLOCK);
        if (done >= least && !(heard.hit.latestBlock(loudest) > LoudnessMeter::ABSOLUTE_GATE_LUFS)) break;
    }
    return heard;
}
} // namespace

double calibrationGain(const Config& cfg, const Params& voicing, double sampleRate)
{
    const Heard heard = listen(cfg, voicing, sampleRate);
    const double trim = gainOfDb(OUTPUT_TRIM_DB);
    // Nothing heard (every level at 0): nothing to correct.
    if (!std::isfinite(heard.hit.integrated(trim))) return CALIBRATION_MAX_GAIN;

    // The loudness meter's absolute gate is fixed: at a higher level more of a long ring's quiet
    // tail counts, and the relative gate falls with it. So the gain is found where the drum will
    // be heard: each step corrects by what is still missing at the gain reached (the gain can only
    // grow from step to step, since more blocks counted read lower), until a step is below 0.01 dB.
    double forLoudness = 1.0;
    for (int step = 0; step < 8; ++step)
    {
        const double missing = CALIBRATION_LOUDNESS_LUFS - heard.hit.integrated(forLoudness * trim);
        if (!std::isfinite(missing)) break;
        forLoudness *= gainOfDb(missing);
        if (std::abs(missing) < 0.01) break;
    }

    const double forPeak = peakGain(heard.peak);
    const double g = std::min(forLoudness, forPeak);
    return std::isnan(g) ? CALIBRATION_MAX_GAIN : std::clamp(g, CALIBRATION_MIN_GAIN, CALIBRATION_MAX_GAIN);
}

double calibrationGain(const Config& cfg, double sampleRate)
{
    return calibrationGain(cfg, Params{}, sampleRate);
}

} // namespace korvend
