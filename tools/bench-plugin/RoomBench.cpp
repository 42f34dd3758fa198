// korvend-bench-room: the hall's convolution by three means, paced alike: the room's own
// convolution on FFTW plans (what the processor plays, hv::Room), JUCE's (non-uniform, 4096-tap
// head; here on FFTW's in-place transforms, which allocate inside every execute) and zita-convolver
// (its later partitions on threads of its own at real-time priority below the audio thread's, not
// waited for, as in a real-time host). The same 2.6 s stereo hall at 48 kHz, fresh noise every
// block, each fed block by block at a host's pace on a real-time thread (Paced.h).
//
// First the three are checked against one another: the same noise and clicks through each (zita
// waiting for its threads, as an offline render must), lined up by their latency, must agree to
// within -60 dB, or the run fails. Then, for each block size, each block's time on the audio
// thread (its thread's CPU time): mean, median, 99th and 99.9th percentile, worst, the ratio of the
// 99.9th percentile to the median, and the late blocks (past their period, or, for zita, with a
// partition its threads did not finish in time); and the share of one core the whole process took
// (so zita's threads count too).
//
//   korvend-bench-room [--seconds S] [--blocks 32,64,128,256]

#include "Paced.h"

#include <Room.h>

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <zita-convolver.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <vector>

namespace
{

using namespace korvend::bench;

constexpr double RATE = 48000.0;
constexpr double SECONDS = 2.6;

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One convolver: `run(inL, inR, outL, outR, n)` writes the hall's share only (no dry signal) and
// returns true when it was late by its own account.
struct Convolver
{
    std::string name;
    std::function<bool(const float*, const float*, float*, float*, int)> run;
    std::shared_ptr<void> keep; // what `run` works on
};

Convolver own(int block)
{
    auto room = std::make_shared<hv::Room>();
    room->prepare(RATE, block, SECONDS, 1.0f);
    return {"room (own)",
            [room](const float* inL, const float* inR, float* outL, float* outR, int n)
            {
                std::copy(inL, inL + n, outL);
                std::copy(inR, inR + n, outR);
                room->mix(outL, outR, n, 1.0f, 1.0f); // the dry input plus the hall, at unity
                for (int i = 0; i < n; ++i)
                {
                    outL[i] -= inL[i];
                    outR[i] -= inR[i];
                }
                return false;
            },
            room};
}

Convolver juceConvolution(int block)
{
    struct State
    {
        juce::dsp::Convolution conv{juce::dsp::Convolution::NonUniform{4096}};
        juce::AudioBuffer<float> buffer;
    };
    auto s = std::make_shared<State>();
    s->conv.loadImpulseResponse(hv::Room::response(SECONDS, RATE), RATE, juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    s->conv.prepare({RATE, static_cast<juce::uint32>(block), 2});
    s->buffer.setSize(2, block);
    Convolver c{"JUCE convolution",
                [s](const float* inL, const float* inR, float* outL, float* outR, int n)
                {
                    s->buffer.copyFrom(0, 0, inL, n);
                    s->buffer.copyFrom(1, 0, inR, n);
                    juce::dsp::AudioBlock<float> audio(s->buffer.getArrayOfWritePointers(), 2,
                                                       static_cast<std::size_t>(n));
                    juce::dsp::ProcessContextReplacing<float> context(audio);
                    s->conv.process(context);
                    std::copy(s->buffer.getReadPointer(0), s->buffer.getReadPointer(0) + n, outL);
                    std::copy(s->buffer.getReadPointer(1), s->buffer.getReadPointer(1) + n, outR);
                    return false;
                },
                s};
    // Its loader works in the background and crossfades to the response: play until it is in.
    const int len = korvend::StoneHall::lengthFor(SECONDS, RATE);
    std::vector<float> silence(static_cast<std::size_t>(block)), out(static_cast<std::size_t>(block));
    for (int i = 0; i < 5000 && s->conv.getCurrentIRSize() != len; ++i)
    {
        c.run(silence.data(), silence.data(), out.data(), out.data(), block);
        juce::Thread::sleep(1);
    }
    for (int i = 0; i < 200; ++i) c.run(silence.data(), silence.data(), out.data(), out.data(), block);
    return c;
}

// `wait`: each block waits for zita's threads (an offline render); else they are not waited for.
Convolver zita(int block, bool wait)
{
    struct State
    {
        Convproc& conv = *new Convproc;
        juce::AudioBuffer<float> ir;
        ~State()
        {
            // Its threads stop only at blocks that keep coming; one that will not stop is left
            // behind rather than waited for.
            conv.stop_process();
            for (int i = 0; i < 2000 && !conv.check_stop(); ++i)
            {
                conv.process(false);
                juce::Thread::sleep(1);
            }
            if (conv.check_stop())
            {
                conv.cleanup();
                delete &conv;
            }
        }
    };
    auto s = std::make_shared<State>();
    s->ir = hv::Room::response(SECONDS, RATE);
    // Zero latency needs the first partition to be the block; zita's smallest is 64 samples.
    const auto minpart = static_cast<uint32_t>(std::max(block, static_cast<int>(Convproc::MINPART)));
    if (s->conv.configure(2, 2, static_cast<uint32_t>(s->ir.getNumSamples()), static_cast<uint32_t>(block), minpart,
                          Convproc::MAXPART, 0.0f) != 0)
        return {};
    for (int ch = 0; ch < 2; ++ch)
        s->conv.impdata_create(static_cast<uint32_t>(ch), static_cast<uint32_t>(ch), 1, s->ir.getWritePointer(ch), 0,
                               s->ir.getNumSamples());
    // Its threads at real-time priority just below the audio thread's (Paced.h), as a host sets them.
    const int top = sched_get_priority_min(SCHED_FIFO) + 9;
    if (s->conv.start_process(top, SCHED_FIFO) != 0 && s->conv.start_process(0, SCHED_OTHER) != 0) return {};
    return {"zita-convolver",
            [s, wait](const float* inL, const float* inR, float* outL, float* outR, int n)
            {
                std::copy(inL, inL + n, s->conv.inpdata(0));
                std::copy(inR, inR + n, s->conv.inpdata(1));
                const int flags = s->conv.process(wait);
                std::copy(s->conv.outdata(0), s->conv.outdata(0) + n, outL);
                std::copy(s->conv.outdata(1), s->conv.outdata(1) + n, outR);
                return (flags & Convproc::FL_LATE) != 0;
            },
            s};
}

std::vector<float> noise(int n, int seed)
{
    juce::Random random(seed);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (auto& v : x) v = random.nextFloat() * 0.2f - 0.1f;
    return x;
}

// The left channel of `c`'s hall for `in` (both channels the same input, right scaled by -0.5).
std::vector<float> hallOf(Convolver& c, const std::vector<float>& in, int block)
{
    std::vector<float> right(in.size()), outL(in.size()), outR(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) right[i] = -0.5f * in[i];
    for (std::size_t at = 0; at + static_cast<std::size_t>(block) <= in.size(); at += static_cast<std::size_t>(block))
        c.run(in.data() + at, right.data() + at, outL.data() + at, outR.data() + at, block);
    return outL;
}

// How far `other` is from `reference` (in dB of the reference's level), at the lag where they
// line up best (0 to 8192 samples late); the lag found goes to `lag`.
double disagreement(const std::vector<float>& reference, const std::vector<float>& other, int& lag)
{
    const std::size_t from = 16384, to = reference.size() - 8192;
    double best = -1;
    lag = 0;
    for (int l = 0; l <= 8192; ++l)
    {
        double dot = 0;
        for (std::size_t i = from; i < to; i += 7) dot += static_cast<double>(reference[i]) * other[i + static_cast<std::size_t>(l)];
        if (dot > best)
        {
            best = dot;
            lag = l;
        }
    }
    double err = 0, level = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double d = static_cast<double>(other[i + static_cast<std::size_t>(lag)]) - reference[i];
        err += d * d;
        level += static_cast<double>(reference[i]) * reference[i];
    }
    return 10.0 * std::log10(std::max(err, 1e-30) / std::max(level, 1e-30));
}

int usage(std::FILE* to)
{
    std::fputs("usage: korvend-bench-room [--seconds S] [--blocks 32,64,128,256]\n"
               "The hall's convolution three ways (the room's own, JUCE's, zita-convolver), each fed\n"
               "block by block at a real-time host's pace: per block size, each block's time on the\n"
               "audio thread (mean, median, p99, p99.9, worst, in microseconds), late blocks, and the\n"
               "share of one core the process took. The three must agree to within -60 dB first.\n",
               to);
    return to == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    std::vector<int> blocks = {32, 64, 128, 256};
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") return usage(stdout);
        if (i + 1 >= argc) return usage(stderr);
        const std::string v = argv[++i];
        if (a == "--seconds")
            seconds = std::atof(v.c_str());
        else if (a == "--blocks")
        {
            blocks.clear();
            for (const auto& t : juce::StringArray::fromTokens(v, ",", ""))
                if (t.getIntValue() > 0) blocks.push_back(t.getIntValue());
        }
        else
            return usage(stderr);
    }
    if (!(seconds > 0) || blocks.empty()) return usage(stderr);
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ScopedNoDenormals flush;

    // The three must compute the same hall.
    bool agree = true;
    {
        const int block = 256;
        auto in = noise(static_cast<int>(RATE * 3), 5);
        for (std::size_t i = 0; i < in.size(); i += 12000) in[i] = 0.9f;
        auto a = own(block);
        auto j = juceConvolution(block);
        auto z = zita(block, true);
        if (!z.run)
        {
            std::fprintf(stderr, "korvend-bench-room: zita-convolver refused the configuration\n");
            return 1;
        }
        const auto reference = hallOf(a, in, block);
        std::printf("Agreement with the room's own convolution (3 s of noise and clicks, blocks of %d):\n", block);
        for (Convolver* c : {&j, &z})
        {
            int lag = 0;
            const double db = disagreement(reference, hallOf(*c, in, block), lag);
            std::printf("  %-18s %7.1f dB at a latency of %d samples\n", c->name.c_str(), db, lag);
            agree = agree && db < -60.0;
        }
    }
    if (!agree)
    {
        std::fprintf(stderr, "korvend-bench-room: the convolvers disagree\n");
        return 1;
    }

    std::printf("\nThe 2.6 s stereo hall at 48 kHz, paced: %.0f s a run, each block's time on the audio thread\n",
                seconds);
    printHeader("convolver");
    bool realTime = true;
    for (int block : blocks)
    {
        const double period = block / RATE;
        const auto input = noise(block, 1);
        std::vector<float> outL(static_cast<std::size_t>(block)), outR(outL);
        for (auto make : {std::function<Convolver(int)>(own), std::function<Convolver(int)>(juceConvolution),
                          std::function<Convolver(int)>([](int b) { return zita(b, false); })})
        {
            Convolver c = make(block);
            if (!c.run) continue;
            const double cpu0 = processSeconds();
            const BlockTimes t = pacedRun(period, seconds,
                                          [&]
                                          {
                                              juce::ScopedNoDenormals noDenormals; // as a host's audio thread
                                              return c.run(input.data(), input.data(), outL.data(), outR.data(), block);
                                          });
            const double share = 100.0 * (processSeconds() - cpu0) / seconds;
            realTime = realTime && t.realTime;
            printRow(c.name, block, t);
            std::printf("%-22s %6s %9.3f%% of a core for the whole process, %.1f%% of the period at p99.9\n", "", "",
                        share, 100.0 * t.p999 / t.periodMicros);
        }
    }
    if (!realTime) std::printf("(real-time priority was refused: blocks may have been preempted)\n");
    return 0;
}
