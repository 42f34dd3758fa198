#pragma once
// The host-facing audio processor, generic over an instrument's glue class. It owns the engine and
// renders it in stretches cut at the MIDI events, then gives the dry drum a room, trims it,
// limits it and meters it. It also keeps the page's snapshot as the session state and measures
// the loudness of every new drum on a worker thread.
//
// Threads. From prepareToPlay to releaseResources the playing drum (the engine, the MIDI map's
// held notes, the parameters the drum holds) belongs to the audio thread alone. Everything else
// reaches it as a command through a queue of fixed size that the audio thread plays at the start
// of each block: strokes, parameters, a calibration result, and new drums, each built whole on
// the thread that asked for it (a configuration from the page, a state from the host) and taken
// over at most one a block. A new drum starts as a fresh instance's does and takes over what the
// player did to the old one; the old one fades out under it. The audio thread hands back what it
// lets go of through a second queue, to be freed by the next caller, and publishes the picture the
// editor draws through a triple buffer. Neither queue nor the buffer ever makes a side wait; a
// full queue refuses the command, counts it and says so in the log. Outside that span there is no
// audio thread: the caller plays its command at once, so the engine always shows the last change.
//
// The threads that are not the audio thread (message thread, host threads for state calls, the
// calibration worker) take turns under `control`, a mutex the audio thread never touches.

#include "CalibrationScheduler.h"
#include "HostParameters.h"
#include "Messages.h"
#include "PageTables.h"
#include "PeakLimiter.h"
#include "RoomSend.h"
#include "SessionState.h"
#include "Room.h"
#include "SoundParameters.h"
#include "SpscQueue.h"
#include "Sync.h"
#include "TripleBuffer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#if defined(KORVEND_WITH_EDITOR)
#include "Editor.h"
#endif

namespace hv
{

template <typename Glue> class Processor : public juce::AudioProcessor, private juce::Timer
{
  public:
    using Engine = typename Glue::Engine;
    using Config = typename Glue::Config;
    using Parameters = SoundParameters<Glue::PARAMETER_COUNT>;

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
    // Commands waiting for the audio thread at most: far more than a page sends between two
    // blocks, even when it loads a whole sound.
    static constexpr std::size_t QUEUE = 1024;
    // A drum replaced while it rings fades out under the new one, as the engine's own configure
    // fades it: a raised cosine over 6 ms.
    static constexpr double OLD_DRUM_FADE_SECONDS = 0.006;
    static constexpr int OLD_DRUM_FADE_MAX = 4096; // samples: 6 ms up to 682 kHz

    Processor()
        : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
          mirror(Glue::MIRRORED), pictures([](DisplayState& d) { reserve(d); })
    {
        (void)calibIndex(); // their first use sets them: here, not on the audio thread
        (void)chokeIndex();
        json::Report ignored;
        defaultSound = SessionState::soundOf(json::read(juce::String::fromUTF8(Glue::DEFAULT_SNAPSHOT), ignored));
        session.snap = juce::String::fromUTF8(Glue::DEFAULT_SNAPSHOT);
        wetBuf.setSize(2, SCRATCH);
        for (auto* d : {&swapBefore, &swapAfter}) reserve(*d);
        rebuild(48000.0);
        addHostParameters();
        // Hosts read the latency when they load the plug-in, before preparing it: the look-ahead at
        // the rate the engine is built for until then.
        setLatencySamples(PeakLimiter::lookaheadFor(sr));
        startTimer(HOST_TICK_MS);
    }

    ~Processor() override
    {
        stopTimer();
        calibration.finish(); // no measurement may outlive the engine (its result takes `control`)
        const std::lock_guard<std::mutex> hold(control);
        waiting = Command{};
        Command c;
        while (commands.pop(c)) c = Command{};
        fading.reset();
        collectRetiredLocked();
    }

    const juce::String getName() const override { return Glue::NAME; }

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override
    {
        const int maxBlock = std::max(1, maximumExpectedSamplesPerBlock);
        {
            const std::lock_guard<std::mutex> hold(control);
            playQueued(); // what was asked for the drum as it is, before anything replaces it
            collectRetiredLocked();
            if (sampleRate != sr) rebuildLocked(sampleRate);

            // The hall is built here and plays from the first block on, so a render is the same
            // from sample 0 every time.
            room.prepare(sampleRate, maxBlock, roomSize.load(), wetLevel());
            limiter.prepare(sampleRate);
            playing = true;
            prepared = true;
        }
        setLatencySamples(limiter.lookahead);
    }

    // No audio thread from here to the next prepareToPlay: what it has not played yet is played
    // now, and whatever it let go of is freed.
    void releaseResources() override
    {
        const std::lock_guard<std::mutex> hold(control);
        playing = false;
        prepared = false;
        playQueued();
        collectRetiredLocked();
    }

    using juce::AudioProcessor::processBlock; // single precision only; the double one stays JUCE's

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();
        const int channels = buffer.getNumChannels();
        const bool stereo = channels > 1;

        playQueued(true);
        takeHostChanges(n);
        {
            const auto record = [this](const char* name, double value) { mirror.record(name, value); };
            Hand hand{*this};
            float* L = channels > 0 ? buffer.getWritePointer(0) : nullptr;
            float* R = stereo ? buffer.getWritePointer(1) : nullptr;
            int done = 0;
            for (const auto meta : midi)
            {
                const int t = juce::jlimit(0, n, meta.samplePosition);
                if (t > done)
                {
                    renderDrum(L, R, done, t - done);
                    done = t;
                }
                glue.midi(hand, meta.getMessage(), record);
            }
            if (done < n) renderDrum(L, R, done, n - done);
            publish();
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
        const double built = tailRate.load(std::memory_order_relaxed);
        const double rate = built > 0.0 ? built : 48000.0;
        return korvend::StoneHall::lengthFor(roomSize.load(), rate) / rate + ringSeconds.load(std::memory_order_relaxed);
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

    // The factory drums, in the page's order, are the programs.
    int getNumPrograms() override { return static_cast<int>(page::PRESETS.size()); }
    int getCurrentProgram() override { return std::max(0, currentProgram.load()); }
    // Loads factory drum `index` as a click in the page's list does. A host may call this on the
    // audio thread (a VST3 program change is a parameter): there it is only noted, and the next
    // message-thread tick loads it. The program already playing is not loaded again, so a host
    // that sets it after restoring a session leaves the session's sound as it was.
    void setCurrentProgram(int index) override
    {
        if (index < 0 || index >= getNumPrograms() || index == currentProgram.load()) return;
        if (juce::MessageManager::existsAndIsCurrentThread())
            loadProgram(index);
        else
            pendingProgram.store(index);
    }
    const juce::String getProgramName(int index) override
    {
        if (index < 0 || index >= getNumPrograms()) return {};
        return juce::String::fromUTF8(page::PRESETS[static_cast<std::size_t>(index)].name);
    }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread()) serviceHost(); // what the host just set
        session.write(destination);
    }

    // A blob that is not ours changes nothing. Any other sets the sound of its snapshot: a drum
    // built here, played from the next block; the calibration restarts and an open page reloads.
    void setStateInformation(const void* data, int sizeInBytes) override
    {
        if (!session.read(data, sizeInBytes)) return;
        json::Report report;
        const juce::var snapshot = session.parse(report);
        logUnread("session snapshot", report);
        applySnapshot(snapshot);
    }

    // Plays a snapshot's sound (the session state's, or a program's): a drum built here, the host's
    // parameters set to it, the page reloaded.
    void applySnapshot(const juce::var& snapshot)
    {
        const SnapshotSound sound = SessionState::soundOf(snapshot);
        currentProgram.store(factoryProgramOf(snapshot));
        {
            const std::lock_guard<std::mutex> hold(control);
            takeRoomOf(sound);
            cfg = sound.cfg;
            auto drum = buildSound(sr, sound);
            requested = drum->parameters;
            sendDrumLocked(std::move(drum));
        }
        parametersFromSound(sound);
        ++stateGen;
    }

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        if (layouts.outputBuses.isEmpty()) return false;
        const auto out = layouts.getMainOutputChannelSet();
        return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
    }

    // Replaces the engine by one built for `sampleRate` and gives it the sound of the stored
    // snapshot. Not while blocks are processed (construction, prepareToPlay).
    void rebuild(double sampleRate)
    {
        const std::lock_guard<std::mutex> hold(control);
        rebuildLocked(sampleRate);
    }

    // --- what the page and the host change: any thread but the audio thread ----------------

    // A stroke of `kind` at `velocity` (0..1) and `position` (NaN: the drum's own).
    void playStroke(const juce::String& kind, double velocity, double position)
    {
        Command c;
        if (!nameInto(kind, c.name)) return; // no stroke has a name that long
        c.kind = Command::Kind::stroke;
        c.a = velocity;
        c.b = position;
        send(c);
    }

    // Ends a held stroke of `kind`.
    void endStroke(const juce::String& kind)
    {
        Command c;
        if (!nameInto(kind, c.name)) return;
        c.kind = Command::Kind::release;
        send(c);
    }

    // A sound parameter by name. A name the instrument does not know changes nothing, and
    // "calib" is the processor's own measurement, never taken from outside.
    void setSoundParameter(const std::string& name, double value)
    {
        const int index = parameterIndex(name);
        if (index < 0 || index == calibIndex()) return;
        const std::lock_guard<std::mutex> hold(control);
        requested.set(index, value);
        Command c;
        c.kind = Command::Kind::parameter;
        c.index = index;
        c.a = value;
        sendLocked(c);
    }

    // A new drum from the page's "cfg" object: built here with the parameters the drum holds,
    // played from the next block with the old one fading out, then measured.
    void changeDrum(const juce::var& configuration)
    {
        const std::lock_guard<std::mutex> hold(control);
        cfg = configuration;
        auto drum = freshDrum(sr);
        drum->engine->resetParams();
        drum->parameters.resetAllBut(-1);
        for (int i = 0; i < Glue::PARAMETER_COUNT; ++i)
            if (requested.isSet(i)) setOn(*drum, i, requested.value(i));
        drum->engine->configure(Glue::parseConfig(cfg));
        sendDrumLocked(std::move(drum));
    }

    // The page's room send ("wet"), held to its range.
    void setRoomSend(double send) { wet.store(roomSendLevel(send)); }

    // The page's room length: a change of more than a millisecond builds a new hall here and
    // hands it to the audio thread, once a rate is known.
    void setRoomLength(double seconds)
    {
        const double clamped = clampRoomSize(seconds);
        if (std::abs(clamped - roomSize.load()) <= 0.001) return;
        roomSize.store(clamped);
        const std::lock_guard<std::mutex> hold(control); // the rate and the room's preparation
        if (sr > 0) buildRoom(sr);
    }

    // --- the host's parameters and programs (message thread) ------------------------------

    using Target = HostParameter::Target;
    static constexpr int HOST_TICK_MS = 30;   // how often what the host set is looked at
    static constexpr double ROOM_SEND = 0.9;   // of the page's "room", what reaches the hall
    // An automated value glides to where the host puts it over the block it arrives in, or over
    // this long when the block is shorter: no step in a level, no jump in the pitch.
    static constexpr double GLIDE_MIN_SECONDS = 0.005;
    // A gliding value is set every this long (16 samples at 48 kHz); one that retunes the head
    // (tension, damping, position) at most 4 times a block, and no more often than every 8 steps
    // (2.7 ms at 48 kHz), however often the host sends a new value.
    static constexpr double GLIDE_STEP_SECONDS = 16.0 / 48000.0;
    static constexpr int RETUNES_PER_BLOCK = 4;

    const std::vector<HostParameter*>& hostParameters() const { return hostParams; }

    // The host's parameter `id` (the page's key; "size" for the drum's size), or nullptr.
    HostParameter* hostParameter(const std::string& id) const
    {
        for (auto* p : hostParams)
            if (p->getParameterID().toStdString() == id) return p;
        return nullptr;
    }

    // The page moved its control `key` to `plain`: the host's parameter follows, as an edit
    // inside the page's gesture when one is open, else as a gesture of its own.
    void pageMoved(const std::string& key, double plain)
    {
        const int i = hostIndexOfPageKey(key);
        if (i < 0 || !std::isfinite(plain)) return;
        HostParameter& p = *hostParams[static_cast<std::size_t>(i)];
        const bool open = gestureOpen[static_cast<std::size_t>(i)];
        if (!open) p.beginChangeGesture();
        p.setFromInstrument(plain, true);
        if (!open) p.endChangeGesture();
    }

    // The page's pointer went down on (or up from) its control `key`.
    void pageGesture(const std::string& key, bool on)
    {
        const int i = hostIndexOfPageKey(key);
        if (i < 0 || gestureOpen[static_cast<std::size_t>(i)] == on) return;
        gestureOpen[static_cast<std::size_t>(i)] = on;
        HostParameter& p = *hostParams[static_cast<std::size_t>(i)];
        if (on)
            p.beginChangeGesture();
        else
            p.endChangeGesture();
    }

    // The page built a new drum: the host's choices and size follow.
    void pageChangedDrum(const juce::var& configuration)
    {
        for (const auto [target, field] : {std::pair{Target::body, "body"}, std::pair{Target::skin, "skin"},
                                           std::pair{Target::beater, "beater"}})
        {
            HostParameter* p = hostParameterFor(target);
            const juce::var key = configuration.getProperty(field, {});
            if (p == nullptr || !key.isString()) continue;
            const int row = p->rowOf(key.toString().toStdString());
            if (row >= 0 && row != static_cast<int>(std::lround(p->plain()))) pageMoved(field, row);
        }
        const juce::var size = configuration.getProperty("size", {});
        if (HostParameter* p = hostParameterFor(Target::size); p != nullptr && (size.isDouble() || size.isInt()))
            if (static_cast<double>(size) != p->plain()) pageMoved("cfg_size", static_cast<double>(size));
    }

    // The sound or the saved sounds changed: the host marks its project as modified, so it asks
    // before it quits and saves what is heard.
    void soundChanged() { updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true)); }

    // What the host set since the last look, on the message thread: a program asked for on
    // another thread is loaded; the session's snapshot takes the new values (so it stays what is
    // heard), a new room length builds its hall, new materials or size build a new drum.
    void serviceHost()
    {
        const int program = pendingProgram.exchange(-1);
        if (program >= 0 && program != currentProgram.load()) loadProgram(program);

        juce::var snapshot;
        juce::DynamicObject* cfgPatch = nullptr;
        for (std::size_t i = 0; i < hostParams.size(); ++i)
        {
            HostParameter& p = *hostParams[i];
            const unsigned count = p.hostChanges();
            if (count == messageSeen[i]) continue;
            messageSeen[i] = count;
            hostMoved[i] = true;
            if (snapshot.isVoid()) snapshot = editableSnapshot();
            auto* o = snapshot.getDynamicObject();
            o->setProperty("edited", true);
            const juce::String id = p.getParameterID();
            switch (p.target())
            {
            case Target::sound:
            case Target::room:
                childObject(*o, "params").setProperty(id, p.plain());
                break;
            case Target::roomSize:
                o->setProperty("roomSize", p.plain());
                setRoomLength(p.plain());
                break;
            case Target::size:
                cfgPatch = &childObject(*o, "cfg");
                cfgPatch->setProperty("size", p.plain());
                break;
            case Target::body:
            case Target::skin:
            case Target::beater:
                cfgPatch = &childObject(*o, "cfg");
                cfgPatch->setProperty(id, juce::String(p.choiceKey()));
                break;
            }
        }
        if (snapshot.isVoid()) return;
        session.store(snapshot);
        if (cfgPatch != nullptr) changeDrum(snapshot.getProperty("cfg", {}));
    }

    // The parameters the host moved since the last call, for the page to follow: fn(parameter).
    template <typename Fn> void takeHostMoves(Fn fn)
    {
        for (std::size_t i = 0; i < hostParams.size(); ++i)
            if (hostMoved[i])
            {
                hostMoved[i] = false;
                fn(*hostParams[i]);
            }
    }

    // Loads factory drum `index` as the page's list does on a click: the drum's configuration and
    // sound (the Volume and the room's length stay), the drum shown as chosen and unedited.
    void loadProgram(int index)
    {
        const page::Preset& preset = page::PRESETS[static_cast<std::size_t>(index)];
        juce::var snapshot = editableSnapshot();
        auto* o = snapshot.getDynamicObject();
        auto* c = new juce::DynamicObject();
        c->setProperty("body", preset.body);
        c->setProperty("skin", preset.skin);
        c->setProperty("surface", preset.surface);
        c->setProperty("beater", preset.beater);
        c->setProperty("size", preset.size);
        o->setProperty("cfg", juce::var(c));
        juce::DynamicObject& params = childObject(*o, "params");
        for (const auto& setting : preset.sound) params.setProperty(setting.name, setting.value);
        auto* sel = new juce::DynamicObject();
        sel->setProperty("user", false);
        sel->setProperty("i", index);
        o->setProperty("sel", juce::var(sel));
        o->setProperty("edited", false);
        o->setProperty("name", juce::String::fromUTF8(preset.name));
        session.store(snapshot);
        applySnapshot(snapshot);
        soundChanged();
    }

    // --- what the editor reads (message thread) ---------------------------------------------

    // The picture of the drum as of the last block (or, with no audio thread, as it is now), with
    // `layout` telling whether its layout differs from the one the page has.
    void readDisplay(DisplayState& into, int pageLayout)
    {
        const std::lock_guard<std::mutex> hold(control);
        collectRetiredLocked();
        if (playing)
        {
            pictures.refresh();
            into = pictures.reading();
        }
        else
            pictureInto(into);
        into.layout = into.version != pageLayout;
    }

    // The meter's peak since the last call.
    float takePeak() { return peak.exchange(0.0f); }

    // Commands the full queue refused so far.
    int refusedCommands() const { return refused.load(); }

    // The calibration gain the playing drum was last given (1 until a measurement lands).
    double appliedCalibration() const { return calibrationApplied.load(); }

    // Queues a loudness measurement of the current drum, with the sound it was built with, at the
    // current rate; only the newest request's result reaches the engine, and only while the rate
    // is still the one measured.
    void startCalibration()
    {
        const std::lock_guard<std::mutex> hold(control);
        startCalibrationLocked();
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
    // The playing drum: the audio thread's from prepareToPlay to releaseResources, else the
    // caller's (under `control`).
    std::unique_ptr<Engine> engine;
    Glue glue; // the MIDI map and its held notes: the audio thread's, like the engine
    double sr = 0.0;
    Sync<Glue::MIRRORED.size()> mirror; // controls MIDI moved, for the page
    SessionState session;
    juce::var cfg;
    std::atomic<float> wet{0.2f};
    std::atomic<double> roomSize{DEFAULT_ROOM};
    Room room;                       // the hall, its convolution and its level
    juce::AudioBuffer<float> wetBuf; // engine scratch for a mono or channel-less bus
    CalibrationScheduler calibration{Glue::MIN_CALIB, Glue::MAX_CALIB};

  private:
    // A drum built off the audio thread, with the parameters it was given; after the hand-over it
    // carries the drum it replaced back, to be faded out and freed.
    struct PreparedDrum
    {
        std::unique_ptr<Engine> engine;
        Parameters parameters;   // what it was built with
        bool wholeSound = false; // a state: its parameters replace the old drum's, but for "calib"
        double rate = 0.0;
    };

    struct Command
    {
        enum class Kind : std::uint8_t
        {
            none,
            stroke,      // name, a = velocity, b = position
            release,     // name
            parameter,   // index, a = value
            calibration, // a = gain, b = the rate measured at
            drum,        // drum
        };
        Kind kind = Kind::none;
        char name[16] = {};
        int index = -1;
        double a = 0.0, b = 0.0;
        std::unique_ptr<PreparedDrum> drum;
    };

    // The engine as the MIDI map plays it: every call goes to the playing drum, and what a new
    // drum must take over from it (the parameters, a held roll) is noted on the way.
    class Hand
    {
      public:
        explicit Hand(Processor& p) : owner(p) {}
        Engine& engine() { return *owner.engine; }
        void trigger(const std::string& kind, double velocity, double position)
        {
            owner.engine->trigger(kind, velocity, position);
            owner.noteStroke(kind, velocity);
        }
        void release(const std::string& kind)
        {
            owner.engine->release(kind);
            owner.noteRelease(kind);
        }
        void setParam(const std::string& name, double value)
        {
            const int index = parameterIndex(name);
            if (index >= 0)
                owner.setLive(index, value);
            else
                owner.engine->setParam(name, value); // unknown to the instrument: the engine's to ignore
        }
        void setParam(korvend::ParamId id, double value) { owner.setLive(static_cast<int>(id), value); }

      private:
        Processor& owner;
    };

    // Room for any drum's picture, so that copying one in allocates nothing.
    static void reserve(DisplayState& d)
    {
        d.freqs.reserve(64);
        d.energies.reserve(64);
        d.modes.reserve(64);
    }

    static int parameterIndex(const std::string& name)
    {
        for (int i = 0; i < Glue::PARAMETER_COUNT; ++i)
            if (name == Glue::parameterName(i)) return i;
        return -1;
    }
    static int calibIndex()
    {
        static const int index = parameterIndex("calib");
        return index;
    }
    static int chokeIndex()
    {
        static const int index = parameterIndex("choke");
        return index;
    }

    static bool nameInto(const juce::String& text, char (&into)[16])
    {
        const std::size_t bytes = text.getNumBytesAsUTF8();
        if (bytes >= sizeof into) return false;
        std::memcpy(into, text.toRawUTF8(), bytes + 1);
        return true;
    }

    // --- the host's parameters: building, reading back ------------------------------------

    void addHostParameters()
    {
        // A fresh instance's sound (the default snapshot's), read under the turn the calibration's
        // result also takes: with no audio thread yet, that result is played into the engine at once.
        const auto sound = [this]
        {
            const std::lock_guard<std::mutex> turn(control);
            return Glue::voicingOf(*engine);
        }();
        for (const page::Control& control : page::CONTROLS)
        {
            const std::string key = control.key;
            int index = -1;
            Target target = Target::sound;
            double initial = 0.0;
            if (key == "room")
            {
                target = Target::room;
                initial = wet.load() / ROOM_SEND;
            }
            else if (key == "roomSize")
            {
                target = Target::roomSize;
                initial = roomSize.load();
            }
            else if (key == "cfg_size")
            {
                target = Target::size;
                initial = page::DEFAULT_SIZE;
            }
            else
            {
                index = parameterIndex(key);
                if (index < 0) continue; // a control of the page this engine has no parameter for
                initial = sound[static_cast<korvend::ParamId>(index)];
            }
            addHost(new HostParameter(control, target, initial), index);
        }
        const Config fresh = Glue::parseConfig(cfg);
        const auto rowIn = [](const auto& rows, const std::string& key)
        {
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (key == rows[i].key) return static_cast<int>(i);
            return 0; // an unknown name sounds as the first row
        };
        addHost(new HostParameter("body", "Body", Target::body, page::BODIES, rowIn(page::BODIES, fresh.body)), -1);
        addHost(new HostParameter("skin", "Skin", Target::skin, page::SKINS, rowIn(page::SKINS, fresh.skin)), -1);
        addHost(new HostParameter("beater", "Beater", Target::beater, page::BEATERS,
                                  rowIn(page::BEATERS, fresh.beater)),
                -1);
        const std::size_t n = hostParams.size();
        audioSeen.assign(n, 0);
        messageSeen.assign(n, 0);
        hostMoved.assign(n, false);
        gestureOpen.assign(n, false);
    }

    void addHost(HostParameter* p, int engineIndex)
    {
        addParameter(p); // owned by juce::AudioProcessor
        hostParams.push_back(p);
        engineIndexOf.push_back(engineIndex);
    }

    HostParameter* hostParameterFor(Target target) const
    {
        for (auto* p : hostParams)
            if (p->target() == target) return p;
        return nullptr;
    }

    int hostIndexOfPageKey(const std::string& key) const
    {
        const std::string id = key == "cfg_size" ? "size" : key;
        for (std::size_t i = 0; i < hostParams.size(); ++i)
            if (hostParams[i]->getParameterID().toStdString() == id) return static_cast<int>(i);
        return -1;
    }

    // The host's parameters show a sound just set (a state's, a program's). A VST3 host reads
    // them back itself after a state, and is not told, so none of it reads as the user's edit; an
    // LV2 host learns them only from the plug-in, so it is told. What the sound leaves out is at
    // its default, as in the drum built for it; the room keeps what it had.
    void parametersFromSound(const SnapshotSound& sound)
    {
        const bool tell = wrapperType == juce::AudioProcessor::wrapperType_LV2;
        const typename Glue::Voicing defaults{};
        const Config config = Glue::parseConfig(sound.cfg);
        for (auto* p : hostParams)
        {
            const std::string id = p->getParameterID().toStdString();
            switch (p->target())
            {
            case Target::sound:
            {
                double v = defaults[static_cast<korvend::ParamId>(parameterIndex(id))];
                for (const auto& [name, value] : sound.params)
                    if (name == id) v = value;
                p->setFromInstrument(v, tell);
                break;
            }
            case Target::room: p->setFromInstrument(wet.load() / ROOM_SEND, tell); break;
            case Target::roomSize: p->setFromInstrument(roomSize.load(), tell); break;
            case Target::size: p->setFromInstrument(config.size, tell); break;
            case Target::body: p->setFromInstrument(std::max(0, p->rowOf(config.body)), tell); break;
            case Target::skin: p->setFromInstrument(std::max(0, p->rowOf(config.skin)), tell); break;
            case Target::beater: p->setFromInstrument(std::max(0, p->rowOf(config.beater)), tell); break;
            }
        }
    }

    // The factory drum a snapshot shows as chosen, or -1.
    static int factoryProgramOf(const juce::var& snapshot)
    {
        const juce::var sel = snapshot.getProperty("sel", {});
        if (!sel.isObject() || static_cast<bool>(sel.getProperty("user", false))) return -1;
        const juce::var i = sel.getProperty("i", {});
        if (!i.isInt() && !i.isInt64() && !i.isDouble()) return -1;
        const double index = static_cast<double>(i);
        if (index != std::floor(index) || index < 0 || index >= static_cast<double>(page::PRESETS.size())) return -1;
        return static_cast<int>(index);
    }

    // The stored snapshot as an object to change (a new one when it is none).
    juce::var editableSnapshot() const
    {
        json::Report ignored;
        juce::var snapshot = session.parse(ignored);
        if (snapshot.getDynamicObject() == nullptr) snapshot = juce::var(new juce::DynamicObject());
        return snapshot;
    }

    static juce::DynamicObject& childObject(juce::DynamicObject& o, const char* name)
    {
        juce::var child = o.getProperty(name);
        if (child.getDynamicObject() == nullptr)
        {
            child = juce::var(new juce::DynamicObject());
            o.setProperty(name, child);
        }
        return *child.getDynamicObject();
    }

    void timerCallback() override { serviceHost(); }

    // --- the host's parameters on the audio thread -----------------------------------------

    // A value gliding to where the host set it.
    struct Glide
    {
        double value = 0.0, target = 0.0;
        int left = 0;       // samples to go; 0: at rest
        bool retunes = false; // setting it retunes the head: bounded per block
        int sinceSet = 0;
    };

    // What the host set since the last block: the room's send at once (the room glides its
    // level itself), a sound parameter as a glide over this block.
    void takeHostChanges(int blockLength)
    {
        glideEvery = std::max(1, static_cast<int>(std::lround(GLIDE_STEP_SECONDS * liveRate)));
        retuneEvery = std::max(8 * glideEvery, (blockLength + RETUNES_PER_BLOCK - 1) / RETUNES_PER_BLOCK);
        for (std::size_t i = 0; i < hostParams.size(); ++i)
        {
            HostParameter& p = *hostParams[i];
            const unsigned count = p.hostChanges();
            if (count == audioSeen[i]) continue;
            audioSeen[i] = count;
            if (p.target() == Target::room)
                wet.store(roomSendLevel(ROOM_SEND * p.plain()));
            else if (p.target() == Target::sound)
                glideTo(engineIndexOf[i], p.plain(), blockLength);
        }
    }

    void glideTo(int index, double target, int blockLength)
    {
        const auto id = static_cast<korvend::ParamId>(index);
        Glide& g = glides[static_cast<std::size_t>(index)];
        // Times between strokes: nothing sounds the jump.
        if (id == korvend::ParamId::ROLL_RATE || id == korvend::ParamId::FLAM_MS)
        {
            g.left = 0;
            setLive(index, target);
            return;
        }
        if (g.left == 0)
        {
            g.value = Glue::voicingOf(*engine)[id];
            g.sinceSet = retuneEvery; // from rest, the first step is taken at once
        }
        g.target = korvend::boundParam(id, target);
        g.left = std::max(blockLength, static_cast<int>(std::lround(GLIDE_MIN_SECONDS * liveRate)));
        g.retunes = id == korvend::ParamId::TENSION || id == korvend::ParamId::DAMP || id == korvend::ParamId::POS;
        gliding = true;
    }

    // Moves every glide on by `len` samples and sets what is due.
    void stepGlides(int len)
    {
        bool any = false;
        for (int i = 0; i < Glue::PARAMETER_COUNT; ++i)
        {
            Glide& g = glides[static_cast<std::size_t>(i)];
            if (g.left == 0) continue;
            const int step = std::min(len, g.left);
            g.value += (g.target - g.value) * step / g.left;
            g.left -= step;
            g.sinceSet += step;
            if (g.left == 0) g.value = g.target;
            if (!g.retunes || g.left == 0 || g.sinceSet >= retuneEvery)
            {
                setLive(i, g.value);
                g.sinceSet = 0;
            }
            any = any || g.left > 0;
        }
        gliding = any;
    }

    // A value set by a command (the page's slider, the calibration) ends its glide.
    void endGlide(int index)
    {
        if (index >= 0 && index < Glue::PARAMETER_COUNT) glides[static_cast<std::size_t>(index)].left = 0;
    }

    // --- the control side: any thread but the audio thread, under `control` ---------------

    void send(Command& c)
    {
        const std::lock_guard<std::mutex> hold(control);
        sendLocked(c);
    }

    // Queues `c` for the audio thread, or plays it at once when there is none. A full queue
    // refuses it: counted, logged, and what it carried is freed here.
    void sendLocked(Command& c)
    {
        collectRetiredLocked();
        if (!commands.push(c))
        {
            const int count = ++refused;
            if ((count & (count - 1)) == 0)
                juce::Logger::writeToLog("Korvend Drums: the audio thread's command queue is full; " +
                                         juce::String(count) + " command(s) refused so far");
            return;
        }
        if (playing) return;
        playQueued();
        publish();
        collectRetiredLocked();
    }

    // Hands a drum just built to the audio thread and measures it with the sound it was built with.
    void sendDrumLocked(std::unique_ptr<PreparedDrum> drum)
    {
        builtVoicing = Glue::voicingOf(*drum->engine);
        Command c;
        c.kind = Command::Kind::drum;
        c.drum = std::move(drum);
        sendLocked(c);
        startCalibrationLocked();
    }

    void collectRetiredLocked()
    {
        std::unique_ptr<PreparedDrum> done;
        while (retired.pop(done)) done.reset();
    }

    // The engine at `rate` with the default snapshot's sound: the drum a new instance plays.
    // Every new drum starts from it, so a sound is the same whenever and wherever it is loaded.
    std::unique_ptr<PreparedDrum> freshDrum(double rate) const
    {
        auto drum = std::make_unique<PreparedDrum>();
        drum->rate = rate;
        drum->engine = std::make_unique<Engine>(rate);
        soundInto(*drum->engine, drum->parameters, defaultSound);
        return drum;
    }

    // The drum a state sets: a fresh drum given the state's sound, and the calibration of the
    // drum now playing until the new one is measured.
    std::unique_ptr<PreparedDrum> buildSound(double rate, const SnapshotSound& sound) const
    {
        auto drum = freshDrum(rate);
        drum->wholeSound = true;
        soundInto(*drum->engine, drum->parameters, sound);
        if (requested.isSet(calibIndex())) setOn(*drum, calibIndex(), requested.value(calibIndex()));
        return drum;
    }

    // A snapshot's sound on an engine: a state is the whole sound, so what it leaves out is at its
    // default (but for the calibration); the room's send is not the engine's.
    static void soundInto(Engine& e, Parameters& parameters, const SnapshotSound& sound)
    {
        e.resetParams();
        parameters.resetAllBut(calibIndex());
        e.configure(Glue::parseConfig(sound.cfg));
        for (const auto& [name, value] : sound.params)
        {
            if (name == "room") continue;
            e.setParam(name, value);
            parameters.set(parameterIndex(name), value);
        }
    }

    static void setOn(PreparedDrum& drum, int index, double value)
    {
        drum.engine->setParam(static_cast<korvend::ParamId>(index), value);
        drum.parameters.set(index, value);
    }

    // The room's level and length a snapshot asks for (the hall itself is built at the next
    // prepareToPlay or room change).
    void takeRoomOf(const SnapshotSound& sound)
    {
        if (sound.hasRoomSize) roomSize = clampRoomSize(sound.roomSize);
        for (const auto& [name, value] : sound.params)
            if (name == "room") wet = roomSendLevel(0.9 * value);
    }

    void rebuildLocked(double sampleRate)
    {
        playQueued();
        json::Report report;
        const SnapshotSound sound = SessionState::soundOf(session.parse(report));
        auto fresh = std::make_unique<Engine>(sampleRate);
        Parameters parameters;
        soundInto(*fresh, parameters, sound);
        takeRoomOf(sound);
        cfg = sound.cfg;

        auto old = std::move(engine);
        if (old) pictureOf(*old, swapBefore);
        builtVoicing = Glue::voicingOf(*fresh);
        engine = std::move(fresh);
        if (old) carryCounts();
        fading.reset();
        for (auto& g : glides) g = Glide{};
        gliding = false;
        live = parameters;
        requested = parameters;
        rollHeld = false;
        glue.forgetHeldNotes();
        sr = liveRate = sampleRate;
        tailRate.store(sampleRate, std::memory_order_relaxed);
        fadeLength = std::clamp(static_cast<int>(std::lround(OLD_DRUM_FADE_SECONDS * sampleRate)), 1,
                                OLD_DRUM_FADE_MAX);
        fadeWeights.resize(static_cast<std::size_t>(fadeLength));
        for (int i = 0; i < fadeLength; ++i)
            fadeWeights[static_cast<std::size_t>(i)] =
                0.5 + 0.5 * std::cos(std::numbers::pi * (i + 1) / (fadeLength + 1));
        calibrationApplied = 1.0;
        publish();
        startCalibrationLocked();
        old.reset(); // freed here, by the caller
    }

    void startCalibrationLocked()
    {
        const Config config = Glue::parseConfig(cfg);
        const typename Glue::Voicing voicing = builtVoicing;
        const double rate = sr;
        calibration.request([config, voicing, rate] { return Glue::calibrationGain(config, voicing, rate); },
                            [this, rate](double gain, auto isNewest)
                            {
                                // A result overtaken by a newer request, or measured for a rate
                                // no longer played, is never sent; requests are made under
                                // `control` too, so none can slip in between.
                                const std::lock_guard<std::mutex> hold(control);
                                if (!isNewest() || rate != sr) return;
                                requested.set(calibIndex(), gain);
                                Command c;
                                c.kind = Command::Kind::calibration;
                                c.a = gain;
                                c.b = rate;
                                sendLocked(c);
                            });
    }

    // --- the audio side: the audio thread while playing, else the caller under `control` ---

    // Plays what is queued. The audio thread takes at most one new drum a block (a burst of them,
    // as from a host loading states in a loop, is spread over as many blocks: a drum that would
    // play for no sample at all costs nothing then); the rest waits, in order, for the next one.
    void playQueued(bool oneDrum = false)
    {
        bool adopted = false;
        for (;;)
        {
            if (waiting.kind == Command::Kind::none && !commands.pop(waiting)) return;
            if (waiting.kind == Command::Kind::drum)
            {
                if (adopted && oneDrum) return;
                adopted = true;
            }
            play(waiting);
        }
    }

    void play(Command& c)
    {
        switch (c.kind)
        {
        case Command::Kind::stroke:
        {
            const std::string kind(c.name); // short: no allocation
            engine->trigger(kind, c.a, c.b);
            noteStroke(kind, c.a);
            break;
        }
        case Command::Kind::release:
        {
            const std::string kind(c.name);
            engine->release(kind);
            noteRelease(kind);
            break;
        }
        case Command::Kind::parameter:
            endGlide(c.index);
            setLive(c.index, c.a);
            break;
        case Command::Kind::calibration:
            if (c.b == liveRate) setLive(calibIndex(), c.a);
            break;
        case Command::Kind::drum:
            adopt(std::move(c.drum));
            break;
        case Command::Kind::none:
            break;
        }
        c.kind = Command::Kind::none;
    }

    void setLive(int index, double value)
    {
        engine->setParam(static_cast<korvend::ParamId>(index), value);
        live.set(index, value);
        if (index == calibIndex() && std::isfinite(value)) calibrationApplied.store(value);
    }

    void noteStroke(const std::string& kind, double velocity)
    {
        if (kind != "roll") return;
        rollHeld = true;
        rollVelocity = velocity;
    }
    void noteRelease(const std::string& kind)
    {
        if (kind == "roll") rollHeld = false;
    }

    // A new drum takes over from the playing one: the parameters changed since it was built (all
    // of them for a new configuration; for a state only the calibration), the choke the old one
    // holds, a held roll, and the counts the page follows. The old one fades out under it.
    void adopt(std::unique_ptr<PreparedDrum> drum)
    {
        if (drum->rate != liveRate)
        {
            retire(std::move(drum)); // built for a rate no longer played
            return;
        }
        pictureOf(*engine, swapBefore);
        engine->release("roll"); // the old drum rings out with no new strokes
        std::swap(engine, drum->engine);

        const int calib = calibIndex();
        if (drum->wholeSound)
        {
            Parameters taken = drum->parameters;
            if (live.isSet(calib))
            {
                if (!drum->parameters.same(live, calib)) engine->setParam(static_cast<korvend::ParamId>(calib), live.value(calib));
                taken.set(calib, live.value(calib));
            }
            live = taken;
        }
        else
        {
            for (int i = 0; i < Glue::PARAMETER_COUNT; ++i)
            {
                if (drum->parameters.same(live, i)) continue;
                if (live.isSet(i))
                    engine->setParam(static_cast<korvend::ParamId>(i), live.value(i));
                else
                    live.set(i, drum->parameters.value(i));
            }
            // A choke held by a note or the pedal is in the engine, not in what was set.
            pictureOf(*engine, swapAfter);
            if (swapAfter.choke != swapBefore.choke && chokeIndex() >= 0) setLive(chokeIndex(), swapBefore.choke);
        }
        if (rollHeld) engine->trigger("roll", rollVelocity, std::numeric_limits<double>::quiet_NaN());
        carryCounts();

        if (fading) retire(std::move(fading)); // a drum still fading out is cut short
        fading = std::move(drum);
        fadePos = 0;
    }

    // The page counts strokes and draws a new layout when its version changes: across a change
    // of engine both go on from where the old one left them (swapBefore holds its picture).
    void carryCounts()
    {
        const int shown = swapBefore.version + versionOffset;
        hitsOffset += swapBefore.hits;
        pictureOf(*engine, swapAfter);
        versionOffset = std::max(0, shown + 1 - swapAfter.version);
    }

    void retire(std::unique_ptr<PreparedDrum> drum)
    {
        // The queue has room for every drum that can be on its way back (one for each command,
        // and one fading); it is emptied by every caller before it sends.
        const bool handed = retired.push(drum);
        jassert(handed);
        if (!handed) (void)drum.release(); // never freed on the audio thread
    }

    // Renders n samples of the drum from `from`, in steps while a value glides.
    void renderDrum(float* L, float* R, int from, int n)
    {
        for (int done = 0; done < n;)
        {
            int len = n - done;
            if (gliding)
            {
                len = std::min(len, glideEvery);
                stepGlides(len);
            }
            renderStretch(L, R, from + done, len);
            done += len;
        }
    }

    // Renders n samples of the drum from `from` into the bus's channels. A channel the bus lacks
    // goes to scratch, in pieces of at most SCRATCH samples; a mono bus gets 0.5 (L + R) of the
    // engine. A drum fading out is added on top.
    void renderStretch(float* L, float* R, int from, int n)
    {
        if (L != nullptr && R != nullptr)
            engine->process(L + from, R + from, n);
        else
        {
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
        if (fading) addFade(L, R, from, n);
    }

    void addFade(float* L, float* R, int from, int n)
    {
        for (int done = 0; done < n && fading;)
        {
            const int len = std::min({n - done, fadeLength - fadePos, SCRATCH});
            fading->engine->process(fadeL.data(), fadeR.data(), len);
            const double* w = fadeWeights.data() + fadePos;
            for (int i = 0; i < len; ++i)
            {
                const float l = static_cast<float>(fadeL[static_cast<std::size_t>(i)] * w[i]);
                const float r = static_cast<float>(fadeR[static_cast<std::size_t>(i)] * w[i]);
                const int at = from + done + i;
                if (R != nullptr)
                {
                    L[at] += l;
                    R[at] += r;
                }
                else if (L != nullptr)
                    L[at] += 0.5f * (l + r);
            }
            fadePos += len;
            done += len;
            if (fadePos >= fadeLength) retire(std::move(fading));
        }
    }

    void pictureOf(const Engine& e, DisplayState& into) const { Glue::copyDisplay(e, into, -1); }

    // The page's picture of the playing drum, its counts carried across changes of engine.
    void pictureInto(DisplayState& into) const
    {
        pictureOf(*engine, into);
        into.version += versionOffset;
        into.hits += hitsOffset;
    }

    void publish()
    {
        pictureInto(pictures.writing());
        pictures.publish();
        ringSeconds.store(engine->ringSeconds(), std::memory_order_relaxed);
    }

    void raisePeak(float value)
    {
        // Lock-free: a retry happens only when the editor has just taken the peak.
        float current = peak.load();
        while (value > current && !peak.compare_exchange_weak(current, value))
        {
        }
    }

    // Control side.
    std::mutex control;
    bool playing = false; // an audio thread may be rendering (prepareToPlay to releaseResources)
    SpscQueue<Command, QUEUE> commands;
    SpscQueue<std::unique_ptr<PreparedDrum>, 2 * QUEUE> retired;
    Parameters requested; // what the playing drum holds once the queue is played, as sent
    // The sound the drum last built was given, which its calibration measures: a slider moved
    // afterwards changes what is heard, not the measurement.
    typename Glue::Voicing builtVoicing{};
    SnapshotSound defaultSound;
    std::atomic<int> refused{0};

    // Audio side.
    Command waiting; // taken from the queue, not yet played
    Parameters live; // what the playing drum holds
    double liveRate = 0.0;
    bool rollHeld = false;
    double rollVelocity = 0.0;
    std::unique_ptr<PreparedDrum> fading; // the drum replaced last, while it fades out
    int fadeLength = 1, fadePos = 0;
    std::vector<double> fadeWeights;          // the fade's curve at this rate
    std::array<float, SCRATCH> fadeL{}, fadeR{}; // the fading drum's output for one stretch
    int versionOffset = 0, hitsOffset = 0;
    DisplayState swapBefore, swapAfter; // pictures of the two drums at a hand-over
    TripleBuffer<DisplayState> pictures;
    std::atomic<double> ringSeconds{0.0};
    std::atomic<double> tailRate{0.0}; // the rate the drum is built for, for the tail on any thread
    std::atomic<double> calibrationApplied{1.0};
    std::array<Glide, Glue::PARAMETER_COUNT> glides{};
    bool gliding = false;
    int glideEvery = 32, retuneEvery = 128; // samples

    // The host's parameters (owned by juce::AudioProcessor), with the engine parameter each sets
    // (-1: none) and the host's changes each side has seen.
    std::vector<HostParameter*> hostParams;
    std::vector<int> engineIndexOf;
    std::vector<unsigned> audioSeen;   // audio thread
    std::vector<unsigned> messageSeen; // message thread
    std::vector<bool> hostMoved;       // message thread: for the page to follow
    std::vector<bool> gestureOpen;     // message thread: the page holds that control
    std::atomic<int> currentProgram{-1}; // the factory drum playing as chosen, or -1
    std::atomic<int> pendingProgram{-1}; // asked for on a thread other than the message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Processor)
};

} // namespace hv
