// What one instance costs on the audio thread: the whole block (engine, room, trim, limiter,
// meter), the engine alone rendered the same way, and the room alone (convolution and mix). 48 kHz, stereo,
// the default sound, a hit every 0.25 s. Each figure is the share of one core the instance takes
// to keep up in real time; a summary table follows the benchmark output. Then the whole chain at a
// real-time host's pace (Paced.h): each block's time, mean, median, 99th and 99.9th percentile,
// worst, and the late blocks, for blocks of 32 to 256 samples.

#include "Paced.h"

#include <KorvendGlue.h>
#include <Processor.h>

#include <Denormals.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <thread>

namespace
{

constexpr double RATE = 48000.0;
constexpr int HIT_EVERY = 12000; // samples: four hits a second

using Proc = hv::Processor<KorvendGlue>;

// Reports the share of one core: time spent over the audio time rendered, in percent.
void reportShare(benchmark::State& state, int block)
{
    const double audioSeconds = static_cast<double>(state.iterations()) * block / RATE;
    state.counters["core%"] =
        benchmark::Counter(audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::unique_ptr<Proc> preparedProcessor(int block)
{
    auto p = std::make_unique<Proc>();
    p->prepareToPlay(RATE, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer none;
    for (int i = 0; i < 200; ++i) p->processBlock(buffer, none);
    p->calibration.pool.removeAllJobs(false, 0);
    return p;
}

void wholeChain(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto p = preparedProcessor(block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::int64_t clock = 0;
    const juce::uint8 hit[] = {0x90, 36, 100};
    for (auto _ : state)
    {
        const std::int64_t next = ((clock + HIT_EVERY - 1) / HIT_EVERY) * HIT_EVERY;
        if (next < clock + block) midi.addEvent(hit, 3, static_cast<int>(next - clock));
        p->processBlock(buffer, midi);
        clock += block;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportShare(state, block);
}

// The whole chain under the host's automation: every block the host moves four parameters
// (two levels, the tension and the damping), so they glide all the time, the levels in steps of
// 16 samples and the head retuned up to 4 times a block. Its core% against `wholeChain` is the
// price of smooth automation.
void wholeChainAutomated(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto p = preparedProcessor(block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::int64_t clock = 0;
    const juce::uint8 hit[] = {0x90, 36, 100};
    hv::HostParameter* moved[] = {p->hostParameter("headLevel"), p->hostParameter("master"),
                                  p->hostParameter("tension"), p->hostParameter("damp")};
    long b = 0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < std::size(moved); ++i)
            moved[i]->setValue(static_cast<float>(0.5 + 0.4 * std::sin(0.01 * static_cast<double>(b) + static_cast<double>(i))));
        ++b;
        const std::int64_t next = ((clock + HIT_EVERY - 1) / HIT_EVERY) * HIT_EVERY;
        if (next < clock + block) midi.addEvent(hit, 3, static_cast<int>(next - clock));
        p->processBlock(buffer, midi);
        clock += block;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportShare(state, block);
}

// The whole chain again, but at the pace of a real-time host: one block per block period, the
// thread asleep in between (caches and branch predictors go cold as they do under a host), three
// seconds of audio, the thread's CPU time over them. The gap to `wholeChain` is what the cadence
// alone costs, before any host adds its own work.
void wholeChainPaced(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto p = preparedProcessor(block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::int64_t clock = 0;
    const juce::uint8 hit[] = {0x90, 36, 100};
    const auto threadSeconds = []
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    for (auto _ : state)
    {
        const int blocks = static_cast<int>(3.0 * RATE / block);
        const double cpu0 = threadSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            const std::int64_t next = ((clock + HIT_EVERY - 1) / HIT_EVERY) * HIT_EVERY;
            if (next < clock + block) midi.addEvent(hit, 3, static_cast<int>(next - clock));
            p->processBlock(buffer, midi);
            clock += block;
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
            std::this_thread::sleep_until(wall0 + std::chrono::duration<double>((b + 1) * block / RATE));
        }
        const double cpu = threadSeconds() - cpu0;
        state.SetIterationTime(cpu);
        state.counters["core%"] = 100.0 * cpu / (blocks * block / RATE);
    }
}

void engineAlone(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto p = preparedProcessor(block); // for the default sound, applied to its engine
    auto& engine = *p->engine;
    std::vector<float> L(static_cast<std::size_t>(block)), R(static_cast<std::size_t>(block));
    korvend::ScopedFlushDenormals flush;
    std::int64_t clock = 0;
    const double noPos = std::numeric_limits<double>::quiet_NaN();
    for (auto _ : state)
    {
        const std::int64_t next = ((clock + HIT_EVERY - 1) / HIT_EVERY) * HIT_EVERY;
        int done = 0;
        if (next < clock + block)
        {
            done = static_cast<int>(next - clock);
            if (done > 0) engine.process(L.data(), R.data(), done);
            engine.trigger("hit", 100 / 127.0, noPos);
        }
        engine.process(L.data() + done, R.data() + done, block - done);
        clock += block;
        benchmark::DoNotOptimize(L.data());
    }
    reportShare(state, block);
}

void roomAlone(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto p = preparedProcessor(block);
    juce::AudioBuffer<float> source(2, block), buffer(2, block);
    juce::Random random(1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i) source.setSample(ch, i, random.nextFloat() * 0.2f - 0.1f);
    juce::ScopedNoDenormals flush;
    for (auto _ : state)
    {
        // Fresh input every block: fed back on itself the room would grow without bound.
        buffer.makeCopyOf(source, true);
        p->room.mix(buffer.getWritePointer(0), buffer.getWritePointer(1), block, p->wetLevel(), 1.0f);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportShare(state, block);
}

// The whole chain paced block by block for `seconds`, a hit every `hitEvery` samples: each
// block's time (Paced.h).
korvend::bench::BlockTimes chainBlockTimes(int block, double seconds, std::int64_t hitEvery)
{
    auto p = preparedProcessor(block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    std::int64_t clock = 0;
    const juce::uint8 hit[] = {0x90, 36, 100};
    return korvend::bench::pacedRun(block / RATE, seconds,
                                    [&]
                                    {
                                        juce::ScopedNoDenormals noDenormals;
                                        const std::int64_t next = ((clock + hitEvery - 1) / hitEvery) * hitEvery;
                                        if (next < clock + block) midi.addEvent(hit, 3, static_cast<int>(next - clock));
                                        p->processBlock(buffer, midi);
                                        clock += block;
                                        return false;
                                    });
}

BENCHMARK(wholeChain)->RangeMultiplier(2)->Range(32, 1024)->MinTime(1.0);
BENCHMARK(wholeChainAutomated)->RangeMultiplier(2)->Range(32, 1024)->MinTime(1.0);
BENCHMARK(wholeChainPaced)->RangeMultiplier(4)->Range(64, 1024)->UseManualTime()->Iterations(1);
BENCHMARK(engineAlone)->RangeMultiplier(2)->Range(32, 1024)->MinTime(1.0);
BENCHMARK(roomAlone)->RangeMultiplier(2)->Range(32, 1024)->MinTime(1.0);

// Collects every figure for the summary table while printing the usual output.
class ShareReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            const auto it = run.counters.find("core%");
            if (it == run.counters.end()) continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            const int block = std::atoi(name.c_str() + slash + 1);
            share[name.substr(0, slash)][block] = it->second.value;
        }
    }
    std::map<std::string, std::map<int, double>> share;
};


// -h/--help: what the tool measures and the benchmark library's own options, on stdout. An option
// that neither knows is an error with the usage (exit status 2).
constexpr const char* USAGE =
    "usage: korvend-bench-plugin [--paced SECONDS] [--benchmark_filter=REGEX] [--benchmark_repetitions=N]\n"
    "       [--benchmark_format=console|json|csv] [--benchmark_out=FILE] [--benchmark_min_time=SECONDS] ...\n"
    "The share of one core taken by the whole plug-in chain, the engine alone and the room,\n"
    "for blocks of 32 to 1024 samples; then the whole chain's block times at a real-time host's\n"
    "pace for blocks of 32 to 256 (mean, median, p99, p99.9, worst, late blocks), SECONDS of audio\n"
    "each (10; 0 leaves them out).\n"
    "Every --benchmark_* option of the benchmark library is accepted.\n";

double pacedSeconds = 10.0;

// Takes --paced SECONDS out of the arguments; false when its value is unusable.
bool takePacedOption(int& argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--paced") != 0) continue;
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        pacedSeconds = std::strtod(argv[i + 1], &end);
        if (end == argv[i + 1] || *end != 0 || !(pacedSeconds >= 0)) return false;
        for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
        argc -= 2;
        return true;
    }
    return true;
}

bool wantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (wantsHelp(argc, argv))
    {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (!takePacedOption(argc, argv))
    {
        std::fputs(USAGE, stderr);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
    {
        std::fprintf(stderr, "korvend-bench-plugin: unknown option %s\n", argv[1]);
        std::fputs(USAGE, stderr);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool paced = pacedSeconds > 0;

    std::printf("\nShare of one core per instance, 48 kHz stereo, default sound, a hit every 0.25 s\n");
    std::printf("%6s %12s %12s %12s %14s %16s\n", "block", "chain %", "engine %", "room %", "chain/engine",
                "chain paced %");
    for (const auto& [block, chain] : reporter.share["wholeChain"])
    {
        const double engine = reporter.share["engineAlone"][block];
        const double room = reporter.share["roomAlone"][block];
        const auto paced = reporter.share["wholeChainPaced"].find(block);
        std::printf("%6d %12.3f %12.3f %12.3f %14.2f", block, chain, engine, room,
                    engine > 0 ? chain / engine : 0.0);
        if (paced != reporter.share["wholeChainPaced"].end()) std::printf(" %16.3f", paced->second);
        std::printf("\n");
    }

    if (paced)
    {
        // A hit every 0.25 s puts a stroke (the engine's dearest block) into 0.27 % of the blocks
        // at 32 samples, so above the 99.9th percentile; a hit every 2 s leaves that percentile to
        // the blocks between strokes.
        std::printf("\nThe whole chain at a real-time host's pace, %.0f s a block size: each block's time on the audio "
                    "thread\n",
                    pacedSeconds);
        korvend::bench::printHeader("chain");
        bool realTime = true;
        for (const auto& [name, every] : {std::pair<const char*, std::int64_t>{"hit every 0.25 s", HIT_EVERY},
                                          std::pair<const char*, std::int64_t>{"hit every 2 s", 8 * HIT_EVERY}})
            for (int block : {32, 64, 128, 256})
            {
                const auto t = chainBlockTimes(block, pacedSeconds, every);
                realTime = realTime && t.realTime;
                korvend::bench::printRow(name, block, t);
            }
        if (!realTime) std::printf("(real-time priority was refused: blocks may have been preempted)\n");
    }
    benchmark::Shutdown();
    return 0;
}
