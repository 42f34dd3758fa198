// korvend-bench-room: the hall's convolution by three means, side by side, for block sizes 32 to
// 1024: the room's own two-tier convolution on FFTW plans (what the processor plays), JUCE's
// convolution (non-uniform, 4096-tap head, here on FFTW's in-place transforms, which allocate
// inside every execute) and zita-convolver (its later partitions on threads of its own, not waited
// for, as in a real-time host). The same
// 2.6 s stereo hall at 48 kHz, fresh noise every block. Each figure is the share of one core,
// counted as the process's CPU time (so a convolver's helper threads count too) over the audio
// time rendered.

#include <Room.h>

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <sched.h>
#include <thread>

namespace
{

constexpr double RATE = 48000.0;
constexpr double SECONDS = 2.6;

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

juce::AudioBuffer<float> noise(int block)
{
    juce::AudioBuffer<float> source(2, block);
    juce::Random random(1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i) source.setSample(ch, i, random.nextFloat() * 0.2f - 0.1f);
    return source;
}

// Runs `one` once a block, timing the process's CPU.
template <typename Fn> void timed(benchmark::State& state, int block, Fn&& one)
{
    for (auto _ : state)
    {
        const double start = processSeconds();
        one();
        state.SetIterationTime(processSeconds() - start);
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * block / RATE;
    state.counters["core%"] =
        benchmark::Counter(audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ownConvolution(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    hv::Room room;
    room.prepare(RATE, block, SECONDS, 1.0f);
    const auto source = noise(block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::ScopedNoDenormals flush;
    timed(state, block,
          [&]
          {
              buffer.makeCopyOf(source, true);
              room.mix(buffer.getWritePointer(0), buffer.getWritePointer(1), block, 1.0f, 1.0f);
              benchmark::DoNotOptimize(buffer.getReadPointer(0));
          });
}

void juceConvolution(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    juce::dsp::Convolution conv{juce::dsp::Convolution::NonUniform{4096}};
    conv.loadImpulseResponse(hv::Room::response(SECONDS, RATE), RATE, juce::dsp::Convolution::Stereo::yes,
                             juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    conv.prepare({RATE, static_cast<juce::uint32>(block), 2});
    const auto source = noise(block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::ScopedNoDenormals flush;
    const auto run = [&]
    {
        buffer.makeCopyOf(source, true);
        juce::dsp::AudioBlock<float> audio(buffer);
        juce::dsp::ProcessContextReplacing<float> context(audio);
        conv.process(context);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    };
    const int len = korvend::StoneHall::lengthFor(SECONDS, RATE);
    for (int i = 0; i < 5000 && conv.getCurrentIRSize() != len; ++i)
    {
        run();
        juce::Thread::sleep(1);
    }
    for (int i = 0; i < 200; ++i) run(); // past the crossfade
    timed(state, block, run);
}

void zitaConvolution(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto ir = hv::Room::response(SECONDS, RATE);
    // Stopping zita's threads needs blocks that keep coming: each run's convolver is left behind,
    // its threads asleep, rather than wait for a stop that would never arrive here.
    auto& conv = *new Convproc;
    // Zero latency needs the first partition to be the block; zita's smallest is 64 samples.
    const auto minpart = static_cast<uint32_t>(std::max(block, static_cast<int>(Convproc::MINPART)));
    if (conv.configure(2, 2, static_cast<uint32_t>(ir.getNumSamples()), static_cast<uint32_t>(block), minpart,
                       Convproc::MAXPART, 0.0f) != 0)
    {
        state.SkipWithError("zita-convolver refused the configuration");
        return;
    }
    for (int ch = 0; ch < 2; ++ch)
        conv.impdata_create(static_cast<uint32_t>(ch), static_cast<uint32_t>(ch), 1, ir.getWritePointer(ch),
                            0, ir.getNumSamples());
    if (conv.start_process(0, SCHED_OTHER) != 0)
    {
        state.SkipWithError("zita-convolver did not start");
        return;
    }
    const auto source = noise(block);
    juce::ScopedNoDenormals flush;
    // As in a real-time host: blocks come at their own pace and the later partitions run on
    // zita's threads against their deadlines (not waited for: waiting, as an offline render must
    // for the same output every time, stalls each block until they are done). Unpaced, its threads
    // would drop their work and the figure would mean nothing, so this one plays in real time:
    // three seconds, the process's CPU time over them.
    constexpr double PLAYED = 3.0;
    for (auto _ : state)
    {
        const int blocks = static_cast<int>(PLAYED * RATE / block);
        const double cpu0 = processSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::copy(source.getReadPointer(ch), source.getReadPointer(ch) + block,
                          conv.inpdata(static_cast<uint32_t>(ch)));
            conv.process(false);
            benchmark::DoNotOptimize(conv.outdata(0));
            std::this_thread::sleep_until(wall0 + std::chrono::duration<double>((b + 1) * block / RATE));
        }
        const double cpu = processSeconds() - cpu0;
        state.SetIterationTime(cpu);
        state.counters["core%"] = 100.0 * cpu / (blocks * block / RATE);
    }
}

BENCHMARK(ownConvolution)->RangeMultiplier(2)->Range(32, 1024)->UseManualTime()->MinTime(1.0);
BENCHMARK(juceConvolution)->RangeMultiplier(2)->Range(32, 1024)->UseManualTime()->MinTime(1.0);
BENCHMARK(zitaConvolution)->RangeMultiplier(2)->Range(32, 1024)->UseManualTime()->Iterations(1);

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
            share[name.substr(0, slash)][std::atoi(name.c_str() + slash + 1)] = it->second.value;
        }
    }
    std::map<std::string, std::map<int, double>> share;
};

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nThe 2.6 s stereo hall at 48 kHz, share of one core (process CPU time)\n");
    std::printf("%6s %14s %14s %14s\n", "block", "room (FFTW) %", "JUCE conv %", "zita %");
    for (const auto& [block, own] : reporter.share["ownConvolution"])
        std::printf("%6d %14.3f %14.3f %14.3f\n", block, own, reporter.share["juceConvolution"][block],
                    reporter.share["zitaConvolution"][block]);
    benchmark::Shutdown();
    return 0;
}
