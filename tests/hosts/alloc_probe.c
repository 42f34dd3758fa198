// An allocation probe for real hosts, loaded with LD_PRELOAD into an LV2 host that instantiates
// through lilv (jalv). It wraps the run function of every plug-in the host instantiates and counts
// every call of the malloc family and of operator new made while a run is under way on the thread
// that runs it: whatever the plug-in does in its audio callback, in any library. The host's own
// allocations between runs on that thread are counted apart, for information. Twice a second a thread of its
// own writes the counts so far, and where the first few allocations came from, to the file named by
// KORVEND_ALLOC_LOG (hosts do not always leave through exit, so the file is always current).
//
// Counting is per thread: whatever other threads of the host allocate (its user interface, the
// plug-in's worker threads, libjack's own) is not the audio thread's business.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <lv2/core/lv2.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum
{
    KIND_MALLOC,
    KIND_CALLOC,
    KIND_REALLOC,
    KIND_MEMALIGN,
    KIND_POSIX_MEMALIGN,
    KIND_ALIGNED_ALLOC,
    KIND_VALLOC,
    KIND_NEW,
    KINDS
};
static const char* const kindNames[KINDS] = {"malloc",         "calloc",        "realloc", "memalign",
                                             "posix_memalign", "aligned_alloc", "valloc",  "operator new"};

static void* (*realMalloc)(size_t);
static void* (*realCalloc)(size_t, size_t);
static void* (*realRealloc)(void*, size_t);
static void* (*realMemalign)(size_t, size_t);
static int (*realPosixMemalign)(void**, size_t, size_t);
static void* (*realAlignedAlloc)(size_t, size_t);
static void* (*realValloc)(size_t);

static __thread int inRun;     // a plug-in's run is under way on this thread
static __thread int inside;    // the probe's own work is not counted
static __thread int runThread; // this thread has run a plug-in

static atomic_long counts[KINDS];
static atomic_long cycles;
static atomic_long hostCounts; // by the host itself on the run thread, outside the plug-in
static atomic_long runTid;     // the thread that runs the plug-in
static atomic_long runNs;      // CPU time spent inside the plug-in's runs
enum
{
    TRACES = 6,
    DEPTH = 24
};
static void* traces[TRACES][DEPTH];
static int traceDepth[TRACES];
static atomic_int tracesTaken;

// dlsym may itself ask for memory before the real calloc is known: it gets a small static arena.
static char bootArena[4096];
static size_t bootUsed;

static void resolve(void)
{
    if (realMalloc != NULL) return;
    realCalloc = NULL;
    realMalloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    realCalloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    realRealloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
    realMemalign = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "memalign");
    realPosixMemalign = (int (*)(void**, size_t, size_t))dlsym(RTLD_NEXT, "posix_memalign");
    realAlignedAlloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "aligned_alloc");
    realValloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "valloc");
}

static void count(int kind)
{
    if (inside || !runThread) return;
    if (!inRun)
    {
        atomic_fetch_add(&hostCounts, 1);
        return;
    }
    atomic_fetch_add(&counts[kind], 1);
    const int slot = atomic_fetch_add(&tracesTaken, 1);
    if (slot < TRACES)
    {
        inside = 1;
        traceDepth[slot] = backtrace(traces[slot], DEPTH); // warmed up at load: does not allocate
        inside = 0;
    }
}

void* malloc(size_t n)
{
    resolve();
    count(KIND_MALLOC);
    return realMalloc(n);
}

void* calloc(size_t a, size_t b)
{
    if (realCalloc == NULL)
    {
        // Only while dlsym is resolving: hand out zeroed static memory.
        const size_t n = (a * b + 15) & ~(size_t)15;
        if (bootUsed + n > sizeof bootArena) return NULL;
        void* p = bootArena + bootUsed;
        bootUsed += n;
        return p;
    }
    count(KIND_CALLOC);
    return realCalloc(a, b);
}

void* realloc(void* p, size_t n)
{
    resolve();
    count(KIND_REALLOC);
    return realRealloc(p, n);
}

void free(void* p)
{
    static void (*realFree)(void*);
    if ((char*)p >= bootArena && (char*)p < bootArena + sizeof bootArena) return;
    if (realFree == NULL) realFree = (void (*)(void*))dlsym(RTLD_NEXT, "free");
    realFree(p);
}

void* memalign(size_t alignment, size_t n)
{
    resolve();
    count(KIND_MEMALIGN);
    return realMemalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n)
{
    resolve();
    count(KIND_POSIX_MEMALIGN);
    return realPosixMemalign(out, alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n)
{
    resolve();
    count(KIND_ALIGNED_ALLOC);
    return realAlignedAlloc(alignment, n);
}

void* valloc(size_t n)
{
    resolve();
    count(KIND_VALLOC);
    return realValloc(n);
}

// operator new and new[] (plain and nothrow), counted as themselves; the malloc they call is not
// counted a second time.
static void* counted_new(size_t n)
{
    resolve();
    count(KIND_NEW);
    inside++;
    void* p = realMalloc(n == 0 ? 1 : n);
    inside--;
    if (p == NULL) abort(); // a plug-in probe: no exception machinery from C
    return p;
}
void* _Znwm(size_t n)
{
    return counted_new(n);
}
void* _Znam(size_t n)
{
    return counted_new(n);
}
void* _ZnwmRKSt9nothrow_t(size_t n, const void* tag)
{
    (void)tag;
    return counted_new(n);
}
void* _ZnamRKSt9nothrow_t(size_t n, const void* tag)
{
    (void)tag;
    return counted_new(n);
}

// lilv's instance as its header lays it out: the descriptor, the plug-in's handle, lilv's own.
struct LilvInstance
{
    const LV2_Descriptor* descriptor;
    LV2_Handle handle;
    void* lilvPrivate;
};

// Each instantiated plug-in's run goes through here; its descriptor is copied with run replaced.
enum
{
    MAX_WRAPPED = 16
};
static LV2_Descriptor wrapped[MAX_WRAPPED];
static void (*originalRun[MAX_WRAPPED])(LV2_Handle, uint32_t);
static int wrappedCount;

#define RUN_TRAMPOLINE(k)                                                                                    \
    static void run##k(LV2_Handle h, uint32_t n)                                                             \
    {                                                                                                        \
        if (!runThread) atomic_store(&runTid, (long)syscall(SYS_gettid));                                    \
        runThread = 1;                                                                                       \
        inRun = 1;                                                                                           \
        atomic_fetch_add(&cycles, 1);                                                                        \
        struct timespec t0, t1;                                                                              \
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);                                                         \
        originalRun[k](h, n);                                                                                \
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);                                                         \
        atomic_fetch_add(&runNs, (t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec));         \
        inRun = 0;                                                                                           \
    }
RUN_TRAMPOLINE(0)
RUN_TRAMPOLINE(1) RUN_TRAMPOLINE(2) RUN_TRAMPOLINE(3) RUN_TRAMPOLINE(4) RUN_TRAMPOLINE(5) RUN_TRAMPOLINE(6)
    RUN_TRAMPOLINE(7) RUN_TRAMPOLINE(8) RUN_TRAMPOLINE(9) RUN_TRAMPOLINE(10) RUN_TRAMPOLINE(11)
        RUN_TRAMPOLINE(12) RUN_TRAMPOLINE(13) RUN_TRAMPOLINE(14)
            RUN_TRAMPOLINE(15) static void (*const trampolines[MAX_WRAPPED])(LV2_Handle, uint32_t) = {
                run0, run1, run2,  run3,  run4,  run5,  run6,  run7,
                run8, run9, run10, run11, run12, run13, run14, run15};

struct LilvInstance* lilv_plugin_instantiate(const void* plugin, double rate,
                                             const LV2_Feature* const* features)
{
    static struct LilvInstance* (*real)(const void*, double, const LV2_Feature* const*);
    if (real == NULL)
        real = (struct LilvInstance * (*)(const void*, double, const LV2_Feature* const*))
            dlsym(RTLD_NEXT, "lilv_plugin_instantiate");
    struct LilvInstance* instance = real(plugin, rate, features);
    if (instance != NULL && instance->descriptor != NULL && wrappedCount < MAX_WRAPPED)
    {
        const int k = wrappedCount++;
        wrapped[k] = *instance->descriptor;
        originalRun[k] = instance->descriptor->run;
        wrapped[k].run = trampolines[k];
        instance->descriptor = &wrapped[k];
    }
    return instance;
}

__attribute__((constructor)) static void probeLoad(void)
{
    resolve();
    void* warm[4];
    backtrace(warm, 4); // loads the unwinder now rather than on the audio thread
}

static void writeReport(const char* path)
{
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    long total = 0;
    for (int k = 0; k < KINDS; ++k) total += atomic_load(&counts[k]);
    dprintf(
        fd,
        "run thread %ld\ncycles %ld\nrun cpu ns %ld\nallocations %ld\nhost allocations outside runs %ld\n",
        atomic_load(&runTid), atomic_load(&cycles), atomic_load(&runNs), total, atomic_load(&hostCounts));
    for (int k = 0; k < KINDS; ++k)
        if (atomic_load(&counts[k]) != 0) dprintf(fd, "  %s %ld\n", kindNames[k], atomic_load(&counts[k]));
    const int taken = atomic_load(&tracesTaken) < TRACES ? atomic_load(&tracesTaken) : TRACES;
    for (int t = 0; t < taken; ++t)
    {
        dprintf(fd, "--- allocation %d\n", t + 1);
        backtrace_symbols_fd(traces[t], traceDepth[t], fd);
    }
    close(fd);
    rename(tmp, path);
}

static void* reporter(void* arg)
{
    const char* path = (const char*)arg;
    for (;;)
    {
        usleep(500000);
        writeReport(path);
    }
    return NULL;
}

__attribute__((constructor)) static void probeStart(void)
{
    const char* path = getenv("KORVEND_ALLOC_LOG");
    if (path == NULL) return;
    pthread_t thread;
    if (pthread_create(&thread, NULL, reporter, (void*)path) == 0) pthread_detach(thread);
}
