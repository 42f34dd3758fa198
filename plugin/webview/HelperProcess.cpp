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
    frames.clear();
    streams.clear();
    queuedBytes = 0;
    writer = std::thread([this] { writerLoop(); });
    reader = std::thread([this, onFrame = std::move(onFrame), onEnd = std::move(onEnd)]() mutable
                         { readerLoop(std::move(onFrame), std::move(onEnd)); });
    return true;
}

void HelperProcess::send(const wire::Frame& f)
{
    std::string bytes = wire::encode(f);
    {
        std::lock_guard<std::mutex> g(queueLock);
        if (pid <= 0 || closing || queuedBytes + bytes.size() > maxQueuedBytes) return;
        queuedBytes += bytes.size();
        frames.push_back(std::move(bytes));
    }
    queueSignal.notify_one();
}

void HelperProcess::sendStream(const wire::Frame& head, std::uint32_t chunkKind, const std::string& tag,
                               std::string body)
{
    Stream stream;
    stream.head = wire::encode(head);
    stream.body = std::move(body);
    stream.chunkKind = chunkKind;
    stream.tag = tag;
    {
        std::lock_guard<std::mutex> g(queueLock);
        // Never dropped: each answers a request the helper made and waits for, and its body
        // is held here once, as it was built.
        if (pid <= 0 || closing) return;
        streams.push_back(std::move(stream));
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

    // The stream being written: its head has gone, its body leaves one chunk per turn.
    Stream current;
    std::size_t sentUpTo = 0;
    bool streaming = false;
    wire::Frame chunk;
    chunk.fields.resize(2);

    bool alive = true;
    for (;;)
    {
        std::string bytes;
        bool chunkTurn = false;
        {
            std::unique_lock<std::mutex> g(queueLock);
            queueSignal.wait(g, [&] { return closing || streaming || !frames.empty() || !streams.empty(); });
            if (closing) break;
            // A frame (an event for the page, a visibility change) never waits behind a long
            // body: it goes between two of its chunks.
            if (!frames.empty())
            {
                bytes = std::move(frames.front());
                frames.pop_front();
                queuedBytes -= bytes.size();
            }
            else if (!streaming)
            {
                current = std::move(streams.front());
                streams.pop_front();
                bytes = std::move(current.head);
                sentUpTo = 0;
                streaming = !current.body.empty();
            }
            else
            {
                chunkTurn = true;
            }
        }
        if (chunkTurn)
        {
            chunk.kind = current.chunkKind;
            chunk.fields[0] = current.tag;
            chunk.fields[1].assign(current.body, sentUpTo, chunkBytes);
            sentUpTo += chunk.fields[1].size();
            bytes = wire::encode(chunk);
            if (sentUpTo >= current.body.size())
            {
                streaming = false;
                current = Stream{};
            }
        }
        if (alive && !wire::writeAll(commandFd, bytes))
        {
            alive = false;
            // Swallow the pending SIGPIPE this thread collected, if any.
            timespec zero{0, 0};
            sigtimedwait(&pipeSet, nullptr, &zero);
        }
        if (!alive && streaming)
        {
            streaming = false; // the rest of a body for a helper that has gone
            current = Stream{};
        }
    }
    closeFd(commandFd); // the helper sees the end of its command stream and quits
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
    frames.clear();
    streams.clear();
    queuedBytes = 0;
    pid = -1;
}

} // namespace hv
