// The processor's threads at once, and the hand-overs between them. Built under ThreadSanitizer
// (tools/test-sanitizers.sh) this is the data-race check; in a plain build it still checks that
// the output stays finite and under the ceiling throughout, that nothing sent is refused, and that
// what was sent last is what plays.

#include "Stress.h"

#include <SpscQueue.h>
#include <TripleBuffer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

TEST(Threads, TenThousandDrumChangesPageMessagesAndStateLoadsWhileTheAudioThreadPlays)
{
    RealProcessor p;
    const StressRun run = stressProcessor(p, 10000, [](const std::function<void()>& play) { play(); });
    ASSERT_TRUE(drainPool(p, 300000));
    std::printf("audio thread: %ld blocks of 32 samples, the longest %.0f us\n", run.blocks, run.longestBlockMicros);
    EXPECT_GT(run.blocks, 0);
    EXPECT_FALSE(run.outputBad);
    EXPECT_EQ(run.refused, 0);

    // No audio thread any more: what is still queued (the last measurement) is played now.
    p.releaseResources();
    EXPECT_EQ(p.engine->view().drum().body, run.lastBody); // the last state load is the drum that plays
    EXPECT_GE(p.engine->view().params().calib, korvend::CALIBRATION_MIN_GAIN);
    EXPECT_LE(p.engine->view().params().calib, korvend::CALIBRATION_MAX_GAIN);
    EXPECT_EQ(p.engine->view().params().calib, p.appliedCalibration());
}

TEST(Threads, TheQueueHandsOwnedObjectsOverInOrder)
{
    // A producer pushes numbered objects as fast as the ring takes them; the consumer gets every
    // one, in order, and only ever a whole one.
    hv::SpscQueue<std::unique_ptr<int>, 64> queue;
    constexpr int COUNT = 200000;
    std::thread producer(
        [&]
        {
            for (int i = 0; i < COUNT;)
            {
                auto item = std::make_unique<int>(i);
                if (queue.push(item)) ++i;
            }
        });
    int expected = 0;
    bool inOrder = true;
    while (expected < COUNT)
    {
        std::unique_ptr<int> item;
        if (!queue.pop(item)) continue;
        inOrder = inOrder && item && *item == expected;
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(Threads, TheReaderOfATripleBufferSeesWholeValuesNewestLast)
{
    // The writer publishes values whose parts must agree; the reader never sees a torn one and
    // never goes back to an older one.
    struct Value
    {
        long n = 0;
        std::vector<long> copies;
    };
    hv::TripleBuffer<Value> buffer([](Value& v) { v.copies.assign(16, 0); });
    constexpr long COUNT = 200000;
    std::thread writer(
        [&]
        {
            for (long n = 1; n <= COUNT; ++n)
            {
                Value& v = buffer.writing();
                v.n = n;
                for (auto& c : v.copies) c = n;
                buffer.publish();
            }
        });
    long last = 0;
    bool whole = true, forward = true;
    while (last < COUNT)
    {
        if (!buffer.refresh()) continue;
        const Value& v = buffer.reading();
        for (long c : v.copies) whole = whole && c == v.n;
        forward = forward && v.n > last;
        last = v.n;
    }
    writer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(forward);
}
