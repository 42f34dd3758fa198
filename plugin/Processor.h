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
#include "Room.h"
#include "Sync.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
    // +13.3 dB (korvend::OUTPUT_TRIM_DB, which the calibration counts on): the calibrated drum
    // leaves the engine with its hardest single stroke at -14.3 dBFS, far below the engine's own
    // limiter, which only strokes piled on strokes reach. The trim brings that stroke to -1 dBFS,
    // the look-ahead limiter's ceiling; the limiter then acts only on what goes beyond a single
    // stroke: stacks, rolls, a loud room, the volume above 100 %.
    static constexpr float TRIM = 4.6238102f;
    static constexpr double MIN_ROOM = Room::MIN_SECONDS, MAX_ROOM = Room::MAX_SECONDS,
                            DEFAULT_ROOM = Room::DEFAULT_SECONDS; // seconds
    // The engine's scratch channels for a mono or channel-less bus; longer blocks render in pieces.
    static constexpr int SCRATCH = 1024;

    Processor()
        : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        snap = juce::String::fromUTF8(Glue::DEFAULT_SNAPSHOT);
        syncs.reserve(MAX_SYNCS);
        wetBuf.setSize(2, SCRATCH);
        rebuild(48000.0);
        // Hosts read the latency when they load the plug-in, before preparing it: the look-ahead at
        // the rate the engine is built for until then.
        setLatencySamples(PeakLimiter::lookaheadFor(sr));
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

        // The hall is built here and plays from the first block on, so a render is the same from
        // sample 0 every time.
        room.prepare(sampleRate, maxBlock, roomSize.load(), wetLevel());

        limiter.prepare(sampleRate);
        setLatencySamples(limiter.lookahead);
        prepared = true;
    }

    void releaseResources() override { prepared = false; }

    using juce::AudioProcessor::processBlock; // single precision only; the double one stays JUCE's

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();
        const int channels = buffer.getNumChannels();
        const bool stereo = channels > 1;

        {
            const juce::SpinLock::ScopedLockType hold(lock);
            const auto mirror = [this](const char* name, double value) { mirrorLocked(name, value); };

            float* L = channels > 0 ? buffer.getWritePointer(0) : nullptr;
            float* R = stereo ? buffer.getWritePointer(1) : nullptr;
            int done = 0;
            for (const auto meta : midi)
            {
                const int t = juce::jlimit(0, n, meta.samplePosition);
                if (t > done)
                {
                    renderEngineLocked(L, R, done, t - done);
                    done = t;
                }
                glue.midi(*engine, meta.getMessage(), mirror);
            }
            if (done < n) renderEngineLocked(L, R, done, n - done);
        }
        midi.clear();

        if (channels == 0 || n == 0) return;

        float* L = buffer.getWritePointer(0);
        float* R = stereo ? buffer.getWritePointer(1) : nullptr;
        room.mix(L, R, n, wetLevel(), TRIM);

        limiter.process(L, stereo ? R : nullptr, n);

        float blockPeak = 0.0f;
        for (int i = 0; i < n; ++i) blockPeak = std::max(blockPeak, std::abs(L[i]));
        if (stereo)
            for (int i = 0; i < n; ++i) blockPeak = std::max(blockPeak, std::abs(R[i]));
        raisePeak(blockPeak);

        for (int ch = 2; ch < channels; ++ch) buffer.clear(ch, 0, n);
    }

    // The hall's whole response (it rings on to -90 dB, about 1.5 times the room's length) after
    // the longest ring of the current drum, as tuned now.
    double getTailLengthSeconds() const override
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        const double ring = engine != nullptr ? engine->ringSeconds() : 0.0;
        const double rate = sr > 0.0 ? sr : 48000.0;
        return korvend::StoneHall::lengthFor(roomSize.load(), rate) / rate + ring;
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

    // Queues a loudness measurement of the current drum, with the sound it has now, at the current
    // rate; only the newest request's result reaches the engine, and only while the rate is still
    // the one measured.
    void startCalibration()
    {
        const Config config = Glue::parseConfig(cfg);
        const double rate = sr;
        typename Glue::Voicing voicing;
        {
            const juce::SpinLock::ScopedLockType hold(lock);
            voicing = Glue::voicingOf(*engine);
        }
        calibration.request([config, voicing, rate] { return Glue::calibrationGain(config, voicing, rate); },
                            [this, rate](double gain, auto isNewest)
                            {
                                const juce::SpinLock::ScopedLockType hold(lock);
                                if (isNewest() && rate == sr) engine->setParam("calib", gain);
                            });
    }

    // The stone hall for `seconds` at `sampleRate` (see Room).
    static juce::AudioBuffer<float> roomResponse(double seconds, double sampleRate)
    {
        return Room::response(seconds, sampleRate);
    }

    // Builds a hall for the current `roomSize` and hands it to the room, which crossfades to it at
    // its next block. Message thread. A rate other than the prepared one (or none yet) builds
    // nothing: the next prepareToPlay builds the hall for its own rate.
    void buildRoom(double sampleRate)
    {
        if (sampleRate == room.sampleRate()) room.load(roomSize.load());
    }

    static double clampRoomSize(double seconds)
    {
        return Room::clampSeconds(seconds);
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
    // Between prepareToPlay and releaseResources: a host, or the Standalone's sound device, is
    // about to pull blocks. The Standalone without a device never prepares the processor.
    std::atomic<bool> prepared{false};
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
    Room room;                       // the hall, its convolution and its level
    juce::AudioBuffer<float> wetBuf; // engine scratch for a mono or channel-less bus
    CalibrationScheduler calibration{Glue::MIN_CALIB, Glue::MAX_CALIB};
    std::atomic<int>& calibGen = calibration.generation;
    juce::ThreadPool& pool = calibration.pool;

  private:
    // Renders n engine samples from `from` into the bus's channels. A channel the bus lacks goes
    // to scratch, in pieces of at most SCRATCH samples; a mono bus gets 0.5 (L + R) of the engine.
    // Caller holds `lock`.
    void renderEngineLocked(float* L, float* R, int from, int n)
    {
        if (L != nullptr && R != nullptr)
        {
            engine->process(L + from, R + from, n);
            return;
        }
        float* scratchL = wetBuf.getWritePointer(0);
        float* scratchR = wetBuf.getWritePointer(1);
        for (int done = 0; done < n;)
        {
            const int len = std::min(SCRATCH, n - done);
            if (L == nullptr)
            {
                engine->process(scratchL, scratchR, len); // no channel: time passes all the same
            }
            else
            {
                float* out = L + from + done;
                engine->process(out, scratchR, len);
                for (int i = 0; i < len; ++i) out[i] = 0.5f * (out[i] + scratchR[i]);
            }
            done += len;
        }
    }

    // Records a change MIDI made to a control the page shows. One pending record per name, holding
    // the newest value: the page and the stored snapshot get where the control is, not where it
    // has been. Caller holds `lock`.
    void mirrorLocked(const char* name, double value)
    {
        for (auto& s : syncs)
            if (std::strncmp(s.name, name, sizeof s.name) == 0)
            {
                s.value = value;
                return;
            }
        if (syncs.size() < static_cast<std::size_t>(MAX_SYNCS) && std::strlen(name) < sizeof(Sync::name))
        {
            Sync record{};
            std::memcpy(record.name, name, std::strlen(name) + 1);
            record.value = value;
            syncs.push_back(record);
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
