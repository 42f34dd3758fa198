// The audio thread must never wait on the allocator. This binary replaces the whole malloc family
// (malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc, valloc, pvalloc, free) and
// operator new and delete with counting versions over glibc's own, so an allocation or a release
// anywhere (JUCE, FFTW, the C++ library) is seen, and counts only on the thread that is marked as
// the audio thread.

#include "Fakes.h"

#include <StoneHall.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <thread>

extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);
}

namespace
{
thread_local bool audioThread = false;
thread_local long allocations = 0;
thread_local long releases = 0;

inline void* counted(void* p)
{
    if (audioThread) ++allocations;
    return p;
}

inline void release(void* p)
{
    if (audioThread && p != nullptr) ++releases;
    __libc_free(p);
}
} // namespace

extern "C"
{
    void* malloc(std::size_t n)
    {
        return counted(__libc_malloc(n));
    }
    void* calloc(std::size_t a, std::size_t b)
    {
        return counted(__libc_calloc(a, b));
    }
    void* realloc(void* p, std::size_t n)
    {
        return counted(__libc_realloc(p, n));
    }
    void free(void* p)
    {
        release(p);
    }
    void* memalign(std::size_t alignment, std::size_t n)
    {
        return counted(__libc_memalign(alignment, n));
    }
    void* aligned_alloc(std::size_t alignment, std::size_t n)
    {
        return counted(__libc_memalign(alignment, n));
    }
    void* valloc(std::size_t n)
    {
        return counted(__libc_memalign(4096, n));
    }
    void* pvalloc(std::size_t n)
    {
        return counted(__libc_memalign(4096, (n + 4095) & ~std::size_t{4095}));
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t n)
    {
        void* p = counted(__libc_memalign(alignment, n));
        if (p == nullptr) return ENOMEM;
        *out = p;
        return 0;
    }
}

void* operator new(std::size_t n)
{
    if (void* p = counted(__libc_malloc(n == 0 ? 1 : n))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void* operator new(std::size_t n, std::align_val_t a)
{
    if (void* p = counted(__libc_memalign(static_cast<std::size_t>(a), n == 0 ? 1 : n))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return operator new(n, a);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}

namespace
{

// What `play` allocates and frees on this thread.
struct Counts
{
    long allocations = 0, releases = 0;
};
template <typename Fn> Counts countsDuring(Fn&& play)
{
    allocations = releases = 0;
    audioThread = true;
    play();
    audioThread = false;
    return {allocations, releases};
}
template <typename Fn> long allocationsDuring(Fn&& play)
{
    return countsDuring(play).allocations;
}
template <typename Fn> long releasesDuring(Fn&& play)
{
    return countsDuring(play).releases;
}

void* volatile sink; // keeps the counter's self-test allocations from being optimised away

// Every message the drum reads, spread over blocks of `n` samples: each pitch class (every stroke
// kind, held rolls and chokes and their note-offs, note-on at velocity 0), channel 10, the
// modulation wheel (mirrored to the page), the sustain pedal, the pitch wheel, channel pressure,
// all sound off and all notes off, a controller the drum ignores, and events at and past the end.
juce::MidiBuffer blockMidi(int block, int n)
{
    juce::MidiBuffer m;
    const auto at = [n](int t) { return n > 0 ? t % n : 0; };
    const int note = 36 + block % 12;
    const juce::uint8 on[] = {static_cast<juce::uint8>(block % 3 == 0 ? 0x99 : 0x90),
                              static_cast<juce::uint8>(note),
                              static_cast<juce::uint8>(1 + (block * 37) % 127)};
    const juce::uint8 off[] = {0x80, static_cast<juce::uint8>(note), 0};
    const juce::uint8 zeroOn[] = {0x90, static_cast<juce::uint8>(note + 12), 0};
    const juce::uint8 bend[] = {0xE0, static_cast<juce::uint8>(block % 128),
                                static_cast<juce::uint8>((block * 5) % 128)};
    const juce::uint8 press[] = {0xD0, static_cast<juce::uint8>((block * 3) % 128)};
    const juce::uint8 wheel[] = {0xB0, 1, static_cast<juce::uint8>((block * 7) % 128)};
    const juce::uint8 pedal[] = {0xB0, 64, static_cast<juce::uint8>(block % 3 == 0 ? 127 : 0)};
    const juce::uint8 soundOff[] = {0xB0, 120, 0};
    const juce::uint8 allOff[] = {0xB0, 123, 0};
    const juce::uint8 other[] = {0xB0, 74, 99};
    m.addEvent(on, 3, at(block));
    m.addEvent(wheel, 3, at(5));
    m.addEvent(wheel, 3, at(6));
    m.addEvent(bend, 3, at(17));
    m.addEvent(press, 2, at(100));
    m.addEvent(other, 3, at(3));
    if (block % 4 == 3) m.addEvent(off, 3, at(200));
    if (block % 6 == 5) m.addEvent(zeroOn, 3, at(90));
    if (block % 5 == 0) m.addEvent(pedal, 3, at(50));
    if (block % 37 == 36) m.addEvent(allOff, 3, n);
    if (block % 41 == 40) m.addEvent(soundOff, 3, n + 100);
    return m;
}

struct Case
{
    const char* what;
    int channels;
    int prepared;            // block size announced to prepareToPlay
    std::vector<int> blocks; // block sizes played in turn
    bool midi;               // play the whole map, or silence
};

// One second and a half of 48 kHz audio in the case's block sizes: what it allocated and freed.
std::pair<long, long> playCase(const Case& c)
{
    RealProcessor p;
    p.prepareToPlay(48000.0, c.prepared);
    drainPool(p); // the first calibration's allocations belong to its own thread anyway

    const int longest = *std::max_element(c.blocks.begin(), c.blocks.end());
    juce::AudioBuffer<float> storage(std::max(1, c.channels), longest);
    std::vector<juce::MidiBuffer> midi;
    std::vector<int> sizes;
    for (int total = 0, b = 0; total < 72000; ++b)
    {
        const int n = c.blocks[static_cast<std::size_t>(b) % c.blocks.size()];
        sizes.push_back(n);
        midi.push_back(c.midi ? blockMidi(b, n) : juce::MidiBuffer());
        midi.back().ensureSize(4096);
        total += std::max(1, n);
    }
    // JUCE's buffer views over the storage, made before counting.
    std::vector<juce::AudioBuffer<float>> views;
    views.reserve(sizes.size());
    for (int n : sizes) views.emplace_back(storage.getArrayOfWritePointers(), c.channels, n);

    const Counts counted = countsDuring(
        [&]
        {
            for (std::size_t b = 0; b < sizes.size(); ++b) p.processBlock(views[b], midi[b]);
        });
    if (c.midi) EXPECT_GT(p.engine->view().strikes(), 30) << c.what;
    return {counted.allocations, counted.releases};
}

// What an audio thread allocates and frees while it plays `midi` round and round, from the start
// until `meanwhile` (on this thread) has returned, and to the end of the round.
template <typename Fn>
Counts countsWhilePlaying(RealProcessor& p, juce::AudioBuffer<float>& buffer, std::vector<juce::MidiBuffer>& midi,
                          Fn&& meanwhile)
{
    std::atomic<bool> done{false};
    Counts counted;
    std::thread audio(
        [&]
        {
            counted = countsDuring(
                [&]
                {
                    for (std::size_t b = 0; !done.load() || b % midi.size() != 0; ++b)
                        p.processBlock(buffer, midi[b % midi.size()]);
                });
        });
    meanwhile();
    done = true;
    audio.join();
    return counted;
}

} // namespace

TEST(Allocation, TheCounterSeesEveryAllocatorEntry)
{
    const std::pair<const char*, void (*)()> entries[] = {
        {"malloc",
         []
         {
             sink = std::malloc(100);
             std::free(sink);
         }},
        {"calloc",
         []
         {
             sink = std::calloc(10, 10);
             std::free(sink);
         }},
        {"realloc",
         []
         {
             sink = std::realloc(nullptr, 100);
             std::free(sink);
         }},
        {"memalign",
         []
         {
             sink = memalign(64, 100);
             std::free(sink);
         }},
        {"posix_memalign",
         []
         {
             void* q = nullptr;
             (void)posix_memalign(&q, 64, 100);
             sink = q;
             std::free(q);
         }},
        {"aligned_alloc",
         []
         {
             sink = aligned_alloc(64, 128);
             std::free(sink);
         }},
        {"valloc",
         []
         {
             sink = valloc(100);
             std::free(sink);
         }},
        {"operator new",
         []
         {
             sink = new char[100];
             delete[] static_cast<char*>(sink);
         }},
        {"std::string",
         []
         {
             std::string s(100, 'x');
             sink = s.data();
         }},
    };
    for (const auto& [name, call] : entries)
    {
        EXPECT_EQ(allocationsDuring(call), 1) << name;
        EXPECT_EQ(releasesDuring(call), 1) << name;
    }

    // Another thread's allocations are its own.
    std::thread other(
        []
        {
            sink = std::malloc(100);
            std::free(sink);
        });
    EXPECT_EQ(allocationsDuring([&] { other.join(); }), 0);
}

TEST(Allocation, ProcessBlockAllocatesNothingAfterPreparing)
{
    const Case cases[] = {
        {"silence", 2, 256, {256}, false},
        {"every stroke and controller", 2, 256, {256}, true},
        {"mono bus", 1, 256, {256}, true},
        {"no output channel", 0, 256, {256}, true},
        {"small blocks", 2, 32, {32}, true},
        {"odd blocks", 2, 512, {1, 7, 33, 100, 255, 257, 511, 0, 3}, true},
        {"blocks longer than announced", 2, 64, {1000, 64, 4097, 13, 9000}, true},
        {"mono, longer than announced", 1, 128, {5000, 128, 3000}, true},
        {"announced block of 1", 2, 1, {1, 2, 700}, true},
    };
    for (const auto& c : cases)
    {
        const auto [allocated, freed] = playCase(c);
        EXPECT_EQ(allocated, 0) << c.what;
        EXPECT_EQ(freed, 0) << c.what;
    }
}

TEST(Allocation, RoomChangesWhilePlayingAllocateNothingOnTheAudioThread)
{
    RealProcessor p;
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    std::vector<juce::MidiBuffer> midi;
    for (int b = 0; b < 400; ++b) midi.push_back(blockMidi(b, 256));

    // The audio thread plays until the page has changed the room six times, then through the
    // last crossfade. The page's room-size control on the message thread: each hall is built here
    // and handed over.
    const Counts counted = countsWhilePlaying(p, buffer, midi,
                                              [&]
                                              {
                                                  for (int i = 0; i < 6; ++i)
                                                  {
                                                      p.roomSize = 0.4 + i * 0.2;
                                                      p.buildRoom(p.sr);
                                                      juce::Thread::sleep(30);
                                                  }
                                              });
    EXPECT_EQ(counted.allocations, 0);
    EXPECT_EQ(counted.releases, 0);
    EXPECT_EQ(p.room.length(), korvend::StoneHall::lengthFor(1.4, 48000)); // the last one plays
    EXPECT_GT(p.engine->view().strikes(), 100);
}

TEST(Allocation, NewDrumsAndStatesWhilePlayingAllocateAndFreeNothingOnTheAudioThread)
{
    // Each drum is built on the message thread; the one it replaces fades out on the audio thread
    // and goes back to be freed by the next message.
    RealProcessor p;
    p.prepareToPlay(48000.0, 128);
    drainPool(p);
    juce::AudioBuffer<float> buffer(2, 128);
    std::vector<juce::MidiBuffer> midi;
    for (int b = 0; b < 400; ++b) midi.push_back(blockMidi(b, 128));

    const char* bodies[] = {"great", "war", "frame"};
    const Counts counted = countsWhilePlaying(
        p, buffer, midi,
        [&]
        {
            for (int i = 0; i < 60; ++i)
            {
                auto* cfg = new juce::DynamicObject();
                cfg->setProperty("body", bodies[i % 3]);
                cfg->setProperty("size", 20 + i);
                p.changeDrum(juce::var(cfg));
                p.setSoundParameter("tension", (i % 7) - 3.0);
                p.playStroke(i % 2 ? "roll" : "flam", 0.7, 0.3);
                if (i % 4 == 3)
                {
                    const std::string blob = std::string("HV1\0", 4) +
                                             R"({"cfg":{"body":"war","size":40},"params":{"damp":0.2}})" +
                                             std::string("\0\1", 2);
                    p.setStateInformation(blob.data(), static_cast<int>(blob.size()));
                }
                juce::Thread::sleep(5);
            }
        });
    EXPECT_EQ(counted.allocations, 0);
    EXPECT_EQ(counted.releases, 0);
    hv::DisplayState picture;
    p.readDisplay(picture, -1);
    EXPECT_GT(picture.hits, 50); // strokes counted across all the drums played
    drainPool(p);
}

TEST(Allocation, HostAutomationOfEveryParameterAllocatesNothingOnTheAudioThread)
{
    // The host sets its parameters on the audio thread (as a VST3 host does inside process), every
    // one every block, gliding all the while; the message thread's look at them builds drums and
    // halls and patches the session, off the audio thread.
    RealProcessor p;
    p.prepareToPlay(48000.0, 128);
    drainPool(p);
    juce::AudioBuffer<float> buffer(2, 128);
    std::vector<juce::MidiBuffer> midi;
    for (int b = 0; b < 400; ++b) midi.push_back(blockMidi(b, 128));
    std::vector<hv::HostParameter*> continuous;
    for (auto* q : p.hostParameters())
        if (q->target() == hv::HostParameter::Target::sound || q->target() == hv::HostParameter::Target::room)
            continuous.push_back(q);
    long block = 0;
    const auto automate = [&]
    {
        for (std::size_t i = 0; i < continuous.size(); ++i)
            continuous[i]->setValue(static_cast<float>(0.5 + 0.5 * std::sin(0.05 * static_cast<double>(block) + static_cast<double>(i))));
        ++block;
    };
    long allocated = 0;
    for (int b = 0; b < 400; ++b)
    {
        allocated += allocationsDuring(
            [&]
            {
                automate();
                p.processBlock(buffer, midi[static_cast<std::size_t>(b)]);
            });
        if (b % 50 == 0)
        {
            p.hostParameter("body")->setValue(static_cast<float>((b / 50) % 3) / 2.0f);
            p.serviceHost();
        }
    }
    EXPECT_EQ(allocated, 0);
    hv::DisplayState picture;
    p.readDisplay(picture, -1);
    EXPECT_GT(picture.hits, 100); // strokes counted across the drums the host's choices built
    EXPECT_EQ(p.cfg.getProperty("body", {}).toString(), "war"); // the last choice (row 1) plays
}
