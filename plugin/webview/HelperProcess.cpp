#include "HelperProcess.h"

#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hv
{

namespace
{

// A descriptor number of at least 5 that is close-on-exec, so that the spawn's dup2 onto 3 and
// 4 always makes a fresh, inheritable copy and never collides with the other end.
int highCloexec(int fd)
{
    if (fd >= 5) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

bool HelperProcess::start(const std::string& executable, FrameHandler onFrame, EndHandler onEnd)
{
    if (pid > 0 || ::access(executable.c_str(), X_OK) != 0) return false;

    int toChild[2], fromChild[2], wake[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0)
    {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    if (::pipe2(wake, O_CLOEXEC) != 0)
    {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
        return false;
    }
    int childIn = highCloexec(toChild[0]);
    int childOut = highCloexec(fromChild[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn, 3);
    posix_spawn_file_actions_adddup2(&actions, childOut, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);

    // The host may block or ignore signals; the helper starts with the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string arg0 = executable;
    char* argv[] = {arg0.data(), nullptr};
    pid_t child = -1;
    int rc = ::posix_spawn(&child, executable.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    // Only the helper keeps its ends: when it dies, our reader sees the end of the stream.
    ::close(childIn);
    ::close(childOut);
    if (rc != 0)
    {
        for (int fd : {toChild[1], fromChild[0], wake[0], wake[1]}) ::close(fd);
        return false;
    }

    pid = child;
    commandFd = toChild[1];
    eventFd = fromChild[0];
    wakeRead = wake[0];
    wakeWrite = wake[1];
    closing = false;
    queue.clear();
    queuedBytes = 0;
    writer = std::thread([this] { writerLoop(); });
    reader = std::thread([this, onFrame = std::move(onFrame), onEnd = std::move(onEnd)]() mutable
                         { readerLoop(std::move(onFrame), std::move(onEnd)); });
    return true;
}

void HelperProcess::send(const wire::Frame& f)
{
    Item item;
    item.bytes = wire::encode(f);
    {
        std::lock_guard<std::mutex> g(queueLock);
        if (pid <= 0 || closing || queuedBytes + item.bytes.size() > maxQueuedBytes) return;
        queuedBytes += item.bytes.size();
        queue.push_back(std::move(item));
    }
    queueSignal.notify_one();
}

void HelperProcess::sendStream(const wire::Frame& head, std::uint32_t chunkKind, const std::string& tag,
                               std::string body)
{
    Item item;
    item.bytes = wire::encode(head);
    item.body = std::move(body);
    item.chunkKind = chunkKind;
    item.tag = tag;
    {
        std::lock_guard<std::mutex> g(queueLock);
        // Never dropped: each answers a request the helper made and waits for, and its body
        // is held here once, as it was built.
        if (pid <= 0 || closing) return;
        queuedBytes += item.bytes.size();
        queue.push_back(std::move(item));
    }
    queueSignal.notify_one();
}

void HelperProcess::writerLoop()
{
    // A write to a helper that has died raises SIGPIPE; keep it from this thread (and so from the
    // host) and take the plain error instead.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);

    bool alive = true;
    for (;;)
    {
        Item next;
        {
            std::unique_lock<std::mutex> g(queueLock);
            queueSignal.wait(g, [this] { return closing || !queue.empty(); });
            if (closing) break;
            next = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= next.bytes.size();
        }
        if (alive && !wire::writeAll(commandFd, next.bytes)) alive = false;
        if (next.chunkKind != 0)
        {
            // The chunks, each a frame of its own; a closing editor stops a long stream early.
            wire::Frame chunk;
            chunk.kind = next.chunkKind;
            chunk.fields.resize(2);
            chunk.fields[0] = next.tag;
            for (std::size_t at = 0; alive && at < next.body.size() && !closingNow(); at += chunkBytes)
            {
                chunk.fields[1].assign(next.body, at, chunkBytes);
                if (!wire::writeAll(commandFd, wire::encode(chunk))) alive = false;
            }
        }
        if (!alive)
        {
            // Swallow the pending SIGPIPE this thread collected, if any.
            timespec zero{0, 0};
            sigtimedwait(&pipeSet, nullptr, &zero);
        }
    }
    closeFd(commandFd); // the helper sees the end of its command stream and quits
}

bool HelperProcess::closingNow()
{
    std::lock_guard<std::mutex> g(queueLock);
    return closing;
}

void HelperProcess::readerLoop(FrameHandler onFrame, EndHandler onEnd)
{
    wire::Decoder decoder;
    char chunk[65536];
    for (;;)
    {
        pollfd fds[2] = {{eventFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents != 0)) break;
        ssize_t got = ::read(eventFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        decoder.feed(chunk, std::size_t(got));
        wire::Frame f;
        while (decoder.next(f)) onFrame(std::move(f));
        if (decoder.broken()) break;
    }
    if (onEnd) onEnd();
}

void HelperProcess::stop()
{
    if (pid <= 0) return;

    {
        std::lock_guard<std::mutex> g(queueLock);
        closing = true;
    }
    queueSignal.notify_one();

    // The writer closes the command pipe on its way out, unless it is stuck writing to a helper
    // that has stopped reading; then the wait below runs out and the kill frees it.
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(1000);
    bool gone = false;
    while (!gone && clock::now() < deadline)
    {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        gone = r == pid || (r < 0 && errno == ECHILD); // ECHILD: the host reaped it for us
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!gone)
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }

    if (writer.joinable()) writer.join();
    char one = 1;
    [[maybe_unused]] auto w = ::write(wakeWrite, &one, 1);
    if (reader.joinable()) reader.join();

    closeFd(commandFd);
    closeFd(eventFd);
    closeFd(wakeRead);
    closeFd(wakeWrite);
    queue.clear();
    queuedBytes = 0;
    pid = -1;
}

} // namespace hv
