// The processor's threads at once: the audio thread plays, a page-like message thread changes the
// drum, its parameters and the room and saves and loads the state, and calibrations run on the
// pool. Built under ThreadSanitizer this is the data-race check; in a plain build it still checks
// that the output stays finite and under the ceiling throughout.

#include "Fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Threads, AudioMessagesAndCalibrationsTogether)
{
    RealProcessor p;
    p.prepareToPlay(48000.0, 128);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> bad{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 128);
            int b = 0;
            while (!stop.load())
            {
                juce::MidiBuffer midi;
                const juce::uint8 on[] = {0x90, static_cast<juce::uint8>(36 + b % 24), 100};
                const juce::uint8 mod[] = {0xB0, 1, static_cast<juce::uint8>(b % 128)};
                midi.addEvent(on, 3, b % 128);
                midi.addEvent(mod, 3, 5);
                p.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 128; ++i)
                    {
                        const float x = buffer.getSample(ch, i);
                        if (!std::isfinite(x) || std::abs(x) > 0.8912509f) bad = true;
                    }
                ++b;
                blocks = b;
            }
        });

    const char* bodies[] = {"great", "war", "frame"};
    const char* kinds[] = {"hit", "flam", "roll", "rim", "choke"};
    for (int i = 0; i < 60; ++i)
    {
        {
            const juce::SpinLock::ScopedLockType hold(p.lock);
            korvend::Config c;
            c.body = bodies[i % 3];
            c.size = 20 + i;
            p.engine->configure(c);
            p.engine->setParam("tension", (i % 7) - 3.0);
            p.engine->setParam("damp", (i % 5) * 0.2);
            p.engine->trigger(kinds[i % 5], 0.7, (i % 10) * 0.09);
            if (i % 5 == 4) p.engine->release("choke");
            p.syncs.clear(); // what the editor's tick does after sending them
        }
        if (i % 3 == 0)
        {
            p.cfg = juce::JSON::parse("{\"body\":\"" + juce::String(bodies[i % 3]) +
                                      "\",\"size\":" + juce::String(20 + i) + "}");
            p.startCalibration();
        }
        p.wet = static_cast<float>((i % 10) * 0.1);
        if (i % 10 == 5)
        {
            p.roomSize = 0.4 + (i % 4) * 0.3;
            p.buildRoom(p.sr);
        }
        p.peak.exchange(0.0f);
        if (i % 15 == 7)
        {
            juce::MemoryBlock state;
            p.getStateInformation(state);
            p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        }
        juce::Thread::sleep(5);
    }

    while (blocks.load() < 200) juce::Thread::sleep(1);
    stop = true;
    audio.join();
    ASSERT_TRUE(drainPool(p, 300000));
    EXPECT_FALSE(bad.load());
    EXPECT_GE(p.engine->view().params().calib, korvend::CALIBRATION_MIN_GAIN);
    EXPECT_LE(p.engine->view().params().calib, korvend::CALIBRATION_MAX_GAIN);
}
