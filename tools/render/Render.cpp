// korvend-render: plays a MIDI file (or the built-in groove) through the plug-in's own processor
// (engine, room, trim and limiter) and writes what a host would have recorded into a WAV file.
//
//   korvend-render [--midi FILE.mid] [--snapshot FILE.json | --state FILE | --sounds FILE.json --sound NAME]
//                  [--rate HZ] [--block N] [--mono] [--tail SECONDS] [--bits 16|24|32] [--out FILE.wav]
//   korvend-render --save-groove FILE.mid
//
// It renders in a stream: each block goes to the file and to the loudness meter as it leaves the
// processor, so memory stays the same however long the music. After the last MIDI event it plays
// on until the sound has died (or for --tail seconds).

#include "DemoGroove.h"
#include "MidiFileReader.h"
#include "SoundSource.h"

#include "KorvendGlue.h"
#include "Processor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using namespace korvend::render;
using Clock = std::chrono::steady_clock;

struct Options
{
    juce::File midi;
    juce::File snapshot, state, sounds;
    juce::String sound;
    double rate = 48000.0;
    int block = 256;
    bool mono = false;
    double tail = -1.0; // seconds after the last event; below 0: until the sound has died
    int bits = 24;
    juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile("korvend.wav");
    juce::File saveGroove; // write the built-in groove as a MIDI file instead of rendering
};

// The longest piece it plays, from the first MIDI event to the last.
constexpr double MAX_MINUTES = 60.0;
// After the last event the sound has died once every sample has stayed below -80 dBFS for half a
// second; a sound that never dies (a roll held to the end) stops a minute after the last event.
constexpr double QUIET_DBFS = -80.0, QUIET_SECONDS = 0.5, MAX_TAIL_SECONDS = 60.0;

int usage(const char* problem, std::FILE* to = stderr)
{
    if (problem != nullptr) std::fprintf(to, "korvend-render: %s\n", problem);
    std::fprintf(to,
                 "usage: korvend-render [--midi FILE.mid] [--snapshot FILE.json | --state FILE |\n"
                 "                       --sounds FILE.json --sound NAME] [--rate HZ] [--block N]\n"
                 "                       [--mono] [--tail SECONDS] [--bits 16|24|32] [--out FILE.wav]\n"
                 "       korvend-render --save-groove FILE.mid\n"
                 "Without --midi it plays the built-in groove; without a sound, the default drum.\n"
                 "After the last event it plays on until the sound has died (below %.0f dBFS for\n"
                 "%.1f s, at most %.0f s), or for --tail seconds (0 to 60). MIDI files may last up\n"
                 "to %.0f minutes.\n"
                 "--save-groove writes that groove as a MIDI file, to play it in a host.\n",
                 QUIET_DBFS, QUIET_SECONDS, MAX_TAIL_SECONDS, MAX_MINUTES);
    return 2;
}

int error(const juce::String& message)
{
    std::fprintf(stderr, "korvend-render: %s\n", message.toRawUTF8());
    return 1;
}

bool numberArg(const juce::String& text, double& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || !t.containsOnly("0123456789.-+eE")) return false;
    value = t.getDoubleValue();
    return std::isfinite(value);
}

// Reads the arguments; returns 0 when they are usable, else the exit code.
int parseArgs(int argc, char** argv, Options& o)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a = juce::String::fromUTF8(argv[i]);
        const bool hasValue = i + 1 < argc;
        const juce::String v = hasValue ? juce::String::fromUTF8(argv[i + 1]) : juce::String();
        double number = 0;
        if (a == "--mono")
        {
            o.mono = true;
            continue;
        }
        if (a == "--help" || a == "-h")
        {
            usage(nullptr, stdout);
            return -1;
        }
        if (!hasValue) return usage((a + " needs a value").toRawUTF8());
        ++i;
        if (a == "--midi")
            o.midi = cwd.getChildFile(v);
        else if (a == "--snapshot")
            o.snapshot = cwd.getChildFile(v);
        else if (a == "--state")
            o.state = cwd.getChildFile(v);
        else if (a == "--sounds")
            o.sounds = cwd.getChildFile(v);
        else if (a == "--sound")
            o.sound = v;
        else if (a == "--out")
            o.out = cwd.getChildFile(v);
        else if (a == "--save-groove")
            o.saveGroove = cwd.getChildFile(v);
        else if (a == "--rate" && numberArg(v, number) && number >= 8000 && number <= 384000)
            o.rate = number;
        else if (a == "--block" && numberArg(v, number) && number >= 1 && number <= 8192 &&
                 number == std::floor(number))
            o.block = int(number);
        else if (a == "--tail" && numberArg(v, number) && number >= 0 && number <= 60)
            o.tail = number;
        else if (a == "--bits" && numberArg(v, number) && (number == 16 || number == 24 || number == 32))
            o.bits = int(number);
        else if (a == "--rate" || a == "--block" || a == "--tail" || a == "--bits")
            return usage(("bad value for " + a + ": " + v +
                          " (rate 8000 to 384000 Hz, block 1 to 8192, tail 0 to 60 s, bits 16, 24 or 32)")
                             .toRawUTF8());
        else
            return usage(("unknown option " + a).toRawUTF8());
    }
    const int sources =
        int(o.snapshot != juce::File()) + int(o.state != juce::File()) + int(o.sounds != juce::File());
    if (sources > 1) return usage("give one of --snapshot, --state and --sounds");
    if ((o.sounds != juce::File()) != o.sound.isNotEmpty()) return usage("--sounds and --sound go together");
    return 0;
}

// All tracks of a Standard MIDI File merged, in seconds (tempo map applied).
bool readMidiFile(const juce::File& file, std::vector<TimedEvent>& events, juce::String& problem)
{
    const juce::String name = file.getFullPathName();
    if (!file.existsAsFile())
    {
        problem = "cannot read " + name;
        return false;
    }
    if (file.getSize() > juce::int64(MAX_MIDI_FILE_BYTES))
    {
        problem = name + " is refused: it is larger than " + juce::String(int(MAX_MIDI_FILE_BYTES >> 20)) +
                  " MB, far more than any piece of music needs";
        return false;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
    {
        problem = "cannot read " + name;
        return false;
    }
    MidiFileContents midi = parseMidiFile(static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize());
    if (!midi.ok)
    {
        problem = name + ": " + juce::String(midi.error);
        if (!problem.contains("Standard MIDI File")) problem += " (not a Standard MIDI File it can play)";
        return false;
    }
    if (midi.events.empty())
    {
        problem = name + " holds no MIDI events to play";
        return false;
    }
    const double last = midi.events.back().seconds;
    if (!(last <= MAX_MINUTES * 60.0))
    {
        const double minutes = last / 60.0;
        problem = name + " is too long: its last event comes " +
                  (minutes < 120.0 ? juce::String(minutes, 1) + " minutes" : juce::String(minutes / 60.0, 1) + " hours") +
                  " in, and korvend-render plays at most " + juce::String(int(MAX_MINUTES)) + " minutes";
        return false;
    }
    events = std::move(midi.events);
    return true;
}

// The built-in groove as the same kind of list.
std::vector<TimedEvent> grooveEvents()
{
    std::vector<TimedEvent> events;
    for (const auto* e : demoGroove())
    {
        const auto& m = e->message;
        if (m.getRawDataSize() < 1 || m.getRawDataSize() > 3 || m.isMetaEvent()) continue;
        TimedEvent ev;
        ev.seconds = m.getTimeStamp();
        ev.size = std::uint8_t(m.getRawDataSize());
        for (int i = 0; i < ev.size; ++i) ev.bytes[i] = m.getRawData()[i];
        events.push_back(ev);
    }
    return events;
}

// The calibration of the sound runs on the processor's worker; the render must not start
// before its result is on its way to the engine (the first block plays it). The pool counts a job
// until it has finished.
bool waitForCalibration(hv::Processor<KorvendGlue>& proc)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (proc.calibration.pool.getNumJobs() > 0)
    {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The hall is built when the processor is prepared and plays from its first block; silent blocks
// are played until it is the full-length one, as a host's transport would before the first note.
void waitForRoom(hv::Processor<KorvendGlue>& proc, juce::AudioBuffer<float>& scratch, int block)
{
    const int expected = korvend::StoneHall::lengthFor(proc.roomSize.load(), proc.getSampleRate());
    juce::MidiBuffer none;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (proc.room.length() != expected && Clock::now() < deadline)
    {
        scratch.clear();
        proc.processBlock(scratch, none);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (proc.room.length() != expected)
        std::fprintf(stderr,
                     "korvend-render: warning: the room did not load in time; rendering without it\n");
    for (int done = 0; done < int(proc.getSampleRate() * 0.2); done += block)
    {
        scratch.clear();
        proc.processBlock(scratch, none);
    }
}

// The WAV file and its read-outs, fed block by block. It writes under a temporary name beside the
// destination and renames when finished, so a failed or interrupted render never leaves a partial
// file under the name asked for.
class WavStream
{
  public:
    WavStream(const juce::File& destination, double rate, int channelCount, int bits, int maxBlock)
        : out(destination), channels(channelCount),
          temp(destination.getSiblingFile("." + destination.getFileName() + ".part-" +
                                          juce::String(juce::Time::getHighResolutionTicks()))),
          interleaved(size_t(maxBlock) * size_t(channelCount)), chunk(channelCount, CHUNK + maxBlock)
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temp);
        if (!stream->openedOk())
        {
            problem = "cannot write " + out.getFullPathName() + " (" + stream->getStatus().getErrorMessage() + ")";
            return;
        }
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(stream.get(), rate, unsigned(channels), bits, juce::StringPairArray(), 0));
        if (writer == nullptr)
        {
            stream.reset();
            temp.deleteFile();
            problem = "cannot make a WAV writer for " + out.getFullPathName();
            return;
        }
        stream.release(); // the writer owns it now
        meter = ebur128_init(unsigned(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I);
        // A mono file is heard from both speakers, so it counts twice, as one channel of each side.
        if (meter != nullptr && channels == 1) ebur128_set_channel(meter, 0, EBUR128_DUAL_MONO);
    }

    ~WavStream()
    {
        if (meter != nullptr) ebur128_destroy(&meter);
        if (writer != nullptr)
        {
            writer.reset();
            temp.deleteFile(); // never finished
        }
    }

    bool ok() const { return problem.isEmpty(); }

    // Appends `n` samples of every channel of `audio`, from `start`.
    bool write(const juce::AudioBuffer<float>& audio, int start, int n)
    {
        if (!ok() || n <= 0) return ok();
        for (int c = 0; c < channels; ++c) chunk.copyFrom(c, chunked, audio, c, start, n);
        chunked += n;
        if (chunked >= CHUNK && !writeChunk()) return false;
        for (int c = 0; c < channels; ++c)
        {
            const float* x = audio.getReadPointer(c, start);
            for (int i = 0; i < n; ++i)
            {
                interleaved[size_t(i) * size_t(channels) + size_t(c)] = x[i];
                peak = std::max(peak, std::abs(x[i]));
            }
        }
        if (meter != nullptr) ebur128_add_frames_float(meter, interleaved.data(), size_t(n));
        frames += n;
        return true;
    }

    bool finish()
    {
        if (!ok() || !writeChunk()) return false;
        const bool flushed = writer->flush();
        writer.reset();
        if (!flushed)
        {
            temp.deleteFile();
            problem = "writing " + out.getFullPathName() + " failed";
            return false;
        }
        if (!temp.moveFileTo(out))
        {
            temp.deleteFile();
            problem = "cannot move the finished file to " + out.getFullPathName();
            return false;
        }
        return true;
    }

    double loudness() const
    {
        double lufs = -HUGE_VAL;
        if (meter == nullptr || ebur128_loudness_global(meter, &lufs) != EBUR128_SUCCESS) lufs = -HUGE_VAL;
        return lufs;
    }

    juce::String problem;
    float peak = 0.0f;
    juce::int64 frames = 0;

  private:
    // The writer converts in pieces of its own; handing it a few hundred milliseconds at a time
    // spares it that work for every block.
    static constexpr int CHUNK = 32768;

    bool writeChunk()
    {
        if (chunked > 0 && !writer->writeFromAudioSampleBuffer(chunk, 0, chunked))
        {
            problem = "writing " + out.getFullPathName() + " failed";
            return false;
        }
        chunked = 0;
        return true;
    }

    juce::File out;
    int channels;
    juce::File temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    ebur128_state* meter = nullptr;
    std::vector<float> interleaved;
    juce::AudioBuffer<float> chunk;
    int chunked = 0;
};

// Like the WAV: a temporary name beside the target, renamed when complete.
int saveGroove(const juce::File& out)
{
    if (!out.getParentDirectory().isDirectory())
        return error("cannot write " + out.getFullPathName() + ": its folder does not exist");
    const juce::File temp = out.getSiblingFile("." + out.getFileName() + ".part-" +
                                               juce::String(juce::Time::getHighResolutionTicks()));
    bool written = false;
    {
        juce::FileOutputStream stream(temp);
        written = stream.openedOk() && demoGrooveFile().writeTo(stream) &&
                  (stream.flush(), stream.getStatus().wasOk());
    }
    if (!written || !temp.moveFileTo(out))
    {
        temp.deleteFile();
        return error("cannot write " + out.getFullPathName());
    }
    std::printf("korvend-render: wrote the built-in groove to %s\n", out.getFullPathName().toRawUTF8());
    return 0;
}

int run(const Options& o)
{
    if (o.saveGroove != juce::File()) return saveGroove(o.saveGroove);

    // Inputs first, so that a bad file costs nothing and leaves nothing behind.
    SoundSource sound;
    if (o.snapshot != juce::File())
        sound = snapshotFile(o.snapshot);
    else if (o.state != juce::File())
        sound = stateFile(o.state);
    else if (o.sounds != juce::File())
        sound = savedSound(o.sounds, o.sound);
    else
    {
        sound.ok = true;
        sound.description = "the default drum";
    }
    if (!sound.ok) return error(sound.error);

    std::vector<TimedEvent> events;
    juce::String problem;
    if (o.midi != juce::File())
    {
        if (!readMidiFile(o.midi, events, problem)) return error(problem);
    }
    else
        events = grooveEvents();

    if (!o.out.getParentDirectory().isDirectory())
        return error("cannot write " + o.out.getFullPathName() + ": its folder does not exist");

    juce::ScopedJuceInitialiser_GUI initialiser;
    juce::ScopedNoDenormals noDenormals;
    auto proc = std::make_unique<hv::Processor<KorvendGlue>>();

    const int channels = o.mono ? 1 : 2;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(o.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    if (!proc->setBusesLayout(layout))
        return error("the processor refused a " + juce::String(o.mono ? "mono" : "stereo") + " output");

    if (!sound.blob.isEmpty()) proc->setStateInformation(sound.blob.getData(), int(sound.blob.getSize()));
    proc->setRateAndBufferSizeDetails(o.rate, o.block);
    proc->prepareToPlay(o.rate, o.block);
    if (!waitForCalibration(*proc)) return error("the loudness calibration did not finish");

    juce::AudioBuffer<float> block(channels, o.block);
    waitForRoom(*proc, block, o.block);

    // Events in samples from the start; the output is shifted back by the limiter's look-ahead,
    // as a host with delay compensation would, so notes land where the file puts them.
    std::vector<juce::int64> at(events.size());
    for (size_t i = 0; i < events.size(); ++i) at[i] = juce::int64(std::llround(events[i].seconds * o.rate));
    const juce::int64 last = at.empty() ? 0 : at.back();
    const int latency = proc->getLatencySamples();
    // With --tail the length is known; otherwise the render ends once the sound has died.
    const bool fixedTail = o.tail >= 0.0;
    const juce::int64 fixedLength = last + juce::int64(std::llround(std::max(0.0, o.tail) * o.rate)) + 1;
    const juce::int64 longest = last + juce::int64(std::llround(MAX_TAIL_SECONDS * o.rate)) + 1;
    const juce::int64 quietNeeded = juce::int64(std::llround(QUIET_SECONDS * o.rate));
    const float quietLevel = float(std::pow(10.0, QUIET_DBFS / 20.0));

    WavStream wav(o.out, o.rate, channels, o.bits, o.block);
    if (!wav.ok()) return error(wav.problem);

    juce::MidiBuffer midi;
    size_t next = 0;
    juce::int64 length = fixedTail ? fixedLength : longest; // samples of the file, once known
    juce::int64 quietRun = 0;
    for (juce::int64 start = 0; start < length + latency; start += o.block)
    {
        const int n = int(std::min<juce::int64>(o.block, length + latency - start));
        block.setSize(channels, n, false, false, true);
        block.clear();
        midi.clear();
        while (next < events.size() && at[next] < start + n)
        {
            midi.addEvent(events[next].bytes, events[next].size, int(std::max<juce::int64>(0, at[next] - start)));
            ++next;
        }
        proc->processBlock(block, midi);

        // What comes out from the look-ahead on is the file's, up to its length.
        const int from = int(std::max<juce::int64>(0, latency - start));
        int count = int(std::min<juce::int64>(n, length + latency - start)) - from;
        if (!fixedTail)
            for (int i = from; i < from + count; ++i)
            {
                const juce::int64 t = start + i - latency;
                bool quiet = true;
                for (int c = 0; c < channels; ++c) quiet = quiet && std::abs(block.getSample(c, i)) < quietLevel;
                // Only what follows the last event counts: silence before a last stroke is no end.
                quietRun = quiet && t > last ? quietRun + 1 : 0;
                if (quietRun >= quietNeeded)
                {
                    length = t + 1; // the sound has died: the file ends here
                    count = i + 1 - from;
                    break;
                }
            }
        if (count > 0 && !wav.write(block, from, count)) return error(wav.problem);
    }
    const double calib = proc->appliedCalibration();
    proc.reset();

    if (!wav.finish()) return error(wav.problem);

    const float peak = wav.peak;
    const double lufs = wav.loudness();
    std::printf("korvend-render: %s, %s\n", sound.description.toRawUTF8(),
                o.midi != juce::File() ? o.midi.getFileName().toRawUTF8() : "the built-in groove");
    std::printf("  wrote %s: %.3f s (%lld samples) at %.0f Hz, %s, %d-bit%s\n",
                o.out.getFullPathName().toRawUTF8(), double(length) / o.rate, (long long)length, o.rate,
                o.mono ? "mono" : "stereo", o.bits, o.bits == 32 ? " float" : "");
    std::printf("  peak %.2f dBFS (%.4f), integrated loudness %s, calibration gain %.3f\n",
                juce::Decibels::gainToDecibels(peak, -200.0f), double(peak),
                std::isfinite(lufs) ? (juce::String(lufs, 1) + " LUFS").toRawUTF8() : "-inf LUFS (silent)",
                calib);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int rc = parseArgs(argc, argv, options); rc != 0) return rc < 0 ? 0 : rc;
    return run(options);
}
