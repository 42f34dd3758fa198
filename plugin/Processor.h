#pragma once
// The host-facing audio processor, generic over an instrument's glue class. It owns the engine and
// renders it in stretches cut at the MIDI events, then gives the dry drum a room, trims it,
// limits it and meters it. It also keeps the page's snapshot as the session state and measures
// the loudness of every new drum on a worker thread.
//
// Threads: the audio thread renders under `lock`; the message thread (state calls, the editor)
// changes the engine under `lock`; the pool thread measures on private engines and takes `lock`
// only to hand over its result. Everything else that crosses threads is an atomic.

#include "Messages.h"
#include "PeakLimiter.h"
#include "Room.h"
#include "Sync.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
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
    static constexpr float TRIM = 0.5495409f; // -5.2 dB: leaves headroom for the room and the limiter
    static constexpr double MIN_ROOM = Room::MIN_SECONDS, MAX_ROOM = Room::MAX_SECONDS,
                            DEFAULT_ROOM = Room::DEFAULT_SECONDS; // seconds
    // The engine's scratch channels for a mono or channel-less bus; longer blocks render in pieces.
    static constexpr int SCRATCH = 1024;

    Processor()
        : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
          pool(1)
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
        // A running measurement does not look at the stop signal; it finishes within a second or
        // so, long before the 20 s limit.
        pool.removeAllJobs(true, 20000);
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
    }

    void releaseResources() override {}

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

    double getTailLengthSeconds() const override { return 4.0; }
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

    // "HV1\0", the snapshot as UTF-8 and a zero byte, then 1 if the page ever stored a snapshot.
    void getStateInformation(juce::MemoryBlock& destination) override
    {
        destination.reset();
        destination.append("HV1", 4);
        destination.append(snap.toRawUTF8(), snap.getNumBytesAsUTF8() + 1);
        const char flag = hasSnap ? 1 : 0;
        destination.append(&flag, 1);
    }

    void setStateInformation(const void* data, int sizeInBytes) override
    {
        const auto* bytes = static_cast<const char*>(data);
        const std::size_t size =
            (bytes != nullptr && sizeInBytes > 0) ? static_cast<std::size_t>(sizeInBytes) : 0;

        // Each text runs to its zero byte or to the end of the data.
        const auto textAt = [bytes, size](std::size_t from)
        {
            std::size_t end = from;
            while (end < size && bytes[end] != 0) ++end;
            return end;
        };

        const std::size_t magicEnd = textAt(0);
        if (magicEnd != 3 || std::memcmp(bytes, "HV1", 3) != 0) return;

        const std::size_t snapStart = std::min(size, magicEnd + 1);
        const std::size_t snapEnd = textAt(snapStart);
        const std::string text = sanitiseUtf8(bytes + snapStart, snapEnd - snapStart);
        snap = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
        const std::size_t flagAt = snapEnd + 1;
        hasSnap = flagAt < size && bytes[flagAt] != 0;

        const juce::var snapshot = parseJson(snap);
        {
            const juce::SpinLock::ScopedLockType hold(lock);
            applySnapshotLocked(snapshot);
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
        const juce::var snapshot = parseJson(snap);
        {
            const juce::SpinLock::ScopedLockType hold(lock);
            std::swap(engine, fresh);
            glue.forgetHeldNotes();
            sr = sampleRate;
            applySnapshotLocked(snapshot);
        }
        fresh.reset(); // the old engine dies outside the lock
        startCalibration();
    }

    // Applies the sound of a snapshot: drum, parameters, room level and length. Caller holds `lock`.
    void applySnapshotLocked(const juce::var& snapshot)
    {
        cfg = snapshot.getProperty("cfg", juce::var());

        if (snapshot.getDynamicObject() != nullptr && snapshot.getDynamicObject()->hasProperty("roomSize"))
            roomSize = clampRoomSize(number(snapshot.getProperty("roomSize", juce::var()), DEFAULT_ROOM));

        engine->configure(Glue::parseConfig(cfg));

        const juce::var params = snapshot.getProperty("params", juce::var());
        if (auto* values = params.getDynamicObject())
        {
            for (const auto& p : values->getProperties())
            {
                const juce::String name = p.name.toString();
                if (name == "room")
                    wet = static_cast<float>(0.9 * number(p.value, 0.0));
                else if (name != "calib") // the processor measures this one itself
                    engine->setParam(name.toStdString(), number(p.value, 0.0));
            }
        }
    }

    // Queues a loudness measurement of the current drum at the current rate. A newer request
    // makes every older one moot: a queued job then returns at once, a running one throws its
    // result away.
    void startCalibration()
    {
        const int gen = ++calibGen;
        const Config config = Glue::parseConfig(cfg);
        const double rate = sr;
        pool.addJob(
            [this, gen, config, rate]
            {
                if (gen != calibGen.load()) return;
                const double g = Glue::calibrationGain(config, rate);
                const juce::SpinLock::ScopedLockType hold(lock);
                if (gen == calibGen.load() && rate == sr)
                    engine->setParam("calib", std::max(std::min(g, 80.0), 0.02));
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
    juce::SpinLock lock;
    std::unique_ptr<Engine> engine;
    Glue glue;
    double sr = 0.0;
    std::vector<Sync> syncs;
    juce::String snap;
    bool hasSnap = false;
    juce::var cfg;
    std::atomic<float> wet{0.2f};
    std::atomic<double> roomSize{DEFAULT_ROOM};
    Room room;                       // the hall, its convolution and its level
    juce::AudioBuffer<float> wetBuf; // engine scratch for a mono or channel-less bus
    std::atomic<int> calibGen{0};
    juce::ThreadPool pool;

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
