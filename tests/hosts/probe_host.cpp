// korvend-probe-host: a small plug-in host of our own, on JUCE's hosting classes (its LV2 host on
// lilv and its VST3 host), to do to the built plug-in what hosts do and see that it survives.
//
//   korvend-probe-host editor LV2 URI [--lv2-path DIR:DIR...] [--cycles N] [--open-ms MS]
//   korvend-probe-host editor VST3 BUNDLE [BUNDLE...] [--cycles N] [--open-ms MS]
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
};

int usage()
{
    std::fprintf(stderr, "usage: korvend-probe-host editor LV2 URI [--lv2-path DIRS] [--cycles N] [--open-ms MS]\n"
                         "       korvend-probe-host editor VST3 BUNDLE [BUNDLE...] [--cycles N] [--open-ms MS]\n");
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
        else if (a.startsWith("--")) return false;
        else if (o.command.isEmpty()) o.command = a;
        else if (o.format.isEmpty()) o.format = a;
        else o.ids.add(a);
    }
    return o.command == "editor" && (o.format == "LV2" || o.format == "VST3") && !o.ids.isEmpty() && o.cycles > 0 &&
           o.openMs > 0;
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
        status = runEditors(o);
    }
    if (atoms != nullptr) XCloseDisplay(atoms);
    return status;
}
