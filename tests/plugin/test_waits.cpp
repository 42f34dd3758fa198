// The audio thread must never wait on another thread. This binary puts counting versions in front
// of every call through which a thread can wait or give up its turn: the mutex, reader-writer and
// spin locks (their try forms too: a try is a lock on the path), condition variables, semaphores,
// futexes (the `syscall` that std::atomic::wait makes), joins, sleeps and sched_yield (which a
// contended juce::SpinLock falls back to). Only the thread marked as the audio thread counts, and
// the longest time one such call took there is kept. (Not under ThreadSanitizer, which puts its
// own versions in front of the same calls: its build runs test_threads.cpp.)

#include "Stress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <shared_mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
thread_local bool audioThread = false;
std::atomic<long> waits{0};
std::atomic<long> longestNanos{0};

long nanosNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t); // the vDSO: no call counted here
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

// The next definition of `name` after this binary's own, looked up once.
void* next(std::atomic<void*>& cache, const char* name)
{
    void* f = cache.load(std::memory_order_relaxed);
    if (f == nullptr)
    {
        f = dlsym(RTLD_NEXT, name);
        cache.store(f, std::memory_order_relaxed);
    }
    return f;
}

template <typename Call> auto counted(Call&& call)
{
    if (!audioThread) return call();
    const long start = nanosNow();
    auto result = call();
    const long took = nanosNow() - start;
    ++waits;
    long longest = longestNanos.load();
    while (took > longest && !longestNanos.compare_exchange_weak(longest, took))
    {
    }
    return result;
}
} // namespace

// One counting version in front of the C library's `name`, with its signature.
#define KORVEND_COUNTED(ret, name, params, args)                                                                \
    extern "C" ret name params                                                                                  \
    {                                                                                                           \
        static std::atomic<void*> real{nullptr};                                                                \
        const auto realCall = reinterpret_cast<ret(*) params>(next(real, #name));                                      \
        return counted([&] { return realCall args; });                                                                 \
    }

KORVEND_COUNTED(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
KORVEND_COUNTED(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
KORVEND_COUNTED(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec* t), (m, t))
KORVEND_COUNTED(int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const timespec* t), (m, c, t))
KORVEND_COUNTED(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
KORVEND_COUNTED(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
KORVEND_COUNTED(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
KORVEND_COUNTED(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
KORVEND_COUNTED(int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const timespec* t), (l, t))
KORVEND_COUNTED(int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const timespec* t), (l, t))
KORVEND_COUNTED(int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
KORVEND_COUNTED(int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
KORVEND_COUNTED(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
KORVEND_COUNTED(int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const timespec* t), (c, m, t))
KORVEND_COUNTED(int, pthread_cond_clockwait, (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const timespec* t),
                (c, m, k, t))
KORVEND_COUNTED(int, sem_wait, (sem_t * s), (s))
KORVEND_COUNTED(int, sem_trywait, (sem_t * s), (s))
KORVEND_COUNTED(int, sem_timedwait, (sem_t * s, const timespec* t), (s, t))
KORVEND_COUNTED(int, sem_clockwait, (sem_t * s, clockid_t c, const timespec* t), (s, c, t))
KORVEND_COUNTED(int, pthread_join, (pthread_t t, void** r), (t, r))
KORVEND_COUNTED(int, sched_yield, (), ())
KORVEND_COUNTED(int, nanosleep, (const timespec* a, timespec* b), (a, b))
KORVEND_COUNTED(int, clock_nanosleep, (clockid_t c, int flags, const timespec* a, timespec* b), (c, flags, a, b))
KORVEND_COUNTED(int, usleep, (useconds_t u), (u))
KORVEND_COUNTED(unsigned, sleep, (unsigned s), (s))

// Futexes, and any other system call made through the C library's `syscall`.
extern "C" long syscall(long number, ...)
{
    va_list list;
    va_start(list, number);
    long a[6];
    for (long& x : a) x = va_arg(list, long);
    va_end(list);
    static std::atomic<void*> real{nullptr};
    const auto f = reinterpret_cast<long (*)(long, ...)>(next(real, "syscall"));
    return counted([&] { return f(number, a[0], a[1], a[2], a[3], a[4], a[5]); });
}

namespace
{

// What `call` counts on this thread, marked as the audio thread.
template <typename Fn> long waitsDuring(Fn&& call)
{
    const long before = waits.load();
    audioThread = true;
    call();
    audioThread = false;
    return waits.load() - before;
}

} // namespace

TEST(Waits, TheCounterSeesEveryWayAThreadCanWait)
{
    std::mutex mutex;
    std::shared_mutex shared;
    std::condition_variable condition;
    juce::CriticalSection section;
    juce::WaitableEvent event;
    sem_t semaphore;
    sem_init(&semaphore, 0, 1);
    std::atomic<int> flag{0};

    // A juce::SpinLock held elsewhere: the waiter spins a little, then yields.
    juce::SpinLock spin;
    std::atomic<bool> held{false};
    std::thread holder(
        [&]
        {
            const juce::SpinLock::ScopedLockType hold(spin);
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    while (!held.load()) std::this_thread::yield();

    const std::pair<const char*, std::function<void()>> entries[] = {
        {"std::mutex", [&] { const std::lock_guard<std::mutex> hold(mutex); }},
        {"std::mutex::try_lock", [&] { if (mutex.try_lock()) mutex.unlock(); }},
        {"std::shared_mutex", [&] { const std::shared_lock<std::shared_mutex> hold(shared); }},
        {"juce::CriticalSection", [&] { const juce::ScopedLock hold(section); }},
        {"condition wait",
         [&]
         {
             std::unique_lock<std::mutex> hold(mutex);
             condition.wait_for(hold, std::chrono::microseconds(10));
         }},
        {"juce::WaitableEvent", [&] { event.wait(1); }},
        {"semaphore", [&] { sem_wait(&semaphore); }},
        {"juce::SpinLock held elsewhere", [&] { const juce::SpinLock::ScopedLockType hold(spin); }},
        {"std::atomic::wait",
         [&]
         {
             std::thread other(
                 [&]
                 {
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     flag = 1;
                     flag.notify_all();
                 });
             flag.wait(0);
             audioThread = false; // the join is this test's, not the entry's
             other.join();
         }},
        {"sleep", [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }},
        {"juce::Thread::sleep", [] { juce::Thread::sleep(1); }},
        {"yield", [] { std::this_thread::yield(); }},
    };
    for (const auto& [name, call] : entries) EXPECT_GE(waitsDuring(call), 1) << name;
    holder.join();
    sem_destroy(&semaphore);

    // Another thread's waits are its own.
    std::thread other([&] { const std::lock_guard<std::mutex> hold(mutex); });
    other.join();
    EXPECT_EQ(waitsDuring([] {}), 0);
}

TEST(Waits, TheAudioThreadNeverWaitsWhileDrumsPageMessagesAndStatesArrive)
{
    RealProcessor p;
    const long before = waits.load();
    longestNanos = 0;
    const StressRun run = stressProcessor(p, 10000,
                                          [](const std::function<void()>& play)
                                          {
                                              audioThread = true;
                                              play();
                                              audioThread = false;
                                          });
    const long counted = waits.load() - before;
    std::printf("audio thread: %ld blocks of 32 samples, %ld calls that could wait, the longest %.1f us; "
                "the longest block %.0f us\n",
                run.blocks, counted, longestNanos.load() / 1000.0, run.longestBlockMicros);
    ASSERT_TRUE(drainPool(p, 300000));
    EXPECT_GT(run.blocks, 1000);
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(longestNanos.load(), 0);
    EXPECT_FALSE(run.outputBad);
    EXPECT_EQ(run.refused, 0);
}
