// The audio thread must never wait on the allocator. This binary replaces operator new with a
// counting one and plays a busy pattern through the real processor.

#include "Fakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

void* operator new(std::size_t n)
{
    if (counting) ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

// One second of playing at 48 kHz in 256-sample blocks: every stroke kind, rolls and chokes held
// and released, pitch wheel and pressure sweeps, the pedal, all-notes-off.
juce::MidiBuffer blockMidi(int block)
{
    juce::MidiBuffer m;
    const int note = 36 + block % 12;
    const juce::uint8 on[] = {0x90, static_cast<juce::uint8>(note),
                              static_cast<juce::uint8>(40 + block % 80)};
    const juce::uint8 off[] = {0x80, static_cast<juce::uint8>(note), 0};
    const juce::uint8 bend[] = {0xE0, static_cast<juce::uint8>(block % 128),
                                static_cast<juce::uint8>((block * 5) % 128)};
    const juce::uint8 press[] = {0xD0, static_cast<juce::uint8>((block * 3) % 128)};
    const juce::uint8 pedal[] = {0xB0, 64, static_cast<juce::uint8>(block % 3 == 0 ? 127 : 0)};
    const juce::uint8 allOff[] = {0xB0, 123, 0};
    m.addEvent(on, 3, block % 256);
    m.addEvent(bend, 3, 17);
    m.addEvent(press, 2, 100);
    if (block % 4 == 3) m.addEvent(off, 3, 200);
    if (block % 5 == 0) m.addEvent(pedal, 3, 50);
    if (block % 37 == 36) m.addEvent(allOff, 3, 255);
    return m;
}

} // namespace

TEST(Allocation, ProcessBlockAllocatesNothingInNormalUse)
{
    for (int channels : {2, 1})
    {
        RealProcessor p;
        p.prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(channels, 256);
        std::vector<juce::MidiBuffer> midi;
        for (int b = 0; b < 188; ++b) midi.push_back(blockMidi(b));

        // Let the room load and the convolution cross over to it first.
        juce::MidiBuffer none;
        for (int i = 0; i < 2000 && p.conv.getCurrentIRSize() != static_cast<int>(48000 * 2.6); ++i)
        {
            p.processBlock(buffer, none);
            juce::Thread::sleep(1);
        }
        ASSERT_EQ(p.conv.getCurrentIRSize(), static_cast<int>(48000 * 2.6));
        for (int b = 0; b < 50; ++b) p.processBlock(buffer, none);

        // The counter itself works.
        counting = true;
        allocations = 0;
        std::string probe(100, 'x');
        counting = false;
        ASSERT_EQ(allocations, 1);

        counting = true;
        allocations = 0;
        for (auto& m : midi) p.processBlock(buffer, m);
        counting = false;
        EXPECT_EQ(allocations, 0) << channels << " channel(s)";
        EXPECT_GT(p.engine->hits, 100);
    }
}
