// Render cost of the drum engine. Every case runs once per build of the render loop: "baseline"
// (any x86-64) and "avx2" (chosen at run time on processors that have it). Counters:
//   ns_per_sample  wall-clock nanoseconds per rendered stereo sample
//   x_realtime     seconds of audio rendered per second of one core
// The bare_resonators case is the floor the render loop is held against: 120 two-pole resonators
// and their sum, nothing else, built for the same machine. After the run the tool prints how many
// times the engine costs that floor.
// The strike cases report the cost of one stroke (its voicing, the contact, the snap, the knocks).

#include "Denormals.h"
#include "Engine.h"
#include "Portability.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
using korvend::Engine;
using korvend::SimdPath;

constexpr double noPos = std::numeric_limits<double>::quiet_NaN();

using Clock = std::chrono::steady_clock;

const char* pathName(SimdPath path)
{
    return path == SimdPath::AVX2 ? "avx2" : "baseline";
}

// Nanoseconds per sample of the last run of each case, by case and build, for the comparison printed at the
// end.
std::map<std::string, double> nsPerSample;

void setCounters(benchmark::State& state, Clock::time_point start, double samples, double sr,
                 const std::string& key)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    nsPerSample[key] = seconds * 1e9 / samples;
    state.counters["ns_per_sample"] = seconds * 1e9 / samples;
    state.counters["x_realtime"] = samples / sr / seconds;
}

// The default drum at 48 kHz in blocks of 128, struck every quarter second.
void defaultDrum(benchmark::State& state, SimdPath path)
{
    korvend::ScopedFlushDenormals noDenormals;
    korvend::setSimdPath(path);
    const double sr = 48000.0;
    Engine engine(sr);
    float left[128];
    float right[128];
    const long hitEvery = 12000; // samples
    long t = 0;
    double samples = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
    {
        // One second of audio per iteration.
        for (int b = 0; b < 375; ++b)
        {
            if (t % hitEvery < 128) engine.trigger("hit", 0.9, noPos);
            engine.process(left, right, 128);
            t += 128;
        }
        benchmark::DoNotOptimize(left[0]);
        samples += 375 * 128;
    }
    setCounters(state, start, samples, sr, std::string("default_drum/") + pathName(path));
    korvend::setSimdPath(SimdPath::AUTO);
}

// One hit left to ring out into silence for 10 s.
void ringOut(benchmark::State& state, SimdPath path)
{
    korvend::ScopedFlushDenormals noDenormals;
    korvend::setSimdPath(path);
    const double sr = 48000.0;
    Engine engine(sr);
    float left[128];
    float right[128];
    const int blocks = static_cast<int>(10.0 * sr / 128);
    double samples = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
    {
        engine.trigger("hit", 1.0, noPos);
        for (int b = 0; b < blocks; ++b) engine.process(left, right, 128);
        benchmark::DoNotOptimize(left[0]);
        samples += blocks * 128.0;
    }
    setCounters(state, start, samples, sr, std::string("ring_out_10s/") + pathName(path));
    korvend::setSimdPath(SimdPath::AUTO);
}

// One stroke at a time. The stroke limit plays STROKE_BURST strokes at once; after each burst the
// engine renders on, untimed, until the limit has room again and the stroke's knocks have fallen,
// so that every iteration plays its stroke.
void strike(benchmark::State& state, const char* beater, double vel, double sr, double size)
{
    korvend::ScopedFlushDenormals noDenormals;
    Engine engine(sr);
    korvend::Config cfg;
    cfg.beater = beater;
    cfg.size = size;
    engine.configure(cfg);
    const int refill = static_cast<int>(std::ceil(Engine::STROKE_BURST * Engine::STROKE_SECONDS * sr)) + 1;
    std::vector<float> left(static_cast<std::size_t>(refill)), right(static_cast<std::size_t>(refill));
    long played = 0;
    for (auto _ : state)
    {
        engine.trigger(korvend::Stroke::HIT, vel, noPos);
        if (++played % Engine::STROKE_BURST == 0)
        {
            state.PauseTiming();
            engine.process(left.data(), right.data(), refill);
            state.ResumeTiming();
        }
    }
    if (engine.view().strikes() != played) state.SkipWithError("a stroke was over the stroke limit");
}

// Hostile playing: `notes` hits at one instant, or a held roll at `rollRate`, then one second of
// audio in blocks of 128. Iteration time is the cost of that second.
void stall(benchmark::State& state, int notes, double rollRate)
{
    korvend::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0;
    float left[128];
    float right[128];
    for (auto _ : state)
    {
        Engine engine(sr);
        engine.setParam("rollRate", rollRate);
        if (notes > 0)
            for (int i = 0; i < notes; ++i) engine.trigger("hit", 0.9, noPos);
        else
            engine.trigger("roll", 0.9, noPos);
        for (int b = 0; b < 375; ++b) engine.process(left, right, 128);
        benchmark::DoNotOptimize(left[0]);
        state.counters["hits"] = engine.view().strikes();
    }
}

// The bare loop: 120 two-pole resonators y[n] = a1 y[n-1] - a2 y[n-2] in lanes of four, as many
// as the engine rings at once (membrane and far head, upper band, clatter, shell, boom, rounded
// up), summed into four partial sums, with no force, damping, noise or output stage.
typedef KORVEND_VECTOR(double, 32) V4;
constexpr int BARE_GROUPS = 30;

struct BareBank
{
    V4 a1[BARE_GROUPS], a2[BARE_GROUPS], y1[BARE_GROUPS], y2[BARE_GROUPS];

    explicit BareBank(double sr)
    {
        for (int g = 0; g < BARE_GROUPS; ++g)
            for (int lane = 0; lane < 4; ++lane)
            {
                // Spread from 60 Hz upwards, each ringing about 2 s.
                const double w = 2.0 * M_PI * (60.0 + 40.0 * (4 * g + lane)) / sr;
                const double r = std::exp(-6.9 / (2.0 * sr));
                a1[g][lane] = 2.0 * r * std::cos(w);
                a2[g][lane] = r * r;
                y1[g][lane] = 0.1;
                y2[g][lane] = 0.0;
            }
    }
};

KORVEND_INLINE void bareSamples(BareBank& b, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        V4 sum = {0, 0, 0, 0};
        for (int g = 0; g < BARE_GROUPS; ++g)
        {
            const V4 y = b.a1[g] * b.y1[g] - b.a2[g] * b.y2[g];
            b.y2[g] = b.y1[g];
            b.y1[g] = y;
            sum += y;
        }
        out[i] = static_cast<float>((sum[0] + sum[1]) + (sum[2] + sum[3]));
    }
}

__attribute__((noinline)) void bareBaseline(BareBank& b, float* out, int n)
{
    bareSamples(b, out, n);
}

#ifdef KORVEND_X86_DISPATCH
__attribute__((noinline)) KORVEND_AVX2 void bareAvx2(BareBank& b, float* out, int n)
{
    bareSamples(b, out, n);
}
#endif

void bareResonators(benchmark::State& state, SimdPath path)
{
    korvend::ScopedFlushDenormals noDenormals;
    const double sr = 48000.0;
    BareBank bank(sr);
    float out[128];
    double samples = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
    {
        // One second of audio per iteration, in blocks of 128 as the engine renders it.
        for (int b = 0; b < 375; ++b)
        {
#ifdef KORVEND_X86_DISPATCH
            if (path == SimdPath::AVX2)
                bareAvx2(bank, out, 128);
            else
#endif
                bareBaseline(bank, out, 128);
        }
        benchmark::DoNotOptimize(out[0]);
        samples += 375 * 128;
    }
    setCounters(state, start, samples, sr, std::string("bare_resonators_120/") + pathName(path));
}

// How many times the bare loop each engine case costs, per build, for the cases that ran.
void printAgainstBareLoop()
{
    for (const char* path : {"baseline", "avx2"})
    {
        const auto bare = nsPerSample.find(std::string("bare_resonators_120/") + path);
        if (bare == nsPerSample.end() || bare->second <= 0.0) continue;
        for (const char* engineCase : {"default_drum", "ring_out_10s"})
        {
            const auto it = nsPerSample.find(std::string(engineCase) + "/" + path);
            if (it == nsPerSample.end()) continue;
            std::printf(
                "%s/%s costs %.2f times the bare loop of 120 two-pole resonators (%.1f ns against %.1f ns "
                "per sample)\n",
                engineCase, path, it->second / bare->second, it->second, bare->second);
        }
    }
}

void registerAll()
{
    struct Path
    {
        const char* name;
        SimdPath path;
    };
    const Path paths[] = {{"baseline", SimdPath::BASELINE}, {"avx2", SimdPath::AVX2}};
    for (const Path& p : paths)
    {
        if (p.path == SimdPath::AVX2 && !korvend::cpuHasAvx2()) continue;
        benchmark::RegisterBenchmark((std::string("default_drum/") + p.name).c_str(), defaultDrum, p.path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("ring_out_10s/") + p.name).c_str(), ringOut, p.path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("bare_resonators_120/") + p.name).c_str(), bareResonators,
                                     p.path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("stall/one_note", stall, 1, 14.0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stall/notes_100000_one_tick", stall, 100000, 14.0)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("stall/roll_rate_14", stall, 0, 14.0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stall/roll_rate_1e9", stall, 0, 1e9)->Unit(benchmark::kMillisecond);
    // A stroke's cost on the default 36-inch head, and at the worst: the softest stroke of the
    // longest-contact beaters at 192 kHz, on the smallest head, 4 inches (the beater heaviest against
    // its modes, so the head gives most and the contact is longest).
    struct StrikeCase
    {
        const char* name;
        const char* beater;
        double vel, sr, size;
    };
    const StrikeCase strikes[] = {
        {"strike/stick_vel1_48k", "stick", 1.0, 48000.0, 36.0},
        {"strike/felt_vel0.5_48k", "felt", 0.5, 48000.0, 36.0},
        {"strike/felt_vel0.5_192k", "felt", 0.5, 192000.0, 36.0},
        {"strike/felt_vel0.01_192k", "felt", 0.01, 192000.0, 36.0},
        {"strike/fist_vel0.01_192k", "fist", 0.01, 192000.0, 36.0},
        {"strike/fist_vel0.01_192k_4in", "fist", 0.01, 192000.0, 4.0},
        {"strike/hand_vel0.01_192k_4in", "hand", 0.01, 192000.0, 4.0},
    };
    for (const StrikeCase& c : strikes)
        benchmark::RegisterBenchmark(c.name, strike, c.beater, c.vel, c.sr, c.size)->Unit(benchmark::kMicrosecond);
}

// -h/--help: what the tool measures and the benchmark library's own options, on stdout. An option
// that neither knows is an error with the usage (exit status 2).
constexpr const char* USAGE =
    "usage: korvend-bench [--benchmark_filter=REGEX] [--benchmark_repetitions=N] "
    "[--benchmark_format=console|json|csv]\n"
    "       [--benchmark_out=FILE] [--benchmark_min_time=SECONDS] ...\n"
    "Nanoseconds per sample and times real time of the engine on both builds of the render\n"
    "loop, the same for a bare loop of 120 two-pole resonators (printed as a ratio at the end),\n"
    "and the cost of one strike.\n"
    "Every --benchmark_* option of the benchmark library is accepted.\n";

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
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
    {
        std::fprintf(stderr, "korvend-bench: unknown option %s\n", argv[1]);
        std::fputs(USAGE, stderr);
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    printAgainstBareLoop();
    benchmark::Shutdown();
    return 0;
}
