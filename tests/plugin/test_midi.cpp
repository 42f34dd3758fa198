// The MIDI map: which note plays which stroke, how held strokes end, what the controllers move,
// and the bound on changes waiting to be mirrored to the page.

#include "Fakes.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

// The engine in `play` is a local, so its calls are copied out here, and names are kept as strings
// rather than as the pointers the mirror callback receives.
struct Played
{
    std::vector<FakeEngine::Call> calls;
    std::vector<std::pair<std::string, double>> mirrored;
};

// Sends the messages through the glue and records what reached the engine and the mirror.
Played play(KorvendGlue& glue, std::initializer_list<std::vector<juce::uint8>> messages)
{
    // Each call gets a new engine but the caller's glue, so notes held in one call carry into the
    // next while the recorded calls start empty.
    FakeEngine engine(48000.0);
    Played out;
    for (const auto& bytes : messages)
    {
        const juce::MidiMessage m(bytes.data(), static_cast<int>(bytes.size()));
        glue.midi(engine, m, [&out](const char* name, double v) { out.mirrored.push_back({name, v}); });
    }
    out.calls = engine.calls;
    return out;
}

} // namespace

// The first twelve cases cover one whole octave. The others check that only the note modulo 12
// counts: 68 % 12 = 8 is a roll, 127 % 12 = 7 a rim and 117 % 12 = 9 a dead stroke.
TEST(Midi, EveryPitchClassPlaysItsStrokeInEveryOctaveAndChannel)
{
    struct Case
    {
        int note;
        const char* kind;
    };
    const Case cases[] = {
        {0, "hit"},  {1, "roll"},  {2, "centre"}, {3, "choke"}, {4, "off"},     {5, "edge"},
        {6, "flam"}, {7, "rim"},   {8, "roll"},   {9, "dead"},  {10, "choke"},  {11, "flam"},
        {60, "hit"}, {61, "roll"}, {68, "roll"},  {127, "rim"}, {38, "centre"}, {117, "dead"},
    };
    for (const auto& c : cases)
        for (juce::uint8 channel : {0, 9, 15})
        {
            // With a glue of its own, no case can see a note that an earlier one left held.
            KorvendGlue glue;
            const auto p = play(
                glue, {{static_cast<juce::uint8>(0x90 | channel), static_cast<juce::uint8>(c.note), 127}});
            // Stops the test here on a wrong count, because the next lines read `calls[0]`.
            ASSERT_EQ(p.calls.size(), 1u);
            EXPECT_EQ(p.calls[0].what, "trigger");
            EXPECT_EQ(p.calls[0].name, c.kind) << c.note;
            EXPECT_EQ(p.calls[0].value, 1.0);
            const bool held = std::string(c.kind) == "roll" || std::string(c.kind) == "choke";
            // The index is the full note number, not the pitch class, so the same stroke in two
            // octaves is held separately. An empty string means the note is not held.
            EXPECT_EQ(glue.heldNotes[static_cast<std::size_t>(c.note)], held ? c.kind : "");
        }
}

TEST(Midi, VelocityIsAFractionOf127)
{
    KorvendGlue glue;
    // The second note-on comes on another channel with the lowest velocity that still plays, since
    // 0 counts as a note-off. It must give 1/127, about 0.0079, with no floor or curve applied.
    const auto p = play(glue, {{0x90, 36, 64}, {0x99, 36, 1}});
    EXPECT_DOUBLE_EQ(p.calls[0].value, 64 / 127.0);
    EXPECT_DOUBLE_EQ(p.calls[1].value, 1 / 127.0);
}

TEST(Midi, HeldStrokesEndWithTheirNote)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<juce::uint8>> messages;
        std::vector<std::string> expected;
    };
    // A note-off releases only what `heldNotes` has for that note, so one for 61 with nothing held
    // is silent. The channel is not part of the key: 0x8F ends a choke begun by 0x90. Releases are
    // not merged either: in the pedal case, the pedal falling to 63 sends one release and the key
    // coming up sends another.
    const Case cases[] = {
        {"note-off ends a roll", {{0x90, 61, 90}, {0x80, 61, 0}}, {"trigger roll", "release roll"}},
        {"velocity 0 is a note-off", {{0x90, 61, 90}, {0x90, 61, 0}}, {"trigger roll", "release roll"}},
        {"choke note", {{0x90, 63, 90}, {0x8F, 63, 64}}, {"trigger choke", "release choke"}},
        {"non-held note-off does nothing", {{0x90, 60, 90}, {0x80, 60, 0}, {0x80, 61, 0}}, {"trigger hit"}},
        {"second note-off does nothing",
         {{0x90, 61, 90}, {0x80, 61, 0}, {0x80, 61, 0}},
         {"trigger roll", "release roll"}},
        {"two roll notes: each note-off releases",
         {{0x90, 61, 90}, {0x90, 68, 90}, {0x80, 61, 0}, {0x80, 68, 0}},
         {"trigger roll", "trigger roll", "release roll", "release roll"}},
        {"pedal lifts a choke the key still holds",
         {{0x90, 63, 90}, {0xB0, 64, 127}, {0xB0, 64, 63}, {0x80, 63, 0}},
         {"trigger choke", "trigger choke", "release choke", "release choke"}},
    };
    for (const auto& c : cases)
    {
        KorvendGlue glue;
        FakeEngine engine(48000.0);
        for (const auto& bytes : c.messages)
            glue.midi(engine, juce::MidiMessage(bytes.data(), static_cast<int>(bytes.size())),
                      [](const char*, double) {});
        // Only the kind and name of each call are compared, in order; the values have tests of
        // their own.
        std::vector<std::string> got;
        for (const auto& call : engine.calls) got.push_back(call.what + " " + call.name);
        EXPECT_EQ(got, c.expected) << c.what;
        // A name left behind would let a later stray note-off release a stroke that had already
        // ended.
        for (const auto& h : glue.heldNotes) EXPECT_EQ(h, "") << c.what;
    }
}

TEST(Midi, ControllersMoveTheirParameters)
{
    struct Case
    {
        std::vector<juce::uint8> bytes;
        std::vector<std::string> calls;
        double value; // of the first call
    };
    // The wheel's two bytes form low + 128 * high, centred on 8192: {0, 64} is 8192 and gives 0,
    // while {127, 127} is 16383 and gives 2 * 8191 / 8192, just short of 2. Pressure tops out at
    // 0.8 and the strike position at 0.95. The pedal counts as down from 64 upwards. Controllers
    // 120 and 123 release roll and choke even though nothing was played.
    const Case cases[] = {
        {{0xE0, 0, 0}, {"setParam bend"}, -2.0},
        {{0xE3, 0, 64}, {"setParam bend"}, 0.0},
        {{0xEF, 127, 127}, {"setParam bend"}, 2.0 * 8191 / 8192},
        {{0xD0, 127}, {"setParam press"}, 0.8},
        {{0xD9, 0}, {"setParam press"}, 0.0},
        {{0xB0, 1, 127}, {"setParam pos"}, 0.95},
        {{0xB0, 64, 64}, {"trigger choke"}, 1.0},
        {{0xB0, 64, 63}, {"release choke"}, 0.0},
        {{0xB0, 120, 0}, {"release roll", "release choke"}, 0.0},
        {{0xB5, 123, 0}, {"release roll", "release choke"}, 0.0},
        {{0xB0, 121, 0}, {}, 0.0},
        {{0xB0, 7, 100}, {}, 0.0},
        {{0xA0, 61, 100}, {}, 0.0}, // polyphonic pressure
        {{0xC0, 5}, {}, 0.0},       // program change
        {{0xF8}, {}, 0.0},          // clock
    };
    for (const auto& c : cases)
    {
        KorvendGlue glue;
        FakeEngine engine(48000.0);
        std::vector<std::pair<std::string, double>> mirrored;
        glue.midi(engine, juce::MidiMessage(c.bytes.data(), static_cast<int>(c.bytes.size())),
                  [&](const char* n, double v) {
                      mirrored.push_back({n, v});
                  });
        std::vector<std::string> got;
        for (const auto& call : engine.calls) got.push_back(call.what + " " + call.name);
        EXPECT_EQ(got, c.calls) << std::hex << int(c.bytes[0]);
        // Messages that reach nothing leave no first call to read, and the value in their row is
        // then unused.
        if (!engine.calls.empty()) EXPECT_DOUBLE_EQ(engine.calls[0].value, c.value);
        // Only the strike position has a control on the page.
        if (c.bytes[0] == 0xB0 && c.bytes[1] == 1)
            EXPECT_EQ(mirrored, (std::vector<std::pair<std::string, double>>{{"pos", 0.95}}));
        else
            EXPECT_TRUE(mirrored.empty());
    }
}

// Nothing takes from the mirror until all three blocks are done, so 210 changes to one name have
// to collapse into a single record.
TEST(Midi, MirrorKeepsOnePendingRecordPerNameWithTheNewestValue)
{
    // 65 and more wheel moves with no editor to take them, over several blocks: the page and the
    // stored snapshot must get where the wheel is now.
    FakeProcessor p;
    p.prepareToPlay(48000, 512);
    drainPool(p);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int block = 0; block < 3; ++block)
    {
        // A new buffer for each block keeps the previous block's events from being played again.
        juce::MidiBuffer midi;
        for (int i = 0; i < 70; ++i)
        {
            // The values wrap at 128, so the last one, 81, is smaller than the 127 sent earlier in
            // the same block. A mirror that kept the largest or the first value would fail.
            const juce::uint8 cc[] = {0xB0, 1, static_cast<juce::uint8>((block * 70 + i) % 128)};
            midi.addEvent(cc, 3, i);
        }
        p.processBlock(buffer, midi);
    }
    std::vector<std::pair<std::string, double>> taken;
    p.mirror.take([&taken](const char* name, double value) { taken.push_back({name, value}); });
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].first, "pos");
    EXPECT_DOUBLE_EQ(taken[0].second, 81 / 127.0 * 0.95); // (2 * 70 + 69) % 128
    // The page and the engine must agree on the final value, so it is also compared with the last
    // call the engine received.
    EXPECT_DOUBLE_EQ(taken[0].second, p.engine->calls.back().value);
    EXPECT_FALSE(p.mirror.pending());
}

TEST(Midi, TheMirrorHoldsWhatItMirrorsAndNothingElse)
{
    // Each mirrored control keeps its newest value until taken; a name it does not mirror is not
    // recorded at all; a take reports in the order of the names and only what moved since.
    hv::Sync<2> sync({"pos", "damp"});
    EXPECT_FALSE(sync.pending());
    // "pos" is recorded both before and after "damp". Reporting by latest change would put "damp"
    // first, so the expected order can only come from the constructor's list.
    sync.record("pos", 0.1);
    sync.record("other", 9.0);
    sync.record("damp", 0.5);
    sync.record("pos", 0.3);
    std::vector<std::pair<std::string, double>> taken;
    const auto take = [&]
    {
        // Without this, a take that reports nothing would still return the pairs of the one
        // before.
        taken.clear();
        sync.take([&taken](const char* name, double value) { taken.push_back({name, value}); });
        return taken;
    };
    EXPECT_TRUE(sync.pending());
    EXPECT_EQ(take(), (std::vector<std::pair<std::string, double>>{{"pos", 0.3}, {"damp", 0.5}}));
    EXPECT_FALSE(sync.pending());
    EXPECT_TRUE(take().empty());
    sync.record("damp", 0.7);
    EXPECT_EQ(take(), (std::vector<std::pair<std::string, double>>{{"damp", 0.7}}));
}

TEST(Midi, RebuildForgetsHeldNotesWithoutReleasing)
{
    FakeProcessor p;
    // Notes 61 and 63 are a roll and a choke, the two kinds that stay held, and neither gets a
    // note-off.
    juce::MidiBuffer midi = midiOf({{0, {0x90, 61, 100}}, {0, {0x90, 63, 100}}});
    juce::AudioBuffer<float> buffer(2, 64);
    p.processBlock(buffer, midi);
    // Shows that a note really was held before the rebuild; otherwise the empty table checked
    // below would prove nothing.
    EXPECT_EQ(p.glue.real.heldNotes[61], "roll");
    p.rebuild(44100.0);
    drainPool(p);
    for (const auto& h : p.glue.real.heldNotes) EXPECT_EQ(h, "");
    for (const auto& c : p.engine->calls) EXPECT_NE(c.what, "release");
}
