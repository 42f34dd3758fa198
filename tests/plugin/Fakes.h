#pragma once
// A stand-in engine and glue for the generic processor: the engine records what it is asked to do
// and renders a constant (scaled by its size over 36, so two drums can be told apart), so block
// splitting, the output stage, a change of drum and calibration bookkeeping can be checked sample
// for sample. The calibration "measures" the configured size (scaled by rate / 48 kHz) as its gain.

#include <KorvendGlue.h>
#include <Processor.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct FakeEngine
{
    struct Call
    {
        std::string what; // "trigger", "release", "setParam", "resetParams" or "midi"
        std::string name;
        double value = 0.0;
        std::int64_t at = 0; // clock when it happened
    };

    explicit FakeEngine(double rate) : sr(rate)
    {
        calls.reserve(1024);
        renders.reserve(1024);
    }

    void configure(const korvend::Config& c)
    {
        cfg = c;
        ++version;
    }
    void setParam(const std::string& name, double v)
    {
        if (name == "calib") calib = v;
        if (name == "choke") params.choke = v;
        calls.push_back({"setParam", name, v, clock});
    }
    void setParam(korvend::ParamId id, double v) { setParam(korvend::PARAM_NAMES[static_cast<int>(id)], v); }
    void resetParams()
    {
        ++resets;
        params = korvend::Params{};
        calls.push_back({"resetParams", {}, 0.0, clock});
    }
    // Every stroke counts as a hit; "choke" holds the choke until released, as the engine's does.
    void trigger(const std::string& kind, double vel, double)
    {
        calls.push_back({"trigger", kind, vel, clock});
        ++hits;
        if (kind == "choke") params.choke = 1.0;
    }
    void release(const std::string& kind)
    {
        calls.push_back({"release", kind, 0.0, clock});
        if (kind == "choke") params.choke = 0.0;
    }
    double ringSeconds() const { return 1.5; }
    void process(float* L, float* R, int n)
    {
        renders.push_back(n);
        const auto level = static_cast<float>(cfg.size / 36.0);
        for (int i = 0; i < n; ++i)
        {
            L[i] = outL * level;
            R[i] = outR * level;
        }
        clock += n;
    }

    double sr;
    korvend::Config cfg;
    int version = 0, resets = 0;
    double calib = 1.0;
    std::int64_t clock = 0;
    float outL = 0.03125f, outR = 0.015625f; // below the limiter after the trim
    std::vector<Call> calls;
    std::vector<int> renders;

    // What the editor's tick reads for the page's picture.
    int N = 0, hits = 0;
    std::vector<double> mF, men;
    double glideF = 1.0, curPos = 0.0, by1 = 0.0;
    korvend::Params params;
};

struct FakeGlue
{
    using Engine = FakeEngine;
    using Config = korvend::Config;
    static constexpr const char* NAME = KorvendGlue::NAME;
    static constexpr const char* DEFAULT_SNAPSHOT = KorvendGlue::DEFAULT_SNAPSHOT;

    static Config parseConfig(const juce::var& v) { return KorvendGlue::parseConfig(v); }
    static constexpr double MIN_CALIB = 0.02, MAX_CALIB = 80.0;
    using Voicing = korvend::Params;
    static Voicing voicingOf(const FakeEngine& e) { return e.params; }
    static double calibrationGain(const Config& c, const Voicing&, double rate) { return c.size * rate / 48000.0; }
    static constexpr int PARAMETER_COUNT = KorvendGlue::PARAMETER_COUNT;
    static const char* parameterName(int index) { return KorvendGlue::parameterName(index); }
    static constexpr auto MIRRORED = KorvendGlue::MIRRORED;
    static void copyDisplay(const FakeEngine& e, hv::DisplayState& d, int pageVersion)
    {
        d.version = e.version;
        d.n = e.N;
        d.layout = e.version != pageVersion;
        if (d.layout)
        {
            d.freqs.assign(e.mF.begin(), e.mF.end());
            d.floor = false;
            d.modes.clear();
            for (const auto& mode : korvend::MEMBRANE) d.modes.push_back({mode.m, mode.n, mode.j});
        }
        d.energies.assign(e.men.begin(), e.men.end());
        d.glide = e.glideF;
        d.hits = e.hits;
        d.pos = e.curPos;
        d.boom = std::abs(e.by1);
        d.choke = e.params.choke;
    }

    // `hand` is what the processor plays the MIDI map on: it passes every call to the engine.
    template <typename Hand, typename Fn> void midi(Hand& hand, const juce::MidiMessage& m, Fn mirror)
    {
        FakeEngine& engine = hand.engine();
        engine.calls.push_back({"midi", {}, static_cast<double>(m.getRawData()[0]), engine.clock});
        real.midi(hand, m, mirror);
    }
    void forgetHeldNotes() { real.forgetHeldNotes(); }

    KorvendGlue real;
};

using FakeProcessor = hv::Processor<FakeGlue>;
using RealProcessor = hv::Processor<KorvendGlue>;

// Holds the processor's single pool thread until released, so queued calibration jobs can be
// inspected in order.
struct PoolGate
{
    template <typename P> explicit PoolGate(P& p)
    {
        p.calibration.pool.addJob([this] { open.wait(-1); });
    }
    ~PoolGate() { open.signal(); }
    juce::WaitableEvent open;
};

// Blocks until every job queued on the pool so far has run.
template <typename P> bool drainPool(P& p, int timeoutMs = 60000)
{
    juce::WaitableEvent done;
    p.calibration.pool.addJob([&done] { done.signal(); });
    return done.wait(timeoutMs);
}

// A block of MIDI: (sample position, bytes) pairs.
inline juce::MidiBuffer midiOf(std::initializer_list<std::pair<int, std::vector<juce::uint8>>> events)
{
    juce::MidiBuffer b;
    for (const auto& [pos, bytes] : events) b.addEvent(bytes.data(), static_cast<int>(bytes.size()), pos);
    return b;
}
