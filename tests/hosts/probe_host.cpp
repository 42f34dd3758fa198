// korvend-probe-host: a small plug-in host of our own, on JUCE's hosting classes (its LV2 host on
// lilv and its VST3 host), to do to the built plug-in what hosts do and see that it survives.
//
//   korvend-probe-host editor LV2 URI [--lv2-path DIR:DIR...] [--cycles N] [--open-ms MS]
//   korvend-probe-host editor VST3 BUNDLE [BUNDLE...] [--cycles N] [--open-ms MS]
//   korvend-probe-host fuzz LV2 URI [--lv2-path DIR:DIR...] [--seconds S]
//   korvend-probe-host fuzz VST3 BUNDLE [--seconds S]
//
// "editor": one instance per LV2 URI or VST3 bundle, playing strokes on an audio thread of its own
// at 48 kHz in blocks of 256, while the message thread opens every instance's editor in a window,
// lets it run for MS milliseconds (1500), resizes the window and closes it a few milliseconds
// later (as a user might; the resize is still in the message queues) and waits a little, N times
// (6). After every close it prints which copies of the plug-in's library are mapped into the
// process, so a run shows whether an editor came from another copy than its instance. It ends
// with "PROBE OK" and exit status 0; a crash ends it by its signal, a failure with a message and
// status 1.
//
// "fuzz": one instance, its parameters and programs as the host lists them (the page's controls,
// the drum's materials and size, the factory drums), then S seconds (4) of random values for
// random parameters set on the audio thread every block, as a host's automation arrives, with
// strokes, the wheel and the pedal, and a random program now and then from the message thread;
// the output must stay finite and within the limiter's ceiling. Then its state goes into a second
// instance, which must give the same state and parameter values back. Ends with "FUZZ OK".
//
// JUCE's LV2 host always searches ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2 as well as the
// folders it is given: a test gives it a HOME of its own.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double RATE = 48000.0;
constexpr int BLOCK = 256;
// A stroke every half second on the audio thread: the editor shows a drum that is playing.
constexpr int SAMPLES_BETWEEN_STROKES = 24000;

int fail(const juce::String& message)
{
    std::fprintf(stderr, "korvend-probe-host: %s\n", message.toRawUTF8());
    std::fflush(stderr);
    return 1;
}

// The files of this process's mappings whose name holds `part` (the plug-in's library copies).
std::set<std::string> mappedFiles(const std::string& part)
{
    std::set<std::string> files;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
    {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        if (file.find(part) != std::string::npos) files.insert(file);
    }
    return files;
}

juce::String describe(const std::set<std::string>& files)
{
    juce::StringArray names;
    for (const auto& f : files) names.add(juce::String(f));
    return names.isEmpty() ? juce::String("none") : names.joinIntoString(" | ");
}

// Plays every instance from a thread of its own, as a host's audio thread would: strokes and
// silence, block after block, at about real time.
class AudioThread
{
public:
    explicit AudioThread(std::vector<juce::AudioPluginInstance*> instancesToPlay) : instances(std::move(instancesToPlay))
    {
        for (auto* p : instances)
            buffers.emplace_back(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), BLOCK);
        thread = std::thread([this] { run(); });
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }
    long long blocks() const { return blocksPlayed.load(); }
    bool finite() const { return allFinite.load(); }

private:
    void run()
    {
        juce::MidiBuffer midi;
        long long sample = 0;
        while (running)
        {
            for (size_t i = 0; i < instances.size(); ++i)
            {
                midi.clear();
                const auto into = int(sample % SAMPLES_BETWEEN_STROKES);
                if (into + BLOCK > SAMPLES_BETWEEN_STROKES)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 36, juce::uint8(100)), SAMPLES_BETWEEN_STROKES - into - 1);
                auto& buffer = buffers[i];
                buffer.clear();
                instances[i]->processBlock(buffer, midi);
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int s = 0; s < BLOCK; ++s)
                        if (!std::isfinite(buffer.getSample(c, s))) allFinite = false;
            }
            sample += BLOCK;
            ++blocksPlayed;
            std::this_thread::sleep_for(std::chrono::microseconds(int(1e6 * BLOCK / RATE)));
        }
    }

    std::vector<juce::AudioPluginInstance*> instances;
    std::vector<juce::AudioBuffer<float>> buffers;
    std::atomic<bool> running{true}, allFinite{true};
    std::atomic<long long> blocksPlayed{0};
    std::thread thread;
};

class EditorWindow : public juce::DocumentWindow
{
public:
    EditorWindow(const juce::String& name, juce::AudioProcessorEditor* editor)
        : DocumentWindow(name, juce::Colours::black, DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar(false);
        setContentNonOwned(editor, true);
        setTopLeftPosition(40, 40);
        setVisible(true);
    }
    void closeButtonPressed() override {}
};

struct Options
{
    juce::String command, format;
    juce::StringArray ids;
    juce::String lv2Path;
    int cycles = 6;
    int openMs = 1500;
    double seconds = 4.0;
};

int usage()
{
    std::fprintf(stderr, "usage: korvend-probe-host editor LV2 URI [--lv2-path DIRS] [--cycles N] [--open-ms MS]\n"
                         "       korvend-probe-host editor VST3 BUNDLE [BUNDLE...] [--cycles N] [--open-ms MS]\n"
                         "       korvend-probe-host fuzz LV2 URI [--lv2-path DIRS] [--seconds S]\n"
                         "       korvend-probe-host fuzz VST3 BUNDLE [--seconds S]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (a == "--lv2-path" && hasValue) o.lv2Path = argv[++i];
        else if (a == "--cycles" && hasValue) o.cycles = juce::String(argv[++i]).getIntValue();
        else if (a == "--open-ms" && hasValue) o.openMs = juce::String(argv[++i]).getIntValue();
        else if (a == "--seconds" && hasValue) o.seconds = juce::String(argv[++i]).getDoubleValue();
        else if (a.startsWith("--")) return false;
        else if (o.command.isEmpty()) o.command = a;
        else if (o.format.isEmpty()) o.format = a;
        else o.ids.add(a);
    }
    return (o.command == "editor" || (o.command == "fuzz" && o.ids.size() == 1 && o.seconds > 0)) &&
           (o.format == "LV2" || o.format == "VST3") && !o.ids.isEmpty() && o.cycles > 0 && o.openMs > 0;
}

// The format the options name, with the LV2 search folders given.
juce::AudioPluginFormat* formatFor(const Options& o, juce::AudioPluginFormatManager& formats)
{
    if (o.format == "LV2")
    {
        formats.addFormat(new juce::LV2PluginFormat());
        auto* format = formats.getFormat(0);
        if (o.lv2Path.isNotEmpty())
            format->searchPathsForPlugins(juce::FileSearchPath(o.lv2Path.replaceCharacter(':', ';')), true, false);
        return format;
    }
    formats.addFormat(new juce::VST3PluginFormat());
    return formats.getFormat(0);
}

std::unique_ptr<juce::AudioPluginInstance> load(const Options& o, juce::AudioPluginFormatManager& formats,
                                                juce::AudioPluginFormat& format, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, o.ids[0]);
    if (found.isEmpty())
    {
        error = o.format + " finds no plug-in in " + o.ids[0];
        return nullptr;
    }
    auto instance = formats.createPluginInstance(*found[0], RATE, BLOCK, error);
    if (instance == nullptr) return nullptr;
    instance->enableAllBuses();
    instance->prepareToPlay(RATE, BLOCK);
    return instance;
}

// What the instance tells its host: edits, gestures and changes of its state.
struct Ear : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++edits; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.nonParameterStateChanged) ++stateChanges;
    }
    std::atomic<int> edits{0}, stateChanges{0};
};

int runFuzz(const Options& o)
{
    juce::AudioPluginFormatManager formats;
    auto* format = formatFor(o, formats);
    juce::String error;
    auto instance = load(o, formats, *format, error);
    if (instance == nullptr) return fail("cannot load " + o.ids[0] + ": " + error);
    auto* messages = juce::MessageManager::getInstance();
    Ear ear;
    instance->addListener(&ear);

    // What the host lists (a VST3 also carries JUCE's stand-ins for MIDI controllers, which are
    // no parameters of the drum's: listed by their count, left out of the fuzz).
    const auto& all = instance->getParameters();
    juce::Array<juce::AudioProcessorParameter*> params;
    int controllers = 0;
    for (auto* p : all)
        if (p->getName(64).startsWith("MIDI CC"))
            ++controllers;
        else
            params.add(p);
    std::printf("%d parameters and %d MIDI controller stand-ins:", params.size(), controllers);
    for (auto* p : params) std::printf(" [%s = %s %s]", p->getName(64).toRawUTF8(), p->getCurrentValueAsText().toRawUTF8(),
                                       p->getLabel().toRawUTF8());
    std::printf("\n%d programs:", instance->getNumPrograms());
    for (int i = 0; i < instance->getNumPrograms(); ++i) std::printf(" [%s]", instance->getProgramName(i).toRawUTF8());
    std::printf("\n");
    std::fflush(stdout);
    juce::StringArray names;
    for (auto* p : params) names.add(p->getName(64));
    for (const char* wanted : {"Head level", "Room", "Room size", "Volume", "Position", "Tension", "Damping", "Size",
                               "Snare", "Crack", "Roll speed", "Flam spacing", "Body", "Skin", "Beater"})
        if (!names.contains(wanted)) return fail(juce::String("the host sees no parameter ") + wanted);
    juce::StringArray programs;
    for (int i = 0; i < instance->getNumPrograms(); ++i) programs.add(instance->getProgramName(i));
    for (const char* wanted : {"Great Drum", "Temple Drum", "Davul", "Low Hand Drum"})
        if (!programs.contains(wanted)) return fail(juce::String("the host lists no program ") + wanted);

    // A program chosen from the host's menu is a change of the plug-in's state, which the host
    // is told of (so it asks before it quits).
    const auto playFor = [&](int blocks)
    {
        juce::AudioBuffer<float> buffer(std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), BLOCK);
        juce::MidiBuffer none;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            instance->processBlock(buffer, none);
            messages->runDispatchLoopUntil(2);
        }
    };
    instance->setCurrentProgram(programs.indexOf("Temple Drum"));
    playFor(100);
    if (ear.stateChanges.load() < 1) return fail("choosing a program told the host of no change of state");
    std::printf("a program chosen: %d change(s) of state told\n", ear.stateChanges.load());

    // Random values on the audio thread, programs from the message thread.
    std::atomic<bool> running{true}, finite{true};
    std::atomic<long long> blocks{0};
    std::atomic<float> loudest{0.0f};
    std::thread audio(
        [&]
        {
            juce::Random random(22);
            juce::AudioBuffer<float> buffer(std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                                            BLOCK);
            juce::MidiBuffer midi;
            while (running)
            {
                for (int k = random.nextInt(4); k > 0; --k)
                    params[random.nextInt(params.size())]->setValue(random.nextFloat());
                midi.clear();
                if (random.nextInt(8) == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 36 + random.nextInt(12), juce::uint8(1 + random.nextInt(127))), random.nextInt(BLOCK));
                if (random.nextInt(16) == 0) midi.addEvent(juce::MidiMessage::controllerEvent(1, random.nextBool() ? 1 : 64, random.nextInt(128)), random.nextInt(BLOCK));
                buffer.clear();
                instance->processBlock(buffer, midi);
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int s = 0; s < BLOCK; ++s)
                    {
                        const float x = buffer.getSample(c, s);
                        if (!std::isfinite(x)) finite = false;
                        else if (std::abs(x) > loudest.load()) loudest = std::abs(x);
                    }
                ++blocks;
                std::this_thread::sleep_for(std::chrono::microseconds(int(0.25e6 * BLOCK / RATE)));
            }
        });
    juce::Random random(19);
    const auto until = juce::Time::getMillisecondCounterHiRes() + 1000.0 * o.seconds;
    int programsChosen = 0;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        messages->runDispatchLoopUntil(250);
        instance->setCurrentProgram(random.nextInt(instance->getNumPrograms()));
        ++programsChosen;
    }
    running = false;
    audio.join();
    // The values set in the last blocks reach the plug-in with the next ones.
    playFor(20);
    messages->runDispatchLoopUntil(300);
    std::printf("fuzzed: %lld blocks, %d programs chosen, loudest sample %.4f, %d edits and %d state changes told\n",
                blocks.load(), programsChosen, loudest.load(), ear.edits.load(), ear.stateChanges.load());
    if (!finite) return fail("the output was not finite");
    if (loudest.load() > 1.0f) return fail("the output went beyond full scale: " + juce::String(loudest.load()));
    if (blocks < 100) return fail("only " + juce::String(blocks.load()) + " blocks played");

    // The state into a second instance, and back.
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    auto second = load(o, formats, *format, error);
    if (second == nullptr) return fail("cannot load a second instance: " + error);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    messages->runDispatchLoopUntil(300);
    juce::MemoryBlock again;
    second->getStateInformation(again);
    if (again != state) return fail("the state did not come back from a second instance as it went in");
    // The parameters as the plug-in holds them: the first instance loads its own state again (a
    // host's value between a choice's rows, say, reads as the row the plug-in took).
    instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    playFor(20);
    second->prepareToPlay(RATE, BLOCK);
    {
        juce::AudioBuffer<float> buffer(std::max(second->getTotalNumInputChannels(), second->getTotalNumOutputChannels()), BLOCK);
        juce::MidiBuffer none;
        for (int b = 0; b < 20; ++b)
        {
            second->processBlock(buffer, none);
            messages->runDispatchLoopUntil(2);
        }
    }
    const auto& secondAll = second->getParameters();
    if (secondAll.size() != all.size()) return fail("the second instance has other parameters");
    for (int i = 0; i < all.size(); ++i)
    {
        if (all[i]->getName(64).startsWith("MIDI CC") || all[i]->getName(64) == "Bypass") continue;
        if (secondAll[i]->getCurrentValueAsText() != all[i]->getCurrentValueAsText())
            return fail("parameter " + all[i]->getName(64) + " came back as " + secondAll[i]->getCurrentValueAsText() +
                        ", not " + all[i]->getCurrentValueAsText());
    }
    instance->removeListener(&ear);
    second->releaseResources();
    instance->releaseResources();
    std::printf("FUZZ OK blocks=%lld state_bytes=%zu\n", blocks.load(), state.getSize());
    std::fflush(stdout);
    return 0;
}

int runEditors(const Options& o)
{
    juce::AudioPluginFormatManager formats;
    juce::AudioPluginFormat* format = nullptr;
    if (o.format == "LV2")
    {
        formats.addFormat(new juce::LV2PluginFormat());
        format = formats.getFormat(0);
        if (o.lv2Path.isNotEmpty())
            format->searchPathsForPlugins(juce::FileSearchPath(o.lv2Path.replaceCharacter(':', ';')), true, false);
    }
    else
    {
        formats.addFormat(new juce::VST3PluginFormat());
        format = formats.getFormat(0);
    }

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (const auto& id : o.ids)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, id);
        if (found.isEmpty()) return fail(o.format + " finds no plug-in in " + id);
        juce::String error;
        auto instance = formats.createPluginInstance(*found[0], RATE, BLOCK, error);
        if (instance == nullptr) return fail("cannot load " + id + ": " + error);
        instance->enableAllBuses();
        instance->prepareToPlay(RATE, BLOCK);
        std::printf("loaded %s %s (%s)\n", o.format.toRawUTF8(), id.toRawUTF8(), found[0]->name.toRawUTF8());
        instances.push_back(std::move(instance));
    }
    std::printf("mapped after loading: %s\n", describe(mappedFiles("Korvend Drums")).toRawUTF8());
    std::fflush(stdout);

    std::vector<juce::AudioPluginInstance*> playing;
    for (auto& p : instances) playing.push_back(p.get());
    auto audio = std::make_unique<AudioThread>(playing);

    auto* messages = juce::MessageManager::getInstance();
    size_t mostCopies = 0;
    for (int cycle = 1; cycle <= o.cycles; ++cycle)
    {
        std::vector<std::unique_ptr<EditorWindow>> windows;
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
        for (auto& p : instances)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditorIfNeeded());
            if (editor == nullptr) return fail("cycle " + juce::String(cycle) + ": " + p->getName() + " gives no editor");
            windows.push_back(std::make_unique<EditorWindow>(p->getName(), editor.get()));
            editors.push_back(std::move(editor));
        }
        messages->runDispatchLoopUntil(o.openMs);
        // A user who resizes the window and closes it at once: the editor goes while the resize
        // is still on its way through the message queues (5 ms: long enough for the plug-in to
        // have seen the resize, too short for it to have finished with it).
        for (auto& w : windows) w->setSize(w->getWidth() - 40 * (cycle % 3), w->getHeight() - 30 * (cycle % 2));
        messages->runDispatchLoopUntil(5);
        const auto open = mappedFiles("Korvend Drums");
        mostCopies = std::max(mostCopies, open.size());
        std::printf("cycle %d: %zu editor(s) open, mapped: %s\n", cycle, editors.size(), describe(open).toRawUTF8());
        std::fflush(stdout);
        windows.clear();
        editors.clear();
        messages->runDispatchLoopUntil(300);
        std::printf("cycle %d: closed, mapped: %s\n", cycle, describe(mappedFiles("Korvend Drums")).toRawUTF8());
        std::fflush(stdout);
    }

    const auto blocks = audio->blocks();
    const bool finite = audio->finite();
    audio.reset();
    for (auto& p : instances) p->releaseResources();
    instances.clear();
    // Whatever the plug-in left running after its last instance and editor has some time to fault.
    messages->runDispatchLoopUntil(1000);
    std::printf("mapped after unloading: %s\n", describe(mappedFiles("Korvend Drums")).toRawUTF8());
    if (!finite) return fail("the plug-in's output was not finite");
    if (blocks < 10) return fail("the audio thread played only " + juce::String(blocks) + " blocks");
    std::printf("PROBE OK cycles=%d blocks=%lld most_copies_mapped=%zu\n", o.cycles, blocks, mostCopies);
    std::fflush(stdout);
    return 0;
}
} // namespace

// JUCE's windows use the window manager's atoms (WM_PROTOCOLS, WM_STATE, ...) only if they exist,
// and setting a property by the atom it got for a missing one (0) is an X error that ends the
// process. On a bare X server with no window manager nobody has made them yet: make them first, as
// a window manager would, on a connection held open to the end (an X server that loses its last
// client resets and forgets its atoms).
::Display* makeWindowManagerAtoms()
{
    auto* display = XOpenDisplay(nullptr);
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            XInternAtom(display, name, False);
    return display;
}

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) return usage();
    auto* atoms = makeWindowManagerAtoms();
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        status = o.command == "fuzz" ? runFuzz(o) : runEditors(o);
    }
    if (atoms != nullptr) XCloseDisplay(atoms);
    return status;
}
