// The session blob and the snapshot it carries: the exact bytes of a fresh instance, round trips,
// blobs that must be ignored, and how a snapshot's sound reaches the engine and the room.

#include "Fakes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string blobOf(juce::AudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation(mb);
    return std::string(static_cast<const char*>(mb.getData()), mb.getSize());
}

void load(juce::AudioProcessor& p, const std::string& blob)
{
    p.setStateInformation(blob.data(), static_cast<int>(blob.size()));
}

// The parameters a snapshot set, in order: those the engine got since its parameters were last
// reset (a state resets them first, on the drum built for it); the pool's own "calib" is not one.
std::vector<std::pair<std::string, double>> paramsSet(FakeProcessor& p)
{
    drainPool(p);
    std::vector<std::pair<std::string, double>> set;
    for (const auto& c : p.engine->calls)
    {
        if (c.what == "resetParams") set.clear();
        if (c.what == "setParam" && c.name != "calib") set.push_back({c.name, c.value});
    }
    return set;
}

std::string blobWith(const std::string& snapshot, char flag)
{
    return std::string("HV1\0", 4) + snapshot + std::string(1, '\0') + std::string(1, flag);
}

} // namespace

TEST(State, FreshInstanceWritesTheDefaultSnapshotIn125Bytes)
{
    RealProcessor p;
    const std::string expected =
        std::string("HV1\0", 4) + KorvendGlue::DEFAULT_SNAPSHOT + std::string("\0\0", 2);
    EXPECT_EQ(std::string(KorvendGlue::DEFAULT_SNAPSHOT).size(), 119u);
    EXPECT_EQ(blobOf(p), expected);
    EXPECT_EQ(blobOf(p).size(), 125u);
}

TEST(State, WellFormedBlobsRoundTripByteForByte)
{
    const std::string cases[] = {
        blobWith(
            R"({"cfg":{"body":"war","skin":"goat","surface":"sand","beater":"felt","size":48},"params":{"crack":0.2,"room":1},"roomSize":3.5})",
            1),
        blobWith(
            R"({"sel":{"kind":"user","name":"Bärenhaut ☂"},"user":"[{\"n\":\"x\"}]","edited":true,"octave":2})",
            1),
        blobWith(R"({"cfg":{"body":"great"}})", 0),
        blobWith("not json at all", 1),
        blobWith("", 0),
    };
    for (const auto& blob : cases)
    {
        FakeProcessor p;
        load(p, blob);
        EXPECT_EQ(blobOf(p), blob);
    }
}

TEST(State, BlobsWithoutTheMagicAreIgnored)
{
    const std::string cases[] = {
        "",
        std::string("HV2\0{}\0\1", 8),
        std::string("HV10\0{}\0\1", 9),
        std::string("hv1\0{}\0\1", 8),
        std::string("\0HV1\0{}\0\1", 9),
        "garbage",
    };
    for (const auto& blob : cases)
    {
        FakeProcessor p;
        const std::string before = blobOf(p);
        const int gen = p.stateGen.load(), calib = p.calibration.generation.load();
        const int version = p.engine->version;
        load(p, blob);
        EXPECT_EQ(blobOf(p), before);
        EXPECT_EQ(p.stateGen.load(), gen);
        EXPECT_EQ(p.calibration.generation.load(), calib);
        EXPECT_EQ(p.engine->version, version); // not even configured again
    }
}

TEST(State, MagicAloneGivesAnEmptySnapshotAndTheDefaultDrum)
{
    FakeProcessor p;
    load(p, blobWith(R"({"cfg":{"body":"frame","size":20},"params":{"room":0.5},"roomSize":1.0})", 1));
    const int gen = p.stateGen.load(), calib = p.calibration.generation.load();
    const float wet = p.wet.load();
    drainPool(p);
    p.engine->calls.clear();

    load(p, std::string("HV1\0", 4));
    EXPECT_EQ(p.session.snap, juce::String());
    EXPECT_FALSE(p.session.hasSnap);
    EXPECT_EQ(p.engine->cfg.body, "great");
    EXPECT_EQ(p.engine->cfg.size, 36.0);
    EXPECT_TRUE(paramsSet(p).empty()); // no parameter touched
    EXPECT_EQ(p.wet.load(), wet);
    EXPECT_EQ(p.roomSize.load(), 1.0);
    EXPECT_EQ(p.stateGen.load(), gen + 1);
    EXPECT_EQ(p.calibration.generation.load(), calib + 1);
}

TEST(State, TruncatedBlobsReadWhatIsThere)
{
    struct Case
    {
        std::string blob;
        const char* snap;
        bool hasSnap;
    };
    const Case cases[] = {
        {"HV1", "", false},                               // magic running to the end
        {std::string("HV1\0{\"a\"", 8), "{\"a\"", false}, // snapshot cut short
        {std::string("HV1\0{}\0", 7), "{}", false},       // flag missing
        {std::string("HV1\0{}\0\7", 8), "{}", true},      // any non-zero flag
    };
    for (const auto& c : cases)
    {
        FakeProcessor p;
        load(p, c.blob);
        EXPECT_EQ(p.session.snap, juce::String(c.snap)) << c.blob;
        EXPECT_EQ(p.session.hasSnap, c.hasSnap) << c.blob;
        EXPECT_EQ(p.stateGen.load(), 2);
    }
}

TEST(State, IllFormedTextIsStoredAsValidUtf8)
{
    // A lone lead byte at the very end, an overlong slash, a surrogate, a stray continuation byte.
    const std::string cases[] = {"{\"name\":\"\xF0", "\xC0\xAF", "\xED\xA0\x80", "\x80{}"};
    for (const auto& text : cases)
    {
        FakeProcessor p;
        std::string blob = std::string("HV1\0", 4) + text; // nothing after: the text ends the data
        load(p, blob);
        EXPECT_TRUE(
            juce::CharPointer_UTF8::isValidString(p.session.snap.toRawUTF8(), p.session.snap.getNumBytesAsUTF8() + 1));
        EXPECT_TRUE(p.session.snap.containsChar(0xFFFD));
    }
}

TEST(State, UnterminatedDeepSnapshotIsUnparsableAndKept)
{
    FakeProcessor p;
    load(p, blobWith(R"({"roomSize":1.5,"params":{"room":1}})", 1));
    std::string deep = R"({"roomSize":4,"x":)" + std::string(100000, '[');
    load(p, blobWith(deep, 1));
    EXPECT_EQ(p.roomSize.load(), 1.5); // unparsable: nothing but the default drum is applied
    EXPECT_FLOAT_EQ(p.wet.load(), 0.9f);
    EXPECT_EQ(p.engine->cfg.body, "great");
    EXPECT_EQ(p.session.snap.length(), static_cast<int>(deep.size())); // the text itself is kept
    EXPECT_EQ(blobOf(p), blobWith(deep, 1));
}

TEST(State, DeepPartOfASnapshotIsLeftOutAndTheRestApplied)
{
    // A field nested 100 000 deep inside the drum, in every quoting a parser could be misled by:
    // the drum, the sound and the room still come from the snapshot, and the text is kept whole.
    const std::string open(100000, '['), close(100000, ']');
    const std::string objects = [] {
        std::string o;
        for (int i = 0; i < 100000; ++i) o += "{\"x\":";
        o += "1";
        return o + std::string(100000, '}');
    }();
    const std::string extras[] = {
        open + close,
        "[\"'\"," + open + close + "]",
        "[\"\\\"\"," + open + close + "]",
        "[\"\\\\\"," + open + close + "]",
        objects,
    };
    for (const auto& extra : extras)
    {
        FakeProcessor p;
        drainPool(p);
        p.engine->calls.clear();
        const std::string snap = R"({"cfg":{"body":"war","extra":)" + extra +
                                 R"(,"size":40},"params":{"damp":0.4,"room":1},"roomSize":3.5,"user":"[]"})";
        load(p, blobWith(snap, 1));
        EXPECT_EQ(p.engine->cfg.body, "war") << extra.substr(0, 8);
        EXPECT_DOUBLE_EQ(p.engine->cfg.size, 40.0);
        EXPECT_DOUBLE_EQ(p.roomSize.load(), 3.5);
        EXPECT_FLOAT_EQ(p.wet.load(), 0.9f);
        EXPECT_EQ(paramsSet(p), (std::vector<std::pair<std::string, double>>{{"damp", 0.4}}));
        EXPECT_EQ(blobOf(p), blobWith(snap, 1)); // byte for byte, the deep part included
        EXPECT_TRUE(p.session.hasSnap);
    }
}

TEST(State, SnapshotsJuceWouldMisreadAreNotJson)
{
    // Single quotes hide a double quote from a guard that counts only double quotes; JSON has no
    // single-quoted strings, so the whole text is unparsable and only the default drum is applied.
    const std::string texts[] = {
        "['\"'," + std::string(100000, '[') + std::string(100000, ']') + "]",
        "{'cfg':{'body':'war'}}",
        R"({"cfg":{"body":"war"},})",
    };
    for (const auto& text : texts)
    {
        FakeProcessor p;
        load(p, blobWith(text, 1));
        EXPECT_EQ(p.engine->cfg.body, "great");
        EXPECT_EQ(blobOf(p), blobWith(text, 1));
    }
}

TEST(State, ManyKeysAreReadWithinTheMemberLimits)
{
    // 200 000 extra keys beside the sound and 200 000 parameters: the sound is applied, only the
    // first parameters within the member limit reach the engine, and the text is kept whole.
    std::string snap = R"({"cfg":{"body":"war"},"params":{"damp":0.25)";
    for (int i = 0; i < 200000; ++i) snap += ",\"p" + std::to_string(i) + "\":1";
    snap += R"(},"roomSize":4)";
    for (int i = 0; i < 200000; ++i) snap += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    snap += "}";

    FakeProcessor p;
    drainPool(p);
    p.engine->calls.clear();
    load(p, blobWith(snap, 1));
    EXPECT_EQ(p.engine->cfg.body, "war");
    EXPECT_DOUBLE_EQ(p.roomSize.load(), 4.0);
    const auto set = paramsSet(p);
    ASSERT_EQ(set.size(), static_cast<std::size_t>(hv::json::Limits{}.maxMembers));
    EXPECT_EQ(set.front(), (std::pair<std::string, double>{"damp", 0.25}));
    EXPECT_EQ(blobOf(p), blobWith(snap, 1));
}

TEST(State, LargeIntegersAreReadAsNumbers)
{
    FakeProcessor p;
    load(p, blobWith(R"({"cfg":{"size":12345678901234567000},"roomSize":12345678901234567000})", 1));
    EXPECT_DOUBLE_EQ(p.engine->cfg.size, 12345678901234567000.0); // the engine bounds it, not the reader
    EXPECT_DOUBLE_EQ(p.roomSize.load(), 5.0);
}

TEST(State, SnapshotRoomSizeIsClampedAndReadAsANumber)
{
    struct Case
    {
        const char* json;
        double expected;
    };
    const Case cases[] = {
        {R"({"roomSize":10})", 5.0},   {R"({"roomSize":0.1})", 0.4}, {R"({"roomSize":"3"})", 3.0},
        {R"({"roomSize":null})", 2.6}, {R"({"roomSize":[]})", 2.6},  {R"({"roomSize":true})", 1.0},
        {R"({"roomSize":"x"})", 0.4}, // a text with no number reads 0
        {R"({"params":{}})", 1.25},   // absent: kept
    };
    for (const auto& c : cases)
    {
        FakeProcessor p;
        p.roomSize = 1.25;
        load(p, blobWith(c.json, 1));
        EXPECT_DOUBLE_EQ(p.roomSize.load(), c.expected) << c.json;
    }
}

TEST(State, SnapshotParamsReachTheEngineExceptCalib)
{
    FakeProcessor p;
    drainPool(p);
    p.engine->calls.clear();
    load(p,
         blobWith(R"({"params":{"damp":0.4,"calib":50,"room":1,"Pos":"0.3x","tension":true,"master":null}})",
                  1));
    const auto set = paramsSet(p);
    const std::vector<std::pair<std::string, double>> expected = {
        {"damp", 0.4},
        {"Pos", 0.3},
        {"tension", 1.0},
        {"master", 0.0},
    };
    EXPECT_EQ(set, expected); // in stored order, unknown names passed on, "calib" and "room" not
    EXPECT_FLOAT_EQ(p.wet.load(), 0.9f);
    EXPECT_EQ(p.engine->calib, 36.0); // the measurement's, never the snapshot's 50
}

TEST(State, ParamsThatAreNotAnObjectSetNothing)
{
    for (const char* json : {R"({"params":[1,2]})", R"({"params":3})", R"({"params":"damp"})", "[1]", "7"})
    {
        FakeProcessor p;
        drainPool(p);
        p.engine->calls.clear();
        const float wet = p.wet.load();
        load(p, blobWith(json, 1));
        EXPECT_TRUE(paramsSet(p).empty()) << json;
        EXPECT_EQ(p.wet.load(), wet);
    }
}

TEST(State, DefaultSnapshotGivesCrackRoomAndTheStickDrum)
{
    RealProcessor p;
    EXPECT_DOUBLE_EQ(p.engine->view().params().crack, 0.6);
    EXPECT_FLOAT_EQ(p.wet.load(), static_cast<float>(0.9 * 0.25));
    EXPECT_DOUBLE_EQ(p.roomSize.load(), 2.6);
    EXPECT_EQ(p.engine->view().drum().beater, "stick");
    EXPECT_EQ(p.cfg.getProperty("body", {}).toString(), "great");
    EXPECT_FALSE(p.session.hasSnap);
}
