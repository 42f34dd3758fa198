#pragma once
// Block-by-block timing at a real-time host's pace, shared by the two benchmarks: one block per
// block period on a thread of real-time priority (as a host's audio thread has, when the system
// grants it), the thread asleep in between, each block's time kept. What a host cares about is
// the time of each block against its period, above all the worst ones, not the mean.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace korvend::bench
{

inline double threadMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

// The figures of one paced run, in microseconds of each block's own time on its thread (its CPU
// time: what the block costs, whatever else the machine does), and of its wall time (what a host
// waits for: that time with whatever made the thread wait or took it off its core).
struct BlockTimes
{
    double periodMicros = 0;
    double mean = 0, median = 0, p99 = 0, p999 = 0, worst = 0;
    double wallP999 = 0, wallWorst = 0;
    long blocks = 0;
    long late = 0;        // blocks that ended after their period (or that the convolver called late)
    bool realTime = false; // the thread ran at real-time priority
};

// Asks for real-time priority for this thread; whether it was granted.
inline bool raiseToRealTime()
{
    sched_param p{};
    p.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO) + 10);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

// Runs `block()` once a block period of `periodSeconds` for `seconds`, on a thread of its own at
// real-time priority. `block` returns true when the block was late by its own account (a
// convolver whose helper threads missed their deadline). Each block's time is its thread's CPU
// time; a block also counts as late when its wall time passed the period.
template <typename Block> BlockTimes pacedRun(double periodSeconds, double seconds, Block&& block)
{
    BlockTimes r;
    r.periodMicros = 1e6 * periodSeconds;
    std::vector<double> times, walls;
    std::thread runner(
        [&]
        {
            r.realTime = raiseToRealTime();
            const long count = static_cast<long>(seconds / periodSeconds);
            times.reserve(static_cast<std::size_t>(count));
            walls.reserve(static_cast<std::size_t>(count));
            const auto start = std::chrono::steady_clock::now();
            for (long b = 0; b < count; ++b)
            {
                const auto due = start + std::chrono::duration<double>((b + 1) * periodSeconds);
                const auto wall0 = std::chrono::steady_clock::now();
                const double cpu0 = threadMicros();
                const bool lateByItself = block();
                times.push_back(threadMicros() - cpu0);
                const auto wall1 = std::chrono::steady_clock::now();
                walls.push_back(std::chrono::duration<double, std::micro>(wall1 - wall0).count());
                if (lateByItself || wall1 > due) ++r.late;
                std::this_thread::sleep_until(due);
            }
        });
    runner.join();
    r.blocks = static_cast<long>(times.size());
    if (times.empty()) return r;
    double sum = 0;
    for (double t : times) sum += t;
    r.mean = sum / static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    const auto at = [&times](double q)
    { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))]; };
    r.median = at(0.5);
    r.p99 = at(0.99);
    r.p999 = at(0.999);
    r.worst = times.back();
    std::sort(walls.begin(), walls.end());
    r.wallP999 = walls[std::min(walls.size() - 1, static_cast<std::size_t>(0.999 * static_cast<double>(walls.size())))];
    r.wallWorst = walls.back();
    return r;
}

inline void printHeader(const char* first)
{
    std::printf("%-22s %6s %9s %9s %9s %9s %9s %10s %6s %11s %10s\n", first, "block", "mean us", "median", "p99",
                "p99.9", "worst", "p99.9/med", "late", "wall p99.9", "wall worst");
}

inline void printRow(const std::string& name, int block, const BlockTimes& t)
{
    std::printf("%-22s %6d %9.2f %9.2f %9.2f %9.2f %9.2f %10.2f %6ld %11.2f %10.2f\n", name.c_str(), block, t.mean,
                t.median, t.p99, t.p999, t.worst, t.median > 0 ? t.p999 / t.median : 0.0, t.late, t.wallP999,
                t.wallWorst);
}

} // namespace korvend::bench
