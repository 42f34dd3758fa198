// The instrument as a host sees it: its parameters (the page's controls, the drum's materials and
// size), how host automation, the page and saved states meet in them, and the factory drums as
// programs.

#include "Fakes.h"
#include "HostEar.h"

#include <PageTables.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{

using Target = hv::HostParameter::Target;

hv::HostParameter& param(RealProcessor& p, const std::string& id)
{
    hv::HostParameter* q = p.hostParameter(id);
    if (q == nullptr) ADD_FAILURE() << "no host parameter " << id;
    static hv::HostParameter* none = nullptr;
    return q != nullptr ? *q : *none;
}

// What a wrapper does when the host moves a parameter: the normalised value, set.
void hostSets(hv::HostParameter& q, double plain)
{
    q.setValue(q.normalisedOf(plain));
}

std::string blob(const std::string& snapshot)
{
    return std::string("HV1\0", 4) + snapshot + std::string("\0\1", 2);
}

void loadState(RealProcessor& p, const std::string& snapshot)
{
    const std::string b = blob(snapshot);
    p.setStateInformation(b.data(), static_cast<int>(b.size()));
}

juce::var savedSnapshot(RealProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation(m);
    hv::SessionState s;
    EXPECT_TRUE(s.read(m.getData(), static_cast<int>(m.getSize())));
    hv::json::Report ignored;
    return s.parse(ignored);
}

double engineParam(RealProcessor& p, const char* name)
{
    const korvend::Params params = p.engine->view().params();
    return *params.find(name);
}

} // namespace

TEST(HostParameters, AreThePageControlsAndTheDrumWithTheirRangesAndUnits)
{
    RealProcessor p;
    struct Row
    {
        const char* id;
        double lo, hi;
        const char* unit;
        double initial; // a fresh instance's sound
    };
    const Row rows[] = {
        {"headLevel", 0, 2, "dB", 0.9}, {"boomLevel", 0, 2, "dB", 0.9},  {"shellLevel", 0, 2, "dB", 0.6},
        {"snareLevel", 0, 2, "dB", 0.7}, {"room", 0, 1, "%", 0.25},      {"roomSize", 0.4, 5, "s", 2.6},
        {"master", 0, 2, "%", 1.0},     {"pos", 0, 0.95, "%", 0.15},    {"tension", -12, 12, "st", 0.0},
        {"damp", 0, 1, "%", 0.15},      {"size", 12, 72, "in", 36},     {"snare", 0, 1, "%", 0.0},
        {"crack", 0, 1, "%", 0.6},      {"rollRate", 4, 30, "/s", 14},  {"flamMs", 8, 70, "ms", 28},
        {"scatter", 0, 1, "%", 0.5},    {"body", 0, 1, "", 0},          {"skin", 0, 1, "", 0},          {"beater", 0, 1, "", 1}, // rows, 0 to 1
    };
    ASSERT_EQ(p.hostParameters().size(), std::size(rows));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(rows); ++i)
    {
        const Row& r = rows[i];
        hv::HostParameter& q = *p.hostParameters()[i];
        ids.insert(q.getParameterID().toStdString());
        EXPECT_EQ(q.getParameterID(), r.id) << "the page's order";
        EXPECT_FLOAT_EQ(q.getNormalisableRange().start, static_cast<float>(r.lo)) << r.id;
        EXPECT_FLOAT_EQ(q.getNormalisableRange().end, static_cast<float>(r.hi)) << r.id;
        EXPECT_EQ(q.getLabel(), r.unit) << r.id;
        EXPECT_NEAR(q.plain(), r.initial, 1e-6) << r.id;
        EXPECT_FLOAT_EQ(q.getDefaultValue(), q.getValue()) << r.id;
        EXPECT_TRUE(q.isAutomatable()) << r.id;
    }
    EXPECT_EQ(ids.size(), std::size(rows)) << "identifiers are unique";
    EXPECT_TRUE(param(p, "body").isDiscrete());
    EXPECT_EQ(param(p, "body").getNumSteps(), 3);
    EXPECT_EQ(param(p, "size").getNumSteps(), 61); // whole inches, as the page's slider
}

TEST(HostParameters, ReadAsThePageReads)
{
    RealProcessor p;
    struct Row
    {
        const char* id;
        double value;
        const char* text;
    };
    const Row rows[] = {
        {"headLevel", 0.9, "-0.9 dB"}, {"headLevel", 2.0, "+6.0 dB"},  {"headLevel", 1.0, "0.0 dB"},
        {"headLevel", 0.0, "-\xE2\x88\x9E dB"}, {"boomLevel", 0.1, "-20 dB"}, {"shellLevel", 0.3, "-10 dB"},
        {"room", 0.15, "15%"},         {"master", 2.0, "200%"},        {"damp", 0.375, "38%"},
        {"pos", 0.05, "centre"},       {"pos", 0.5, "50%"},            {"pos", 0.9, "edge"},
        {"tension", 3.0, "+3.0 st"},   {"tension", -1.5, "-1.5 st"},   {"tension", 0.0, "0.0 st"},
        {"flamMs", 28.0, "28 ms"},     {"flamMs", 27.5, "28 ms"},      {"rollRate", 14.0, "14.0 /s"},
        {"roomSize", 2.6, "2.6 s"},    {"size", 36.0, "36 in"},        {"body", 1.0, "War drum"},
        {"skin", 3.0, "Hair-on hide"}, {"beater", 4.0, "Rawhide mallet"}, {"scatter", 0.5, "50%"},
    };
    for (const Row& r : rows)
    {
        hv::HostParameter& q = param(p, r.id);
        const float normalised = q.normalisedOf(r.value);
        EXPECT_EQ(q.getText(normalised, 0), juce::String::fromUTF8(r.text)) << r.id << " at " << r.value;
        // and back: the text the host shows stands for the value it shows
        const float back = q.getValueForText(juce::String::fromUTF8(r.text));
        EXPECT_EQ(q.getText(back, 0), juce::String::fromUTF8(r.text)) << r.id;
    }
}

TEST(HostParameters, HostAutomationMovesTheEngineByTheEndOfTheBlockItArrivesIn)
{
    struct Row
    {
        const char* id;
        double value;
    };
    const Row rows[] = {{"tension", 5.0}, {"damp", 0.6}, {"headLevel", 1.7}, {"master", 0.4},
                        {"flamMs", 50.0}, {"crack", 0.8}, {"pos", 0.5},      {"snareLevel", 0.2}};
    for (const int block : {512, 64})
    {
        RealProcessor p;
        p.prepareToPlay(48000.0, block);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        for (const Row& r : rows) hostSets(param(p, r.id), r.value);
        hostSets(param(p, "room"), 0.5);
        // A block shorter than the shortest glide (5 ms) reaches the value over several.
        const int blocks = block >= 240 ? 1 : (240 + block - 1) / block;
        for (int b = 0; b < blocks; ++b)
        {
            for (const Row& r : rows)
                if (b == 0 && std::string(r.id) != "flamMs")
                    EXPECT_NE(engineParam(p, r.id), static_cast<double>(static_cast<float>(r.value)))
                        << r.id << ": not before the block";
            p.processBlock(buffer, midi);
        }
        for (const Row& r : rows)
            EXPECT_NEAR(engineParam(p, r.id), r.value, 1e-6) << r.id << " in blocks of " << block;
        EXPECT_FLOAT_EQ(p.wet.load(), 0.45f) << "0.9 of the page's room reaches the hall";
        p.releaseResources();
    }
}

TEST(HostParameters, AStateSetsThemAndTheDrumKeepsTheStatesOwnValues)
{
    RealProcessor p;
    p.prepareToPlay(48000.0, 256);
    loadState(p, R"({"cfg":{"body":"war","skin":"hair","beater":"felt","size":30},"roomSize":3.1,)"
                 R"("params":{"crack":0.37,"tension":2.5,"room":0.4}})");
    EXPECT_NEAR(param(p, "crack").plain(), 0.37, 1e-6);
    EXPECT_NEAR(param(p, "tension").plain(), 2.5, 1e-6);
    EXPECT_NEAR(param(p, "room").plain(), 0.4, 1e-6);
    EXPECT_NEAR(param(p, "roomSize").plain(), 3.1, 1e-6);
    EXPECT_EQ(param(p, "body").choiceKey(), "war");
    EXPECT_EQ(param(p, "skin").choiceKey(), "hair");
    EXPECT_EQ(param(p, "beater").choiceKey(), "felt");
    EXPECT_EQ(param(p, "size").plain(), 30.0);
    // What the state leaves out is at its default, as in the drum built for it.
    EXPECT_NEAR(param(p, "damp").plain(), 0.15, 1e-6);
    for (auto* q : p.hostParameters()) EXPECT_EQ(q->hostChanges(), 0u) << "not the host's change";

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 4; ++b) p.processBlock(buffer, midi);
    // The engine plays the state's numbers, not the parameters' single-precision copies.
    EXPECT_EQ(engineParam(p, "crack"), 0.37);
    EXPECT_EQ(engineParam(p, "tension"), 2.5);
    p.releaseResources();
}

TEST(HostParameters, WhatTheHostSetsIsSavedWithTheRestOfThePageAndPlaysAgainOnLoad)
{
    RealProcessor p;
    loadState(p, R"({"cfg":{"body":"great","size":36},"params":{"crack":0.6,"room":0.25},)"
                 R"("octave":2,"user":"[{\"name\":\"Mine\"}]","name":"Great Drum"})");
    hostSets(param(p, "tension"), 4.0);
    hostSets(param(p, "room"), 0.6);
    hostSets(param(p, "roomSize"), 1.5);
    hostSets(param(p, "body"), 2.0); // frame
    hostSets(param(p, "size"), 50.0);
    p.serviceHost();
    EXPECT_EQ(p.cfg.getProperty("body", {}).toString(), "frame") << "a new drum is built";
    EXPECT_EQ(static_cast<double>(p.cfg.getProperty("size", {})), 50.0);
    EXPECT_EQ(p.roomSize.load(), 1.5);

    const juce::var saved = savedSnapshot(p);
    EXPECT_NEAR(static_cast<double>(saved["params"]["tension"]), 4.0, 1e-6);
    EXPECT_NEAR(static_cast<double>(saved["params"]["room"]), 0.6, 1e-6);
    EXPECT_NEAR(static_cast<double>(saved["roomSize"]), 1.5, 1e-6);
    EXPECT_EQ(saved["cfg"]["body"].toString(), "frame");
    EXPECT_EQ(static_cast<double>(saved["cfg"]["size"]), 50.0);
    // The page's own parts of the snapshot stay as they were.
    EXPECT_EQ(static_cast<int>(saved["octave"]), 2);
    EXPECT_EQ(saved["user"].toString(), R"([{"name":"Mine"}])");
    EXPECT_EQ(static_cast<bool>(saved["edited"]), true) << "the sound is no longer the preset's";

    juce::MemoryBlock m;
    p.getStateInformation(m);
    RealProcessor q;
    q.setStateInformation(m.getData(), static_cast<int>(m.getSize()));
    EXPECT_NEAR(engineParam(q, "tension"), 4.0, 1e-6);
    EXPECT_EQ(q.cfg.getProperty("body", {}).toString(), "frame");
    EXPECT_NEAR(q.wet.load(), 0.54f, 1e-6);
    EXPECT_NEAR(q.roomSize.load(), 1.5, 1e-6);
    EXPECT_NEAR(param(q, "tension").plain(), 4.0, 1e-6);
}

TEST(HostParameters, ThePageMovesThemInsideItsGestureWithoutPlayingThemTwice)
{
    RealProcessor p;
    HostEar ear;
    p.addListener(&ear);
    hv::HostParameter& tension = param(p, "tension");
    const int index = tension.getParameterIndex();

    // A drag: pointer down, three moves, pointer up.
    p.pageGesture("tension", true);
    for (const double v : {1.0, 2.0, 3.5}) p.pageMoved("tension", v);
    p.pageGesture("tension", false);
    EXPECT_EQ(ear.begun, std::vector<int>{index});
    EXPECT_EQ(ear.changed, (std::vector<int>{index, index, index}));
    EXPECT_EQ(ear.ended, std::vector<int>{index});
    EXPECT_NEAR(tension.plain(), 3.5, 1e-6);
    EXPECT_EQ(tension.hostChanges(), 0u) << "the page's value is not played again as the host's";

    // A move with no pointer (the keyboard, a double click) is a gesture of its own; the page's
    // size control is the host's "size".
    ear = HostEar{};
    p.pageMoved("cfg_size", 40.0);
    const int size = param(p, "size").getParameterIndex();
    EXPECT_EQ(ear.begun, std::vector<int>{size});
    EXPECT_EQ(ear.changed, std::vector<int>{size});
    EXPECT_EQ(ear.ended, std::vector<int>{size});

    // A host that hands the value back changes nothing.
    tension.setValue(tension.getValue());
    EXPECT_EQ(tension.hostChanges(), 0u);
    p.removeListener(&ear);
}

TEST(HostParameters, MidiAndTheHostActOnThePositionLastOneWins)
{
    RealProcessor p;
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    hostSets(param(p, "pos"), 0.2);
    p.processBlock(buffer, midi);
    EXPECT_NEAR(engineParam(p, "pos"), 0.2, 1e-6);

    const juce::uint8 wheel[] = {0xB0, 1, 127};
    midi.addEvent(wheel, 3, 10);
    p.processBlock(buffer, midi);
    EXPECT_NEAR(engineParam(p, "pos"), 0.95, 1e-9) << "the wheel after the host";
    bool shown = false;
    p.mirror.take([&](const char* name, double v) { shown = shown || (std::string(name) == "pos" && v == 0.95); });
    EXPECT_TRUE(shown) << "the page shows the wheel's position";

    p.processBlock(buffer, midi); // nothing new: the wheel's value stays
    EXPECT_NEAR(engineParam(p, "pos"), 0.95, 1e-9);
    hostSets(param(p, "pos"), 0.3);
    p.processBlock(buffer, midi);
    EXPECT_NEAR(engineParam(p, "pos"), 0.3, 1e-6) << "the host after the wheel";
    p.releaseResources();
}

TEST(Programs, AreTheFactoryDrumsAndLoadAsTheirClickInThePageDoes)
{
    RealProcessor p;
    ASSERT_EQ(p.getNumPrograms(), static_cast<int>(hv::page::PRESETS.size()));
    for (int i = 0; i < p.getNumPrograms(); ++i)
        EXPECT_EQ(p.getProgramName(i), juce::String::fromUTF8(hv::page::PRESETS[static_cast<std::size_t>(i)].name));
    EXPECT_EQ(p.getProgramName(7), "Davul");

    // A session with its own Volume, room length and saved sounds, on another drum.
    loadState(p, R"({"cfg":{"body":"frame","skin":"goat","beater":"hand","size":16},"roomSize":3.5,)"
                 R"("params":{"master":0.5,"crack":0.9,"damp":0.7},"user":"[]","sel":{"user":false,"i":11}})");
    EXPECT_EQ(p.getCurrentProgram(), 11);
    HostEar ear;
    p.addListener(&ear);
    const int before = p.stateGen.load();
    p.setCurrentProgram(7); // Davul (no message thread here: taken at the next look)
    p.serviceHost();
    EXPECT_EQ(p.getCurrentProgram(), 7);
    EXPECT_EQ(p.cfg.getProperty("body", {}).toString(), "war");
    EXPECT_EQ(p.cfg.getProperty("beater", {}).toString(), "stick");
    EXPECT_EQ(static_cast<double>(p.cfg.getProperty("size", {})), 22.0);
    EXPECT_EQ(engineParam(p, "pos"), 0.3);
    EXPECT_EQ(engineParam(p, "crack"), 0.65);
    EXPECT_EQ(engineParam(p, "damp"), 0.15) << "the preset's sound from the page's defaults";
    EXPECT_EQ(engineParam(p, "master"), 0.5) << "the Volume is not part of a drum";
    EXPECT_NEAR(p.wet.load(), 0.9f * 0.25f, 1e-7);
    EXPECT_EQ(p.roomSize.load(), 3.5);
    EXPECT_NEAR(param(p, "pos").plain(), 0.3, 1e-6);
    EXPECT_EQ(param(p, "body").choiceKey(), "war");
    EXPECT_GT(p.stateGen.load(), before) << "an open page reloads and shows it";
    EXPECT_GE(ear.stateChanged, 1) << "the project is marked as modified";

    const juce::var saved = savedSnapshot(p);
    EXPECT_EQ(saved["name"].toString(), "Davul");
    EXPECT_EQ(static_cast<int>(saved["sel"]["i"]), 7);
    EXPECT_FALSE(static_cast<bool>(saved["sel"]["user"]));
    EXPECT_FALSE(static_cast<bool>(saved["edited"]));
    EXPECT_EQ(saved["user"].toString(), "[]");

    // The program playing is not loaded again: a host that sets it after restoring a session
    // leaves the session's edited sound alone.
    loadState(p, R"({"cfg":{"body":"war","size":22},"params":{"crack":0.1},"sel":{"user":false,"i":7},"edited":true})");
    p.setCurrentProgram(7);
    p.serviceHost();
    EXPECT_EQ(engineParam(p, "crack"), 0.1);
    p.removeListener(&ear);
}

TEST(Programs, AStateSavedBeforeHostParametersLoadsAsItDid)
{
    // The default sound's blob as a session of the last release holds it (no "sel"): the drum,
    // the program and the parameters all follow from it, and nothing is reported to the host.
    RealProcessor p;
    HostEar ear;
    p.addListener(&ear);
    loadState(p, R"({"cfg":{"body":"great","skin":"cowhide","surface":"oak","beater":"stick","size":36},)"
                 R"("params":{"crack":0.6,"room":0.25}})");
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(ear.stateChanged, 0);
    EXPECT_TRUE(ear.changed.empty());
    juce::MemoryBlock m;
    p.getStateInformation(m);
    const std::string expected = blob(R"({"cfg":{"body":"great","skin":"cowhide","surface":"oak","beater":"stick","size":36},)"
                                      R"("params":{"crack":0.6,"room":0.25}})");
    EXPECT_EQ(std::string(static_cast<const char*>(m.getData()), m.getSize()), expected)
        << "saved again byte for byte";
    p.removeListener(&ear);
}

namespace
{

// A struck drum left to ring, then `id` swept from `from` to `to` over 50 ms in blocks of 256 at
// 48 kHz, by the host (its value at each block) or, for comparison, by the page's messages (a
// jump at each block). Returns how rough the sound is, as the energy of its second difference
// against its own energy, over the 50 ms before the sweep and over the sweep.
struct Roughness
{
    double before = 0.0, during = 0.0;
};

Roughness sweep(const char* id, double from, double to, bool byHost)
{
    constexpr int BLOCK = 256;
    constexpr double RATE = 48000.0;
    RealProcessor p;
    loadState(p, R"({"cfg":{"body":"great","skin":"cowhide","beater":"felt","size":40},"params":{"room":0}})");
    p.prepareToPlay(RATE, BLOCK);
    EXPECT_TRUE(drainPool(p)); // the drum's calibration lands before the first block, not during the render
    const auto set = [&](double v)
    {
        if (byHost)
            hostSets(param(p, id), v);
        else
            p.setSoundParameter(id, v);
    };
    set(from);
    juce::AudioBuffer<float> buffer(2, BLOCK);
    std::vector<float> out;
    const int start = static_cast<int>(0.3 * RATE) / BLOCK, sweepBlocks = static_cast<int>(0.05 * RATE) / BLOCK;
    for (int b = 0; b < start + sweepBlocks + 4; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(110)), 0);
        if (b >= start && b < start + sweepBlocks) set(from + (to - from) * (b - start + 1) / sweepBlocks);
        p.processBlock(buffer, midi);
        for (int i = 0; i < BLOCK; ++i) out.push_back(buffer.getSample(0, i));
    }
    p.releaseResources();
    const auto rough = [&](int b0, int b1)
    {
        double d2 = 0.0, e = 0.0;
        for (int n = b0 * BLOCK + 1; n < b1 * BLOCK - 1; ++n)
        {
            const double x = out[static_cast<std::size_t>(n)];
            const double d = out[static_cast<std::size_t>(n + 1)] - 2.0 * x + out[static_cast<std::size_t>(n - 1)];
            d2 += d * d;
            e += x * x;
        }
        return d2 / std::max(e, 1e-30);
    };
    return {rough(start - sweepBlocks, start), rough(start, start + sweepBlocks + 1)};
}

} // namespace

TEST(HostParameters, ASweepOverTheWholeRangeIn50msMakesNoClick)
{
    // Levels: a level stepped once a block buzzes at the block rate and its harmonics; glided, its
    // steps are a few samples apart and a few thousandths of the level high. The head's tuning:
    // a glided sweep is no rougher than the same pitches in block-sized jumps.
    struct Row
    {
        const char* id;
        double from, to;
        double atMostOfJumps; // the glided sweep's roughness against the jumps'
    };
    const Row rows[] = {{"master", 0.2, 2.0, 0.1},   {"headLevel", 0.1, 2.0, 0.1}, {"boomLevel", 2.0, 0.1, 0.1},
                        {"tension", -12.0, 12.0, 0.7}};
    for (const Row& r : rows)
    {
        const Roughness host = sweep(r.id, r.from, r.to, true);
        const Roughness jumps = sweep(r.id, r.from, r.to, false);
        std::printf("%-10s roughness before %.3g, host sweep %.3g, the same in jumps %.3g\n", r.id, host.before,
                    host.during, jumps.during);
        EXPECT_LT(host.during, r.atMostOfJumps * jumps.during) << r.id;
        EXPECT_GT(jumps.during, 2.0 * host.before) << r.id << ": the sweep is heard at all";
    }
}
