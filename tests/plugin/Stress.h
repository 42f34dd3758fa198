#pragma once
// The processor's threads at full tilt: an audio thread renders 32-sample blocks (with notes,
// rolls, chokes, the modulation wheel and the host's automation) as fast as it can, while this thread, as a page and a
// host would, changes the drum, sends page messages and loads states, 10 000 of each, reads the
// editor's picture after every one, and changes the room now and then; every drum change and
// state load starts a calibration on the pool. Shared by the data-race check (under
// ThreadSanitizer) and the check that the audio thread never waits.

#include "Fakes.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct StressRun
{
    long blocks = 0;
    bool outputBad = false;       // a sample not finite or beyond the limiter's ceiling
    double longestBlockMicros = 0; // printed, never judged: the machine is shared
    int refused = 0;
    std::string lastBody;          // the drum the last state load asked for
};

// `audio(play)` runs on the audio thread and calls play() once a block: the waits check counts
// what happens inside it.
inline StressRun stressProcessor(RealProcessor& p, int rounds,
                                 const std::function<void(const std::function<void()>&)>& audio)
{
    constexpr int BLOCK = 32;
    p.roomSize = 0.4; // the shortest hall: its builds are the only slow message-thread work here
    p.prepareToPlay(48000.0, BLOCK);

    // Every block's MIDI made up front: the audio thread does nothing but play.
    std::vector<juce::MidiBuffer> midi(256);
    for (int b = 0; b < 256; ++b)
    {
        const auto note = static_cast<juce::uint8>(36 + b % 12);
        const juce::uint8 on[] = {0x90, note, static_cast<juce::uint8>(40 + b % 80)};
        const juce::uint8 off[] = {0x80, note, 0};
        const juce::uint8 wheel[] = {0xB0, 1, static_cast<juce::uint8>(b % 128)};
        const juce::uint8 bend[] = {0xE0, 0, static_cast<juce::uint8>(b % 128)};
        if (b % 8 == 0) midi[static_cast<std::size_t>(b)].addEvent(on, 3, b % BLOCK);
        if (b % 8 == 4) midi[static_cast<std::size_t>(b)].addEvent(off, 3, 3);
        if (b % 3 == 0) midi[static_cast<std::size_t>(b)].addEvent(wheel, 3, 7);
        if (b % 5 == 0) midi[static_cast<std::size_t>(b)].addEvent(bend, 3, 11);
        midi[static_cast<std::size_t>(b)].ensureSize(1024);
    }

    StressRun run;
    std::atomic<bool> stop{false}, automating{true};
    std::atomic<long> blocksPlayed{0};
    std::thread audioThread(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, BLOCK);
            juce::MidiBuffer playing;
            playing.ensureSize(1024);
            long b = 0;
            double longest = 0;
            bool bad = false;
            // The host's automation, set on the audio thread as a VST3 host does inside process:
            // one parameter a block, swept over its range, the drum's materials and size too.
            const auto& automated = p.hostParameters();
            const std::function<void()> play = [&]
            {
                if (automating.load())
                {
                    hv::HostParameter& q = *automated[static_cast<std::size_t>(b) % automated.size()];
                    q.setValue(static_cast<float>(0.5 + 0.5 * std::sin(0.001 * static_cast<double>(b))));
                }
                playing.clear();
                playing.addEvents(midi[static_cast<std::size_t>(b % 256)], 0, BLOCK, 0);
                const auto t0 = std::chrono::steady_clock::now();
                p.processBlock(buffer, playing);
                longest = std::max(longest,
                                   std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            };
            while (!stop.load())
            {
                audio(play);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < BLOCK; ++i)
                    {
                        const float x = buffer.getSample(ch, i);
                        bad = bad || !std::isfinite(x) || std::abs(x) > p.limiter.ceiling;
                    }
                ++b;
                blocksPlayed.store(b);
            }
            run.blocks = b;
            run.longestBlockMicros = longest;
            run.outputBad = bad;
        });

    const char* bodies[] = {"great", "war", "frame", "unknown"}; // an unknown one plays the first row
    const char* skins[] = {"cowhide", "goat", "hair"};
    const char* strokes[] = {"hit", "flam", "roll", "rim", "choke", "dead"};
    const char* params[] = {"tension", "damp", "pos", "crack", "snare", "glide"};
    hv::DisplayState picture;
    for (int r = 0; r < rounds; ++r)
    {
        // A page message: a parameter, a stroke or a release.
        switch (r % 3)
        {
        case 0: p.setSoundParameter(params[r % 6], 0.1 * (r % 9)); break;
        case 1: p.playStroke(strokes[r % 6], 0.3 + 0.1 * (r % 7), (r % 10) * 0.09); break;
        default: p.endStroke(strokes[(r / 3) % 6]); break;
        }

        // A drum change from the page.
        auto* cfg = new juce::DynamicObject();
        cfg->setProperty("body", bodies[r % 4]);
        cfg->setProperty("skin", skins[r % 3]);
        cfg->setProperty("size", 20 + r % 40);
        p.changeDrum(juce::var(cfg));

        // A state load from the host.
        run.lastBody = bodies[(r + 1) % 4];
        const std::string snapshot = R"({"cfg":{"body":")" + run.lastBody + R"(","size":)" +
                                     std::to_string(24 + r % 30) + R"(},"params":{"damp":)" +
                                     std::to_string(0.05 * (r % 10)) + R"(,"room":0.3}})";
        const std::string blob = std::string("HV1\0", 4) + snapshot + std::string("\0\1", 2);
        p.setStateInformation(blob.data(), static_cast<int>(blob.size()));

        // What the editor's tick reads, and the host's parameters looked at; the page moving a
        // slider (the host's parameter follows) and now and then a program chosen.
        p.serviceHost();
        p.takeHostMoves([](const hv::HostParameter&) {});
        p.pageMoved(params[r % 6], 0.1 * (r % 9));
        if (r % 500 == 250) p.setCurrentProgram((r / 500) % p.getNumPrograms());
        p.readDisplay(picture, picture.version);
        p.mirror.take([](const char*, double) {});
        p.takePeak();
        if (r % 2500 == 1250) p.setRoomLength(0.4 + 0.1 * (r / 2500));
        if (r % 100 == 0)
        {
            juce::MemoryBlock state;
            p.getStateInformation(state);
        }
    }
    // The host's automation moves the drum's materials too, so a body it set after the last state
    // load would rightly be the drum that plays. It stops here (two whole blocks played without
    // it), what it moved is taken in, and one more state load is then the last word.
    automating = false;
    const long seen = blocksPlayed.load();
    while (blocksPlayed.load() < seen + 2) std::this_thread::yield();
    p.serviceHost();
    {
        const std::string snapshot = R"({"cfg":{"body":")" + run.lastBody + R"(","size":30},"params":{"damp":0.2,"room":0.3}})";
        const std::string blob = std::string("HV1\0", 4) + snapshot + std::string("\0\1", 2);
        p.setStateInformation(blob.data(), static_cast<int>(blob.size()));
        p.serviceHost();
    }
    // Let the audio thread play what is still queued before it stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    audioThread.join();
    run.refused = p.refusedCommands();
    return run;
}
