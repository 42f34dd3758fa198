// The helper process and its pipes, against a stand-in helper (FakeHelper.cpp).
#include "webview/HelperProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using hv::HelperProcess;
namespace wire = hv::wire;

namespace
{

struct Inbox
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<wire::Frame> frames;
    bool ended = false;

    HelperProcess::FrameHandler onFrame()
    {
        return [this](wire::Frame&& f)
        {
            std::lock_guard<std::mutex> g(m);
            frames.push_back(std::move(f));
            cv.notify_all();
        };
    }
    HelperProcess::EndHandler onEnd()
    {
        return [this]
        {
            std::lock_guard<std::mutex> g(m);
            ended = true;
            cv.notify_all();
        };
    }
    bool waitFrames(std::size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return frames.size() >= n; });
    }
    bool waitEnd()
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return ended; });
    }
};

wire::Frame frame(std::uint32_t kind, std::vector<std::string> fields = {})
{
    wire::Frame f;
    f.kind = kind;
    f.fields = std::move(fields);
    return f;
}

// Starts the stand-in helper in its echoing mode and waits for its list of descriptors.
::testing::AssertionResult startEchoing(HelperProcess& p, Inbox& inbox)
{
    if (!p.start(FAKE_HELPER, inbox.onFrame(), inbox.onEnd())) return ::testing::AssertionFailure() << "no start";
    p.send(frame(1));
    if (!inbox.waitFrames(1)) return ::testing::AssertionFailure() << "no answer from the helper";
    return ::testing::AssertionSuccess();
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(Wire, FramesSurviveAnySplitOfTheStream)
{
    std::string zeros("a\0b\0", 4);
    std::string bytes = wire::encode(frame(7, {"", zeros, std::string(70000, 'x')})) + wire::encode(frame(9));
    for (std::size_t cut :
         {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(13), bytes.size() - 1})
    {
        wire::Decoder d;
        d.feed(bytes.data(), cut);
        std::vector<wire::Frame> got;
        wire::Frame f;
        while (d.next(f)) got.push_back(f);
        d.feed(bytes.data() + cut, bytes.size() - cut);
        while (d.next(f)) got.push_back(f);
        ASSERT_EQ(got.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(got[0].kind, 7u);
        ASSERT_EQ(got[0].fields.size(), 3u);
        EXPECT_EQ(got[0].fields[0], "");
        EXPECT_EQ(got[0].fields[1], zeros);
        EXPECT_EQ(got[0].fields[2].size(), 70000u);
        EXPECT_EQ(got[1].kind, 9u);
        EXPECT_TRUE(got[1].fields.empty());
    }
}

TEST(Wire, HostileHeadersBreakTheStreamInsteadOfAllocating)
{
    auto header = [](std::uint32_t kind, std::uint32_t count, std::uint32_t len)
    {
        std::string s;
        wire::putU32(s, kind);
        wire::putU32(s, count);
        wire::putU32(s, len);
        return s;
    };
    for (auto bytes : {header(1, 1u << 30, 0), header(1, 1, 0xFFFFFFF0u), header(1, 2, wire::maxFrameBytes)})
    {
        wire::Decoder d;
        d.feed(bytes.data(), bytes.size());
        wire::Frame f;
        EXPECT_FALSE(d.next(f));
        EXPECT_TRUE(d.broken());
    }
}

TEST(HelperProcess, ChildSeesOnlyItsTwoPipesAndEchoesBinaryFrames)
{
    Inbox inbox;
    HelperProcess p;
    ASSERT_TRUE(startEchoing(p, inbox));

    std::set<std::string> fds(inbox.frames[0].fields.begin(), inbox.frames[0].fields.end());
    EXPECT_TRUE(fds.count("3") && fds.count("4"));
    for (auto& fd : fds) EXPECT_LT(std::stoi(fd), 5) << "descriptor " << fd << " leaked into the helper";

    std::string body("\0\xff<script>\n", 11);
    p.send(frame(wire::resource, {"17", "200", "text/html", body}));
    ASSERT_TRUE(inbox.waitFrames(2));
    EXPECT_EQ(inbox.frames[1].kind, std::uint32_t(wire::resource));
    EXPECT_EQ(inbox.frames[1].field(3), body);

    pid_t pid = p.processId();
    p.stop();
    EXPECT_TRUE(processGone(pid)); // reaped, not a zombie
    EXPECT_TRUE(inbox.waitEnd());
}

TEST(HelperProcess, HungHelperBlocksNeitherSenderNorStop)
{
    Inbox inbox;
    HelperProcess p;
    ASSERT_TRUE(p.start(FAKE_HELPER, inbox.onFrame(), inbox.onEnd()));
    p.send(frame(2));
    // Far more than a pipe holds: the writer thread blocks, the caller must not.
    std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 40; ++i) p.send(frame(wire::evaluate, {chunk}));
    pid_t pid = p.processId();
    p.stop();
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(p.running());
}

TEST(HelperProcess, HelperThatLeavesIsReportedAndLaterSendsAreHarmless)
{
    Inbox inbox;
    HelperProcess p;
    ASSERT_TRUE(p.start(FAKE_HELPER, inbox.onFrame(), inbox.onEnd()));
    p.send(frame(3));
    ASSERT_TRUE(inbox.waitEnd());
    // Writing into the closed pipe must not raise SIGPIPE in this process.
    for (int i = 0; i < 20; ++i) p.send(frame(wire::evaluate, {std::string(100000, 'q')}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.stop();
    EXPECT_FALSE(p.running());
}

TEST(HelperProcess, MissingProgramDoesNotStart)
{
    Inbox inbox;
    HelperProcess p;
    EXPECT_FALSE(p.start("/nonexistent/korvend-webview", inbox.onFrame(), inbox.onEnd()));
    EXPECT_FALSE(p.running());
    p.send(frame(1)); // dropped
    p.stop();
}

// A page larger than the send queue and than one frame may be crosses in order, whole, as a head
// and chunks; the answer queued behind it while it is on its way is not dropped, and neither is
// the event sent meanwhile.
TEST(HelperProcess, BodiesBeyondTheQueueAndFrameBoundsArriveWholeInChunks)
{
    Inbox inbox;
    HelperProcess p;
    ASSERT_TRUE(startEchoing(p, inbox));

    const std::size_t size = wire::maxFrameBytes + HelperProcess::maxQueuedBytes + 12345;
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; i += 997) body[i] = char(i * 31);
    p.sendStream(frame(wire::resource, {"9", "200", "text/html", std::to_string(size)}), wire::resourceData, "9",
                 body);
    p.sendStream(frame(wire::resource, {"10", "404", "text/plain", "0"}), wire::resourceData, "10", {});
    p.send(frame(wire::evaluate, {"after"}));

    const std::size_t chunks = (size + HelperProcess::chunkBytes - 1) / HelperProcess::chunkBytes;
    ASSERT_TRUE(inbox.waitFrames(1 + 1 + chunks + 2));
    // The event may pass between the chunks; the streams keep their own order.
    std::vector<wire::Frame> streamed, events;
    for (std::size_t i = 1; i < inbox.frames.size(); ++i)
        (inbox.frames[i].kind == wire::evaluate ? events : streamed).push_back(inbox.frames[i]);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field(0), "after");
    ASSERT_EQ(streamed.size(), 1 + chunks + 1);
    EXPECT_EQ(streamed[0].kind, std::uint32_t(wire::resource));
    EXPECT_EQ(streamed[0].field(3), std::to_string(size));
    std::string got;
    for (std::size_t i = 0; i < chunks; ++i)
    {
        const auto& c = streamed[1 + i];
        ASSERT_EQ(c.kind, std::uint32_t(wire::resourceData));
        EXPECT_EQ(c.field(0), "9");
        EXPECT_LE(c.field(1).size(), HelperProcess::chunkBytes);
        got += c.field(1);
    }
    EXPECT_TRUE(got == body) << "the body arrived changed";
    EXPECT_EQ(streamed[1 + chunks].kind, std::uint32_t(wire::resource));
    EXPECT_EQ(streamed[1 + chunks].field(0), "10");
    p.stop();
}

// An event sent while a long answer is on its way reaches the helper after at most the chunk
// being written, not after the whole body: a page that fetches a large file keeps its events.
// The helper is stopped while both are queued, so the body is sure to be still on its way.
TEST(HelperProcess, FramesPassBetweenTheChunksOfALongBody)
{
    Inbox inbox;
    HelperProcess p;
    ASSERT_TRUE(startEchoing(p, inbox));

    const std::size_t chunks = 16;
    std::string body(chunks * HelperProcess::chunkBytes, 'b');
    ASSERT_EQ(::kill(p.processId(), SIGSTOP), 0);
    p.sendStream(frame(wire::resource, {"5", "200", "application/octet-stream", std::to_string(body.size())}),
                 wire::resourceData, "5", body);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the writer is inside the body
    p.send(frame(wire::evaluate, {"event"}));
    ASSERT_EQ(::kill(p.processId(), SIGCONT), 0);

    ASSERT_TRUE(inbox.waitFrames(1 + 1 + chunks + 1));
    // The event may even go first, when the writer had not taken up the body yet.
    std::size_t eventAt = 0, chunksBefore = 0;
    std::vector<std::uint32_t> streamed;
    std::string got;
    for (std::size_t i = 1; i < inbox.frames.size(); ++i)
    {
        const auto& f = inbox.frames[i];
        if (f.kind == wire::evaluate)
        {
            eventAt = i;
            continue;
        }
        streamed.push_back(f.kind);
        if (f.kind == wire::resourceData)
        {
            got += f.field(1);
            if (eventAt == 0) ++chunksBefore;
        }
    }
    ASSERT_NE(eventAt, 0u) << "the event never arrived";
    EXPECT_LE(chunksBefore, 1u) << "the event waited behind " << chunksBefore << " chunks of the body";
    ASSERT_EQ(streamed.size(), 1 + chunks);
    EXPECT_EQ(streamed[0], std::uint32_t(wire::resource)) << "the head did not come first";
    EXPECT_TRUE(got == body) << "the body arrived changed";
    p.stop();
}

// Restarts are counted per minute, not over the editor's life: three within any minute, then the
// next waits until the oldest of them is a minute old.
TEST(RestartBudget, AllowsThreeStartsInAnyMinute)
{
    using namespace std::chrono_literals;
    hv::RestartBudget budget;
    const auto t0 = hv::RestartBudget::Clock::now();
    struct Step
    {
        std::chrono::milliseconds at;
        bool allowed;
    };
    const Step steps[] = {{0ms, true},     {1000ms, true},  {2000ms, true},  {3000ms, false},
                          {59999ms, false}, {60000ms, true}, {60500ms, false}, {61000ms, true},
                          {62000ms, true},  {200000ms, true}, {200001ms, true}, {200002ms, true},
                          {200003ms, false}};
    for (const auto& s : steps) EXPECT_EQ(budget.take(t0 + s.at), s.allowed) << "at " << s.at.count() << " ms";
    EXPECT_EQ(budget.nextAllowed(t0 + 200003ms), t0 + 260000ms);
    EXPECT_EQ(budget.nextAllowed(t0 + 300000ms), t0 + 300000ms);
}
