// korvend-bench-threads: what the page's and the host's requests cost, and what they do to the
// audio thread. An audio thread plays 32-sample blocks at a real-time host's pace (Paced.h: real-
// time priority, a hit every 0.25 s) while this thread, every 2 ms, changes the drum as the page
// does, sets a parameter, strikes, or loads a state that changes the drum, in turn. Printed: each
// request's time on the thread that makes it (median, 99th percentile, worst), and the audio
// thread's block times (mean, median, p99, p99.9, worst, late blocks) with the requests and,
// for comparison, without them.
//
//   korvend-bench-threads [--seconds S]

#include "Paced.h"

#include <KorvendGlue.h>
#include <Processor.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Proc = hv::Processor<KorvendGlue>;
using namespace korvend::bench;

constexpr double RATE = 48000.0;
constexpr int BLOCK = 32;
constexpr std::int64_t HIT_EVERY = 12000;

// The requests, as the editor and the host make them.
void changeDrum(Proc& p, int i)
{
    const char* bodies[] = {"great", "war", "frame"};
    auto* cfg = new juce::DynamicObject();
    cfg->setProperty("body", bodies[i % 3]);
    cfg->setProperty("size", 24 + i % 20);
    p.changeDrum(juce::var(cfg));
}
void setParameter(Proc& p, int i) { p.setSoundParameter("tension", (i % 7) - 3.0); }
void strike(Proc& p, int i) { p.playStroke("hit", 0.5, (i % 10) * 0.09); }
void loadState(Proc& p, int i)
{
    const std::string snapshot = R"({"cfg":{"body":")" + std::string(i % 2 ? "war" : "great") + R"(","size":)" +
                                 std::to_string(30 + i % 10) + R"(},"params":{"damp":0.2,"room":0.25}})";
    const std::string blob = std::string("HV1\0", 4) + snapshot + std::string("\0\1", 2);
    p.setStateInformation(blob.data(), static_cast<int>(blob.size()));
}

struct Costs
{
    std::vector<double> micros[4];
};

const char* const REQUESTS[4] = {"drum change (page)", "parameter (page)", "stroke (page)", "state load (host)"};

BlockTimes play(double seconds, bool withRequests, Costs& costs)
{
    Proc p;
    p.prepareToPlay(RATE, BLOCK);
    p.calibration.pool.removeAllJobs(false, 60000);
    juce::AudioBuffer<float> buffer(2, BLOCK);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    for (int i = 0; i < 200; ++i) p.processBlock(buffer, midi);

    std::atomic<bool> done{false};
    BlockTimes times;
    std::thread audio(
        [&]
        {
            std::int64_t clock = 0;
            const juce::uint8 hit[] = {0x90, 36, 100};
            times = pacedRun(BLOCK / RATE, seconds,
                             [&]
                             {
                                 juce::ScopedNoDenormals noDenormals;
                                 midi.clear();
                                 const std::int64_t next = ((clock + HIT_EVERY - 1) / HIT_EVERY) * HIT_EVERY;
                                 if (next < clock + BLOCK) midi.addEvent(hit, 3, static_cast<int>(next - clock));
                                 p.processBlock(buffer, midi);
                                 clock += BLOCK;
                                 return false;
                             });
            done = true;
        });
    for (int i = 0; withRequests && !done.load(); ++i)
    {
        const int kind = i % 4;
        const auto start = std::chrono::steady_clock::now();
        switch (kind)
        {
        case 0: changeDrum(p, i); break;
        case 1: setParameter(p, i); break;
        case 2: strike(p, i); break;
        default: loadState(p, i); break;
        }
        costs.micros[kind].push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    audio.join();
    p.calibration.pool.removeAllJobs(true, 60000);
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help" || a != "--seconds" || i + 1 >= argc || !(std::atof(argv[i + 1]) > 0))
        {
            std::fputs("usage: korvend-bench-threads [--seconds S]\n"
                       "The page's and the host's requests (drum changes, parameters, strokes, state\n"
                       "loads, one every 2 ms) while an audio thread plays 32-sample blocks at a host's\n"
                       "pace: each request's time on its own thread, and the audio thread's block times\n"
                       "with and without them, S seconds each (10).\n",
                       a == "-h" || a == "--help" ? stdout : stderr);
            return a == "-h" || a == "--help" ? 0 : 2;
        }
        seconds = std::atof(argv[++i]);
    }
    juce::ScopedJuceInitialiser_GUI juce;

    Costs costs, none;
    const BlockTimes quiet = play(seconds, false, none);
    const BlockTimes busy = play(seconds, true, costs);

    std::printf("Requests, on the thread that makes them (microseconds)\n");
    std::printf("%-22s %8s %10s %10s %10s\n", "request", "count", "median", "p99", "worst");
    for (int k = 0; k < 4; ++k)
    {
        auto& v = costs.micros[k];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        std::printf("%-22s %8zu %10.1f %10.1f %10.1f\n", REQUESTS[k], v.size(), v[v.size() / 2],
                    v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back());
    }
    std::printf("\nThe audio thread, blocks of %d samples (period %.0f us), each block's time\n", BLOCK,
                1e6 * BLOCK / RATE);
    printHeader("audio thread");
    printRow("without requests", BLOCK, quiet);
    printRow("with requests", BLOCK, busy);
    if (!quiet.realTime || !busy.realTime) std::printf("(real-time priority was refused: blocks may have been preempted)\n");
    return 0;
}
