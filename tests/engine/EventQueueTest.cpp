// The queue of scheduled strokes and knocks, and the stroke limit: firing order against a plain
// list walked the slow way, a full queue, and the work a block can be made to do.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace korvend;
using namespace korvend::test;

namespace
{
// The order events fire in, written as plainly as possible: walk the list as it stood from the
// newest to the oldest and take out whatever is due.
struct PlainList
{
    std::vector<Event> events;
    template <typename Fire> void fireDue(std::int64_t clock, Fire fire)
    {
        for (std::size_t i = events.size(); i-- > 0;)
        {
            if (i >= events.size() || events[i].at > clock) continue;
            const Event ev = events[i];
            events.erase(events.begin() + static_cast<std::ptrdiff_t>(i));
            fire(ev);
        }
    }
};

Event knock(std::int64_t at, int tag)
{
    Event ev;
    ev.type = EventType::CLATTER;
    ev.at = at;
    ev.resonator = tag;
    return ev;
}
} // namespace

TEST(EventQueue, FiresInTheOrderOfAPlainListWalk)
{
    // Random schedules, late events among them, and firing that schedules more.
    std::uint32_t seed = 12345;
    const auto draw = [&seed](int n)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return static_cast<int>(seed % static_cast<std::uint32_t>(n));
    };
    EventQueue queue;
    PlainList plain;
    int tag = 0;
    std::vector<int> firedQueue, firedPlain;
    for (std::int64_t clock = 0; clock < 20000; ++clock)
    {
        for (int i = draw(4); i-- > 0;)
        {
            const Event ev = knock(clock + draw(60) - 5, tag++);
            ASSERT_TRUE(queue.push_back(ev));
            plain.events.push_back(ev);
        }
        // A fired event sometimes schedules another, which must wait for a later call.
        const auto fire = [&](std::vector<int>& fired, auto& list)
        {
            return [&fired, &list, clock, &tag](const Event& ev)
            {
                fired.push_back(ev.resonator);
                if (ev.resonator % 5 == 0) list.push_back(knock(clock + 1 + ev.resonator % 3, -ev.resonator - 1));
            };
        };
        std::vector<Event> moreQueue, morePlain;
        queue.fireDue(clock, fire(firedQueue, moreQueue));
        plain.fireDue(clock, fire(firedPlain, morePlain));
        for (const Event& ev : moreQueue) queue.push_back(ev);
        for (const Event& ev : morePlain) plain.events.push_back(ev);
        ASSERT_EQ(firedQueue, firedPlain) << "at sample " << clock;
        ASSERT_EQ(queue.size(), plain.events.size());
        std::int64_t next = INT64_MAX;
        for (const Event& ev : plain.events) next = std::min(next, ev.at);
        ASSERT_EQ(queue.nextAt(), next);
    }
    EXPECT_GT(firedQueue.size(), 20000u);
    // The pending ones, oldest first, as the plain list holds them.
    std::vector<int> pendingQueue, pendingPlain;
    for (const Event& ev : queue) pendingQueue.push_back(ev.resonator);
    for (const Event& ev : plain.events) pendingPlain.push_back(ev.resonator);
    EXPECT_EQ(pendingQueue, pendingPlain);
    EXPECT_EQ(queue.dropped, 0);
}

TEST(EventQueue, AFullQueueDropsTheOldestKnockFirst)
{
    EventQueue q;
    Event strike;
    strike.type = EventType::STRIKE;
    strike.at = 10;
    ASSERT_TRUE(q.push_back(strike));
    for (int i = 0; i < EventQueue::CAPACITY - 1; ++i) ASSERT_TRUE(q.push_back(knock(100 + i, i)));
    ASSERT_EQ(q.size(), std::size_t(EventQueue::CAPACITY));

    // A new event takes the place of knock 0, the oldest knock (the older strike stays).
    EXPECT_TRUE(q.push_back(knock(5, 9999)));
    EXPECT_EQ(q.size(), std::size_t(EventQueue::CAPACITY));
    EXPECT_EQ(q.dropped, 1);
    EXPECT_EQ(q[0].type, EventType::STRIKE);
    EXPECT_EQ(q[1].resonator, 1);
    EXPECT_EQ(q.back().resonator, 9999);
    EXPECT_EQ(q.nextAt(), 5);

    // A queue of strikes only refuses the newcomer.
    EventQueue strikes;
    for (int i = 0; i < EventQueue::CAPACITY; ++i) ASSERT_TRUE(strikes.push_back(strike));
    EXPECT_FALSE(strikes.push_back(knock(1, 1)));
    EXPECT_EQ(strikes.size(), std::size_t(EventQueue::CAPACITY));
    EXPECT_EQ(strikes.dropped, 1);
}

TEST(EventQueue, SchedulingAndFiringAllocateNothing)
{
    // More knocks than the queue holds, then fired: the oldest make room, nothing is allocated.
    StrokeScheduler scheduler;
    scheduler.prepare(48000.0);
    Xorshift32 random(7);
    const std::size_t before = allocationCount();
    for (int i = 0; i < EventQueue::CAPACITY + 10; ++i) scheduler.scheduleKnocks(random, 1.0, 1, 6.0);
    EXPECT_EQ(scheduler.pending(), std::size_t(EventQueue::CAPACITY));
    EXPECT_EQ(scheduler.dropped(), 10);
    int fired = 0;
    for (int t = 0; t < 512; ++t)
    {
        scheduler.fireDue([&fired](const Event&) { ++fired; });
        scheduler.advance();
    }
    EXPECT_EQ(allocationCount() - before, 0u);
    EXPECT_EQ(fired, EventQueue::CAPACITY);
    EXPECT_FALSE(scheduler.hasPending());
}

TEST(StrokeLimit, ManyNotesAtOneInstantPlaySixteen)
{
    Engine e(48000.0);
    for (int i = 0; i < 100000; ++i) e.trigger(i % 2 ? "hit" : "rim", 1.0, NaN);
    EXPECT_EQ(e.view().strikes(), Engine::STROKE_BURST);
    EXPECT_LE(e.view().pendingEvents(), std::size_t(3 * Engine::STROKE_BURST));
    // The limit refills at one stroke a millisecond (48 samples).
    e.process(nullptr, nullptr, 47);
    e.trigger("hit", 1.0, NaN);
    EXPECT_EQ(e.view().strikes(), Engine::STROKE_BURST);
    e.process(nullptr, nullptr, 1);
    e.trigger("hit", 1.0, NaN);
    e.trigger("hit", 1.0, NaN);
    EXPECT_EQ(e.view().strikes(), Engine::STROKE_BURST + 1);
    // A flam over the limit plays neither stroke.
    e.trigger("flam", 1.0, NaN);
    EXPECT_EQ(e.view().strikes(), Engine::STROKE_BURST + 1);
    e.process(nullptr, nullptr, 48 * 1344);
    EXPECT_EQ(e.view().strikes(), Engine::STROKE_BURST + 1);
}

TEST(StrokeLimit, OrdinaryPlayingIsUntouched)
{
    // Sixteen strokes at one instant, a flam every 2 ms for a second, and a roll at the page's
    // fastest rate all play every stroke.
    Engine e(48000.0);
    for (int i = 0; i < Engine::STROKE_BURST; ++i) e.trigger("hit", 0.5, NaN);
    EXPECT_EQ(e.view().strikes(), Engine::STROKE_BURST);
    Engine f(48000.0);
    for (int i = 0; i < 500; ++i)
    {
        f.trigger("flam", 0.8, NaN);
        f.process(nullptr, nullptr, 96);
    }
    f.process(nullptr, nullptr, 2000);
    EXPECT_EQ(f.view().strikes(), 1000);
    Engine roll(48000.0);
    roll.setParam("rollRate", 30.0);
    roll.trigger("roll", 0.8, NaN);
    roll.process(nullptr, nullptr, 48000);
    EXPECT_GE(roll.view().strikes(), 27);
}

TEST(StrokeLimit, TheWorstBlockDoesBoundedWork)
{
    // Every block: 10 000 notes of every kind, at the longest flam spacing and a roll asked for
    // a billion strokes a second. The strokes each block plays, and the events it handles, stay
    // within the limit's few per block whatever arrives; the queue never overflows.
    Engine e(48000.0);
    e.setParam("flamMs", 1e300);
    e.setParam("rollRate", 1e9);
    EXPECT_EQ(e.view().params().rollRate, 100.0);
    const char* kinds[] = {"hit", "rim", "flam", "dead", "roll", "edge"};
    float l[256], r[256];
    const int block = 256;
    // At most STROKE_BURST at once plus one a millisecond from trigger(), as many again from
    // flams fired from the queue, and one roll stroke per 0.9 x 480 samples.
    const int bound = 2 * (Engine::STROKE_BURST + block / 48 + 1) + 1;
    int worst = 0;
    for (int b = 0; b < 48000 * 3 / block; ++b)
    {
        const int before = e.view().strikes();
        for (int i = 0; i < 10000; ++i) e.trigger(kinds[i % 6], 1.0, NaN);
        e.process(l, r, block);
        worst = std::max(worst, e.view().strikes() - before);
        ASSERT_LE(e.view().strikes() - before, bound) << "block " << b;
        ASSERT_LE(e.view().pendingEvents(), std::size_t(EventQueue::CAPACITY));
    }
    EXPECT_EQ(e.view().droppedEvents(), 0);
    EXPECT_GE(worst, Engine::STROKE_BURST);
    // An ordinary block plays one stroke: the worst is a fixed multiple of it.
    EXPECT_LE(worst, bound);
}

TEST(StrokeLimit, RollRateIsHeldToOneHundredAStroke)
{
    for (double rate : {1e9, 101.0, 1e300})
    {
        Engine e(48000.0);
        e.setParam("rollRate", rate);
        e.trigger("roll", 0.8, NaN);
        e.process(nullptr, nullptr, 48000);
        EXPECT_LE(e.view().strikes(), 112) << rate; // 100 a second, each gap 0.9 to 1.1 of the nominal one
        EXPECT_GE(e.view().strikes(), 90) << rate;
    }
    // (A rate handed to the scheduler unbounded is held at use as well, see its own test.)
}
