// The calibration scheduler on its own: only the newest request's result is delivered as newest,
// a request overtaken before it starts never measures, and every gain is bounded.

#include <CalibrationScheduler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace
{

struct Delivered
{
    std::mutex m;
    std::vector<std::pair<double, bool>> results; // gain, newest when delivered
    int measured = 0;
};

// Waits until the worker has run everything queued so far.
void drain(hv::CalibrationScheduler& s)
{
    juce::WaitableEvent done;
    s.pool.addJob([&done] { done.signal(); });
    done.wait(-1);
}

} // namespace

TEST(CalibrationScheduler, OnlyTheNewestRequestCounts)
{
    Delivered d;
    hv::CalibrationScheduler s{0.02, 80.0};
    juce::WaitableEvent open;
    s.pool.addJob([&open] { open.wait(-1); }); // holds the worker until all requests are queued

    int last = 0;
    for (int i = 1; i <= 5; ++i)
        last = s.request(
            [&d, i]
            {
                const std::lock_guard<std::mutex> hold(d.m);
                ++d.measured;
                return static_cast<double>(i);
            },
            [&d](double g, auto isNewest)
            {
                const std::lock_guard<std::mutex> hold(d.m);
                d.results.push_back({g, isNewest()});
            });
    EXPECT_EQ(last, s.generation.load());
    open.signal();
    drain(s);

    EXPECT_EQ(d.measured, 1); // the four overtaken ones returned before measuring
    ASSERT_EQ(d.results.size(), 1u);
    EXPECT_EQ(d.results[0], (std::pair<double, bool>{5.0, true}));
}

TEST(CalibrationScheduler, ARequestDuringAMeasurementMakesItsResultStale)
{
    Delivered d;
    hv::CalibrationScheduler s{0.02, 80.0};
    juce::WaitableEvent measuring, proceed;
    s.request(
        [&]
        {
            measuring.signal();
            proceed.wait(-1);
            return 2.0;
        },
        [&d](double g, auto isNewest) {
            d.results.push_back({g, isNewest()});
        });
    measuring.wait(-1);
    s.request([] { return 3.0; }, [&d](double g, auto isNewest) { d.results.push_back({g, isNewest()}); });
    proceed.signal();
    drain(s);
    ASSERT_EQ(d.results.size(), 2u);
    EXPECT_EQ(d.results[0], (std::pair<double, bool>{2.0, false}));
    EXPECT_EQ(d.results[1], (std::pair<double, bool>{3.0, true}));
}

TEST(CalibrationScheduler, GainsAreBounded)
{
    const double in[] = {1e9, 1e-9, 0.0, -5.0, 79.0};
    const double out[] = {80.0, 0.02, 0.02, 0.02, 79.0};
    for (std::size_t k = 0; k < std::size(in); ++k)
    {
        hv::CalibrationScheduler s{0.02, 80.0};
        double got = 0.0;
        s.request([g = in[k]] { return g; }, [&got](double g, auto) { got = g; });
        drain(s);
        EXPECT_DOUBLE_EQ(got, out[k]) << in[k];
    }
}

TEST(CalibrationScheduler, FinishWaitsForTheRunningMeasurementAndDropsTheQueue)
{
    hv::CalibrationScheduler s{0.02, 80.0};
    juce::WaitableEvent measuring;
    std::atomic<int> delivered{0};
    s.request(
        [&]
        {
            measuring.signal();
            juce::Thread::sleep(50);
            return 1.0;
        },
        [&](double, auto) { ++delivered; });
    measuring.wait(-1);
    s.pool.addJob([&] { ++delivered; }); // still queued when finishing
    s.finish();
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_EQ(s.pool.getNumJobs(), 0);
}
