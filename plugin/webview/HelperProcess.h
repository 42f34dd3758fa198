#pragma once

// The web view helper as a child process of the host: started with posix_spawn (never a fork of
// the host), joined by two close-on-exec pipes, one thread blocked on each. Sending never blocks
// the caller: frames wait in a queue for the writer thread, so a hung helper cannot stall the
// host's message thread. The helper ends when its command pipe closes, including when the host
// dies; stop() closes the pipe and, if the helper does not leave within a second, kills it.
//
// Plain C++ and POSIX; no JUCE, no GTK.

#include "Wire.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace hv
{

class HelperProcess
{
  public:
    // Called on the reader thread, for each frame and once when the helper has gone.
    using FrameHandler = std::function<void(wire::Frame&&)>;
    using EndHandler = std::function<void()>;

    HelperProcess() = default;
    ~HelperProcess() { stop(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Spawns `executable` with the command pipe on fd 3 and the event pipe on fd 4; no other
    // descriptor of the host reaches it. False when the program cannot be started.
    bool start(const std::string& executable, FrameHandler onFrame, EndHandler onEnd);

    // Queues one frame. Frames beyond maxQueuedBytes waiting at once are dropped. Frames leave
    // in the order sent, each ahead of any stream's chunks still waiting.
    void send(const wire::Frame& f);

    // Queues `head`, then `body` cut into frames of kind `chunkKind`, each carrying `tag` and at
    // most chunkBytes of the body, so a body of any size crosses without one frame holding it.
    // The body waits in the queue as it is, once, and is never dropped: it answers a request the
    // helper waits for. Streams leave one after another, in the order sent; frames from send()
    // pass between their chunks, so a large answer never holds up the page's events.
    void sendStream(const wire::Frame& head, std::uint32_t chunkKind, const std::string& tag, std::string body);

    // Closes the command pipe, waits up to a second for the helper to end, then kills it;
    // joins both threads. Safe to call twice.
    void stop();

    bool running() const { return pid > 0; }
    pid_t processId() const { return pid; }

    static constexpr std::size_t maxQueuedBytes = 32u << 20;
    static constexpr std::size_t chunkBytes = 1u << 20;

  private:
    void writerLoop();
    void readerLoop(FrameHandler onFrame, EndHandler onEnd);

    pid_t pid = -1;
    int commandFd = -1;                // our write end of the helper's fd 3
    int eventFd = -1;                  // our read end of the helper's fd 4
    int wakeRead = -1, wakeWrite = -1; // lets stop() end the reader even if a stray copy of fd 4 lives on

    std::mutex queueLock;
    std::condition_variable queueSignal;
    struct Stream
    {
        std::string head; // the encoded head frame
        std::string body; // cut into chunks as it is written
        std::uint32_t chunkKind = 0;
        std::string tag;
    };
    std::deque<std::string> frames; // whole encoded frames
    std::deque<Stream> streams;
    std::size_t queuedBytes = 0; // of `frames`
    bool closing = false;

    std::thread writer, reader;
};

// How often a helper that keeps ending is started again: at most `perMinute` starts within any
// minute. A view that crashes now and then always comes back; one that fails at once every time
// waits out the minute instead of spinning.
class RestartBudget
{
  public:
    using Clock = std::chrono::steady_clock;

    explicit RestartBudget(int perMinute = 3) : limit(perMinute) {}

    // True, and the start is counted, when one more start fits into the last minute.
    bool take(Clock::time_point now)
    {
        forget(now);
        if (int(recent.size()) >= limit) return false;
        recent.push_back(now);
        return true;
    }

    // When the next start will fit.
    Clock::time_point nextAllowed(Clock::time_point now)
    {
        forget(now);
        return int(recent.size()) < limit ? now : recent.front() + window;
    }

  private:
    void forget(Clock::time_point now)
    {
        while (!recent.empty() && now - recent.front() >= window) recent.pop_front();
    }

    static constexpr std::chrono::seconds window{60};
    int limit;
    std::deque<Clock::time_point> recent;
};

} // namespace hv
