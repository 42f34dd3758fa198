// korvend-render: plays a MIDI file (or the built-in groove) through the plug-in's own processor
// (engine, room, trim and limiter) and writes what a host would have recorded into a WAV file.
//
//   korvend-render [--midi FILE.mid] [--snapshot FILE.json | --state FILE | --sounds FILE.json --sound NAME]
//                  [--rate HZ] [--block N] [--mono] [--tail SECONDS] [--bits 16|24|32] [--out FILE.wav]
//   korvend-render --save-groove FILE.mid

#include "DemoGroove.h"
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
    double tail = 4.0; // the processor's own tail: long enough for the biggest drum to die away
    int bits = 24;
    juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile("korvend.wav");
    juce::File saveGroove; // write the built-in groove as a MIDI file instead of rendering
};

int usage(const char* problem)
{
    if (problem != nullptr) std::fprintf(stderr, "korvend-render: %s\n", problem);
    std::fprintf(stderr,
                 "usage: korvend-render [--midi FILE.mid] [--snapshot FILE.json | --state FILE |\n"
                 "                       --sounds FILE.json --sound NAME] [--rate HZ] [--block N]\n"
                 "                       [--mono] [--tail SECONDS] [--bits 16|24|32] [--out FILE.wav]\n"
                 "       korvend-render --save-groove FILE.mid\n"
                 "Without --midi it plays the built-in groove; without a sound, the default drum.\n"
                 "--save-groove writes that groove as a MIDI file, to play it in a host.\n");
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
            usage(nullptr);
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

struct TimedMessage
{
    juce::int64 sample;
    juce::MidiMessage message;
};

// All tracks of a Standard MIDI File merged, in seconds (tempo map applied); meta events dropped.
bool readMidiFile(const juce::File& file, juce::MidiMessageSequence& seq, juce::String& problem)
{
    juce::FileInputStream in(file);
    if (!file.existsAsFile() || !in.openedOk())
    {
        problem = "cannot read " + file.getFullPathName();
        return false;
    }
    juce::MidiFile midi;
    if (!midi.readFrom(in) || midi.getTimeFormat() == 0)
    {
        problem = file.getFullPathName() + " is not a Standard MIDI File";
        return false;
    }
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t) seq.addSequence(*midi.getTrack(t), 0.0);
    seq.sort();
    for (int i = seq.getNumEvents(); --i >= 0;)
        if (seq.getEventPointer(i)->message.isMetaEvent()) seq.deleteEvent(i, false);
    if (seq.getNumEvents() == 0)
    {
        problem = file.getFullPathName() + " holds no MIDI events to play";
        return false;
    }
    return true;
}

// The calibration of the sound runs on the processor's worker; the render must not start
// before its result has reached the live engine. The pool counts a job until it has finished.
bool waitForCalibration(hv::Processor<KorvendGlue>& proc)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (proc.pool.getNumJobs() > 0)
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
    const int expected = int(std::floor(proc.getSampleRate() * proc.roomSize.load()));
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

double integratedLoudness(const juce::AudioBuffer<float>& audio, double rate)
{
    const int channels = audio.getNumChannels();
    ebur128_state* st = ebur128_init(unsigned(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I);
    if (st == nullptr) return -HUGE_VAL;
    // A mono file is heard from both speakers, so it counts twice, as one channel of each side.
    if (channels == 1) ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    std::vector<float> interleaved(size_t(audio.getNumSamples()) * size_t(channels));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[size_t(i) * size_t(channels) + size_t(c)] = audio.getSample(c, i);
    ebur128_add_frames_float(st, interleaved.data(), size_t(audio.getNumSamples()));
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(st, &lufs) != EBUR128_SUCCESS) lufs = -HUGE_VAL;
    ebur128_destroy(&st);
    return lufs;
}

// Writes next to the destination under a temporary name and renames at the end, so a failed or
// interrupted render never leaves a partial file under the name asked for.
bool writeWav(const juce::File& out, const juce::AudioBuffer<float>& audio, double rate, int bits,
              juce::String& problem)
{
    const juce::File temp = out.getSiblingFile("." + out.getFileName() + ".part-" +
                                               juce::String(juce::Time::getHighResolutionTicks()));
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temp);
        if (!stream->openedOk())
        {
            problem =
                "cannot write " + out.getFullPathName() + " (" + stream->getStatus().getErrorMessage() + ")";
            return false;
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
            stream.get(), rate, unsigned(audio.getNumChannels()), bits, juce::StringPairArray(), 0));
        if (writer == nullptr)
        {
            stream.reset();
            temp.deleteFile();
            problem = "cannot make a WAV writer for " + out.getFullPathName();
            return false;
        }
        stream.release(); // the writer owns it now
        const bool written =
            writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()) && writer->flush();
        writer.reset();
        if (!written)
        {
            temp.deleteFile();
            problem = "writing " + out.getFullPathName() + " failed";
            return false;
        }
    }
    if (!temp.moveFileTo(out))
    {
        temp.deleteFile();
        problem = "cannot move the finished file to " + out.getFullPathName();
        return false;
    }
    return true;
}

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

    juce::MidiMessageSequence seq;
    juce::String problem;
    if (o.midi != juce::File())
    {
        if (!readMidiFile(o.midi, seq, problem)) return error(problem);
    }
    else
        seq = demoGroove();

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

    // Events in samples from the first note; the output is shifted back by the limiter's
    // look-ahead, as a host with delay compensation would, so notes land where the file puts them.
    std::vector<TimedMessage> events;
    for (const auto* e : seq)
        events.push_back({juce::int64(std::llround(e->message.getTimeStamp() * o.rate)), e->message});
    const juce::int64 last = events.empty() ? 0 : events.back().sample;
    const int latency = proc->getLatencySamples();
    const juce::int64 length = last + juce::int64(std::llround(o.tail * o.rate)) + 1;
    if (length > juce::int64(std::numeric_limits<int>::max()))
        return error("the MIDI file is too long to render in one piece");

    juce::AudioBuffer<float> audio(channels, int(length));
    audio.clear();
    juce::MidiBuffer midi;
    size_t next = 0;
    const juce::int64 total = length + latency;
    for (juce::int64 start = 0; start < total; start += o.block)
    {
        const int n = int(std::min<juce::int64>(o.block, total - start));
        block.setSize(channels, n, false, false, true);
        block.clear();
        midi.clear();
        while (next < events.size() && events[next].sample < start + n)
        {
            midi.addEvent(events[next].message, int(std::max<juce::int64>(0, events[next].sample - start)));
            ++next;
        }
        proc->processBlock(block, midi);
        // keep what comes out from the look-ahead on
        for (int i = 0; i < n; ++i)
        {
            const juce::int64 t = start + i - latency;
            if (t >= 0 && t < length)
                for (int c = 0; c < channels; ++c) audio.setSample(c, int(t), block.getSample(c, i));
        }
    }
    double calib = 0;
    {
        const juce::SpinLock::ScopedLockType hold(proc->lock);
        calib = proc->engine->params.calib;
    }
    proc.reset();

    if (!writeWav(o.out, audio, o.rate, o.bits, problem)) return error(problem);

    const float peak = audio.getMagnitude(0, audio.getNumSamples());
    const double lufs = integratedLoudness(audio, o.rate);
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
