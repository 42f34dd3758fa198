#pragma once
// The host-facing audio processor, generic over an instrument's glue class. It owns the engine and
// renders it in stretches cut at the MIDI events, then gives the dry drum a room, trims it,
// limits it and meters it. It also keeps the page's snapshot as the session state and measures
// the loudness of every new drum on a worker thread.
//
// Threads: the audio thread renders under `lock`; the message thread (state calls, the editor)
// changes the engine under `lock`; the pool thread measures on private engines and takes `lock`
// only to hand over its result. Everything else that crosses threads is an atomic.

#include "CalibrationScheduler.h"
#include "Messages.h"
#include "PeakLimiter.h"
#include "RoomSend.h"
#include "SessionState.h"
#include "Sync.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#if defined(KORVEND_WITH_EDITOR)
#include "Editor.h"
#endif

namespace hv
{

template <typename Glue> class Processor : public juce::AudioProcessor
{
  public:
    using Engine = typename Glue::Engine;
    using Config = typename Glue::Config;

    static constexpr int MAX_SYNCS = 64;
    // +13.3 dB: the engine's calibrated drum sits 19 dB below the level it aims at, so that its
    // own limiter leaves single strokes alone (korvend::CALIBRATION_HEADROOM_DB). The trim gives
    // back all but 5.7 dB of it, headroom for the room; a moderate stroke of the default drum is
    // then within half a decibel of its level when the engine's limiter still flattened it, and
    // the look-ahead limiter takes the peaks.
    static constexpr float TRIM = 4.6238102f;
    static constexpr double MIN_ROOM = 0.4, MAX_ROOM = 5.0, DEFAULT_ROOM = 2.6; // seconds
    static constexpr int ROOM_HEAD = 4096; // samples of the room convolved without partition latency

    Processor()
        : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        snap = juce::String::fromUTF8(Glue::DEFAULT_SNAPSHOT);
        syncs.reserve(MAX_SYNCS);
        rebuild(48000.0);
    }

    ~Processor() override
    {
        calibration.finish(); // no measurement may outlive the engine and the lock it uses
    }

    const juce::String getName() const override { return Glue::NAME; }

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override
    {
        const int maxBlock = std::max(1, maximumExpectedSamplesPerBlock);
        if (sampleRate != sr) rebuild(sampleRate);

        // The room is handed over before the convolution is prepared: preparing runs the pending
        // load at once, so the hall is there from the first block instead of the convolution's
        // one-sample placeholder until its loader thread gets round to it.
        buildRoom(sampleRate);
        conv.prepare({sampleRate, static_cast<juce::uint32>(maxBlock), 2});
        convBlock = maxBlock;

        if (wetBuf.getNumChannels() != 2 || wetBuf.getNumSamples() != maxBlock) wetBuf.setSize(2, maxBlock);

        wetSmooth.reset(sampleRate, 0.03);
        wetSmooth.setCurrentAndTargetValue(wetLevel());

        limiter.prepare(sampleRate);
        setLatencySamples(limiter.lookahead);
    }

    void releaseResources() override {}

    using juce::AudioProcessor::processBlock; // single precision only; the double one stays JUCE's

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();
        const int channels = buffer.getNumChannels();

        if (wetBuf.getNumSamples() < n || wetBuf.getNumChannels() < 2)
            wetBuf.setSize(2, std::max(n, wetBuf.getNumSamples()), false, false, true);

        // With a mono bus the engine's right channel goes to scratch; with no channel at all
        // (never offered by a host) both do, so MIDI is still applied and time still passes.
        float* L = channels > 0 ? buffer.getWritePointer(0) : wetBuf.getWritePointer(0);
        float* R = channels > 1 ? buffer.getWritePointer(1) : wetBuf.getWritePointer(1);

        {
            const juce::SpinLock::ScopedLockType hold(lock);
            const auto mirror = [this](const char* name, double value)
            {
                if (syncs.size() < static_cast<std::size_t>(MAX_SYNCS))
                    syncs.push_back({juce::String(name), value});
            };

            int done = 0;
            for (const auto meta : midi)
            {
                const int t = juce::jlimit(0, n, meta.samplePosition);
                if (t > done)
                {
                    engine->process(L + done, R + done, t - done);
                    done = t;
                }
                glue.midi(*engine, meta.getMessage(), mirror);
            }
            if (done < n) engine->process(L + done, R + done, n - done);
        }
        midi.clear();

        if (channels == 0 || n == 0) return;

        const bool stereo = channels > 1;
        if (!stereo)
            for (int i = 0; i < n; ++i) L[i] = 0.5f * (L[i] + R[i]);

        renderRoomAndTrim(L, stereo ? R : nullptr, n);

        limiter.process(L, stereo ? R : nullptr, n);

        float blockPeak = 0.0f;
        for (int i = 0; i < n; ++i) blockPeak = std::max(blockPeak, std::abs(L[i]));
        if (stereo)
            for (int i = 0; i < n; ++i) blockPeak = std::max(blockPeak, std::abs(R[i]));
        raisePeak(blockPeak);

        for (int ch = 2; ch < channels; ++ch) buffer.clear(ch, 0, n);
    }

    // The room's length after the longest ring of the current drum, as tuned now.
    double getTailLengthSeconds() const override
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        const double ring = engine != nullptr ? engine->ringSeconds() : 0.0;
        return roomSize.load() + ring;
    }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

#if defined(KORVEND_WITH_EDITOR)
    juce::AudioProcessorEditor* createEditor() override
    {
        return new hv::Editor<Glue>(*this);
    }
    bool hasEditor() const override
    {
        return true;
    }
#else
    juce::AudioProcessorEditor* createEditor() override
    {
        return nullptr;
    }
    bool hasEditor() const override
    {
        return false;
    }
#endif

    int getNumPrograms() override
    {
        return 1;
    }
    int getCurrentProgram() override
    {
        return 0;
    }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override
    {
        return Glue::NAME;
    }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override
    {
        session.write(destination);
    }

    // A blob that is not ours changes nothing. Any other sets the sound of its snapshot at once,
    // restarts the calibration and makes an open page reload.
    void setStateInformation(const void* data, int sizeInBytes) override
    {
        if (!session.read(data, sizeInBytes)) return;
        json::Report report;
        const SnapshotSound sound = SessionState::soundOf(session.parse(report));
        logUnread("session snapshot", report);
        {
            const juce::SpinLock::ScopedLockType hold(lock);
            applySoundLocked(sound);
        }
        startCalibration();
        ++stateGen;
    }

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        if (layouts.outputBuses.isEmpty()) return false;
        const auto out = layouts.getMainOutputChannelSet();
        return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
    }

    // Replaces the engine by one built for `sampleRate` and gives it the sound of `snap`.
    void rebuild(double sampleRate)
    {
        auto fresh = std::make_unique<Engine>(sampleRate); // built before the audio thread waits
        json::Report report;
        const SnapshotSound sound = SessionState::soundOf(session.parse(report));
        {
            const juce::SpinLock::ScopedLockType hold(lock);
            std::swap(engine, fresh);
            glue.forgetHeldNotes();
            sr = sampleRate;
            applySoundLocked(sound);
        }
        fresh.reset(); // the old engine dies outside the lock
        startCalibration();
    }

    // Applies the sound of a snapshot: drum, parameters, room level and length. Caller holds `lock`.
    void applySnapshotLocked(const juce::var& snapshot)
    {
        applySoundLocked(SessionState::soundOf(snapshot));
    }

    void applySoundLocked(const SnapshotSound& sound)
    {
        cfg = sound.cfg;
        if (sound.hasRoomSize) roomSize = clampRoomSize(sound.roomSize);
        engine->resetParams(); // a state is the whole sound: what it leaves out is at its default
        engine->configure(Glue::parseConfig(cfg));
        for (const auto& [name, value] : sound.params)
        {
            if (name == "room")
                wet = roomSendLevel(0.9 * value);
            else
                engine->setParam(name, value);
        }
    }

    // Queues a loudness measurement of the current drum at the current rate; only the newest
    // request's result reaches the engine, and only while the rate is still the one measured.
    void startCalibration()
    {
        const Config config = Glue::parseConfig(cfg);
        const double rate = sr;
        calibration.request([config, rate] { return Glue::calibrationGain(config, rate); },
                            [this, rate](double gain, auto isNewest)
                            {
                                const juce::SpinLock::ScopedLockType hold(lock);
                                if (isNewest() && rate == sr) engine->setParam("calib", gain);
                            });
    }

    // The synthetic stone hall for `seconds` at `sampleRate`: dark noise that fades in over 300
    // samples and dies away as (1 - t)^3.2, two decorrelated channels, scaled so that its energy
    // does not depend on the rate. Deterministic: a fixed-seed 48-bit LCG.
    static juce::AudioBuffer<float> roomResponse(double seconds, double sampleRate)
    {
        const int len = static_cast<int>(std::floor(sampleRate * seconds));
        juce::AudioBuffer<float> ir(2, len);

        std::uint64_t state = 24301;
        const auto draw = [&state]
        {
            state = state * 25214903917ull + 11ull;
            return static_cast<double>((state >> 16) & 0xFFFFFFFFull) / 4294967296.0;
        };

        double sumsq = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            float* out = ir.getWritePointer(ch);
            double lp = 0.0;
            for (int i = 0; i < len; ++i)
            {
                const double noise = 2.0 * draw() - 1.0;
                lp += 0.35 * (noise - lp); // stone swallows the highs
                const double decay = std::pow(1.0 - static_cast<double>(i) / len, 3.2);
                const double fade = i < 300 ? i / 300.0 : 1.0; // no click at the onset
                const double x = fade * decay * (lp * 1.6);
                out[i] = static_cast<float>(x);
                sumsq += x * x;
            }
        }

        const double rms = std::sqrt(sumsq / (2.0 * len));
        const double r = (rms < 1.25e-4 || !std::isfinite(rms)) ? 1.25e-4 : rms;
        const auto g = static_cast<float>((1.0 / r) * 0.0012589254117941675 * 44100.0 / sampleRate); // -58 dB
        ir.applyGain(g);
        return ir;
    }

    // Hands a room for the current `roomSize` to the convolution, which loads it in the
    // background and switches over inside its processing.
    void buildRoom(double sampleRate)
    {
        auto ir = roomResponse(roomSize.load(), sampleRate);
        const juce::SpinLock::ScopedLockType hold(roomLock);
        conv.loadImpulseResponse(std::move(ir), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                 juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    }

    static double clampRoomSize(double seconds)
    {
        if (std::isnan(seconds)) return DEFAULT_ROOM;
        return std::max(MIN_ROOM, std::min(seconds, MAX_ROOM));
    }

    // The room level as the output stage uses it: an unusable value from a page is heard as a dry
    // drum rather than as noise.
    float wetLevel() const
    {
        const float w = wet.load();
        return std::isfinite(w) ? w : 0.0f;
    }

    std::atomic<float> peak{0.0f};
    PeakLimiter limiter;
    std::atomic<int> stateGen{1};
    juce::SpinLock lock;
    std::unique_ptr<Engine> engine;
    Glue glue;
    double sr = 0.0;
    std::vector<Sync> syncs;
    SessionState session;
    juce::String& snap = session.snap; // the names the editor and the tools use
    bool& hasSnap = session.hasSnap;
    juce::var cfg;
    std::atomic<float> wet{0.2f};
    std::atomic<double> roomSize{DEFAULT_ROOM};
    juce::LinearSmoothedValue<float> wetSmooth;
    // A 2.6 s hall is 125 000 taps a channel: partitioned uniformly at the host's block size that
    // costs a whole core at 32-sample blocks. The first 4096 taps run at the block size with no
    // latency, the rest in 4096-sample partitions whose latency the head hides.
    juce::dsp::Convolution conv{juce::dsp::Convolution::NonUniform{ROOM_HEAD}};
    int convBlock = 0; // largest block `conv` was prepared for; 0 until prepared
    // JUCE's convolution hands a new response to its loader through a member that its audio side
    // also reads and clears, unguarded: a room change from the page while a block is processed
    // would race on it. This lock is held only around those two calls (microseconds on the message
    // thread, the convolution itself on the audio thread).
    juce::SpinLock roomLock;
    juce::AudioBuffer<float> wetBuf;
    CalibrationScheduler calibration{Glue::MIN_CALIB, Glue::MAX_CALIB};
    std::atomic<int>& calibGen = calibration.generation;
    juce::ThreadPool& pool = calibration.pool;

  private:
    void setWetTarget(float target)
    {
        // A target within float rounding of the current one starts no new glide.
        const float old = wetSmooth.getTargetValue();
        const float diff = std::abs(target - old);
        if (diff <= std::numeric_limits<float>::min() ||
            diff <= std::numeric_limits<float>::epsilon() * std::max(std::abs(target), std::abs(old)))
            return;
        wetSmooth.setTargetValue(target);
    }

    void renderRoomAndTrim(float* L, float* R, int n)
    {
        setWetTarget(wetLevel());

        float* w0 = wetBuf.getWritePointer(0);
        float* w1 = wetBuf.getWritePointer(1);
        std::copy(L, L + n, w0);
        std::copy(R != nullptr ? R : L, (R != nullptr ? R : L) + n, w1);

        if (convBlock > 0)
        {
            const juce::SpinLock::ScopedLockType hold(roomLock);
            // JUCE's convolution keeps scratch for the block size it was prepared with: a longer
            // block from the host goes through in pieces.
            for (int start = 0; start < n; start += convBlock)
            {
                const int len = std::min(convBlock, n - start);
                juce::dsp::AudioBlock<float> block(wetBuf.getArrayOfWritePointers(), 2,
                                                   static_cast<std::size_t>(start),
                                                   static_cast<std::size_t>(len));
                juce::dsp::ProcessContextReplacing<float> context(block);
                conv.process(context);
            }
        }
        else
        {
            // No room before the first prepareToPlay.
            std::fill(w0, w0 + n, 0.0f);
            std::fill(w1, w1 + n, 0.0f);
        }

        for (int i = 0; i < n; ++i)
        {
            const float w = wetSmooth.getNextValue();
            L[i] = (L[i] + w * w0[i]) * TRIM;
            if (R != nullptr) R[i] = (R[i] + w * w1[i]) * TRIM;
        }
    }

    void raisePeak(float value)
    {
        float current = peak.load();
        while (value > current && !peak.compare_exchange_weak(current, value))
        {
        }
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Processor)
};

} // namespace hv
