#pragma once
// Loudness measurements on one worker thread. Every new drum asks for one; a newer request makes
// every older one moot: a queued job then returns at once, a running one's result is thrown away
// by whoever delivers it (it asks `isNewest`).

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace hv
{

class CalibrationScheduler
{
  public:
    // The range a delivered gain is held to: the instrument's own calibration range.
    CalibrationScheduler(double minGain, double maxGain) : MIN_GAIN(minGain), MAX_GAIN(maxGain), pool(1) {}

    ~CalibrationScheduler() { finish(); }

    // Waits for the running measurement (it does not look at the stop signal; it finishes within a
    // second or so, long before the 20 s limit) and drops the queued ones.
    void finish() { pool.removeAllJobs(true, 20000); }

    // Queues `measure()` (returns a gain); on the worker thread, `deliver(gain, isNewest)` then
    // gets the result bounded to MIN_GAIN..MAX_GAIN, where `isNewest()` tells whether a newer
    // request came meanwhile. Returns the request's number.
    template <typename Measure, typename Deliver> int request(Measure measure, Deliver deliver)
    {
        const int gen = ++generation;
        pool.addJob(
            [this, gen, measure, deliver]
            {
                if (gen != generation.load()) return;
                const double g = std::max(std::min(measure(), MAX_GAIN), MIN_GAIN);
                deliver(g, [this, gen] { return gen == generation.load(); });
            });
        return gen;
    }

    const double MIN_GAIN, MAX_GAIN;
    std::atomic<int> generation{0}; // the newest request's number
    juce::ThreadPool pool;
};

} // namespace hv
