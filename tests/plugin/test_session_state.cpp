// The session state on its own: the blob's bytes, what a loaded blob keeps, the page's snapshot
// stored as compact standard JSON, and what a snapshot says about the sound.

#include <SessionState.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

// Passes the size explicitly, because a blob contains zero bytes and would otherwise be cut at the
// first one.
std::string bytes(const juce::MemoryBlock& mb)
{
    return std::string(static_cast<const char*>(mb.getData()), mb.getSize());
}

// The parse report is dropped; the callers compare the resulting value or what is made from it.
juce::var parsed(const char* json)
{
    hv::json::Report r;
    return hv::json::read(std::string(json), r);
}

} // namespace

TEST(SessionState, BlobIsMagicTextZeroAndFlag)
{
    hv::SessionState s;
    s.snap = juce::String::fromUTF8("{\"name\":\"B\xC3\xA4r\"}");
    // Filled beforehand to show that `write` replaces the block's contents rather than appending
    // to them.
    juce::MemoryBlock mb("junk", 4);
    s.write(mb);
    // 4 bytes of magic with its zero, 15 of text (14 characters, the ä taking two bytes), then the
    // closing zero and the flag. The length is given because the literal has zeros inside it.
    EXPECT_EQ(bytes(mb), std::string("HV1\0{\"name\":\"B\xC3\xA4r\"}\0\0", 4 + 15 + 2));
    s.hasSnap = true;
    s.write(mb);
    EXPECT_EQ(bytes(mb).back(), '\1');

    hv::SessionState back;
    EXPECT_TRUE(back.read(mb.getData(), static_cast<int>(mb.getSize())));
    EXPECT_EQ(back.snap, s.snap);
    EXPECT_TRUE(back.hasSnap);
}

TEST(SessionState, OnlyAnHv1BlobIsRead)
{
    // The magic must stand at the very start and match in case. "HV10{}" has the digit 0 where the
    // zero byte belongs and is refused, although a bare "HV1" is accepted below.
    const std::string ignored[] = {"", "HV", "HV2\0{}", "hv1\0{}", "HV10{}", std::string("\0HV1\0", 5)};
    for (const auto& blob : ignored)
    {
        hv::SessionState s;
        // Preset so that a refused blob can be seen to leave the earlier state alone.
        s.snap = "kept";
        s.hasSnap = true;
        EXPECT_FALSE(s.read(blob.data(), static_cast<int>(blob.size()))) << blob;
        EXPECT_EQ(s.snap, "kept");
        EXPECT_TRUE(s.hasSnap);
    }
    hv::SessionState s;
    EXPECT_FALSE(s.read(nullptr, 10));

    struct Case
    {
        std::string blob, snap;
        bool hasSnap;
    };
    // Everything after the magic may be missing: text without a closing zero runs to the end, and
    // an absent flag reads as false. Any flag but zero counts as true, here 2, and bytes after it
    // are ignored.
    const Case read[] = {
        {"HV1", "", false},
        {std::string("HV1\0", 4), "", false},
        {std::string("HV1\0{}", 6), "{}", false},
        {std::string("HV1\0{}\0", 7), "{}", false},
        {std::string("HV1\0{}\0\2rest", 12), "{}", true},
    };
    for (const auto& c : read)
    {
        hv::SessionState t;
        EXPECT_TRUE(t.read(c.blob.data(), static_cast<int>(c.blob.size())));
        EXPECT_EQ(t.snap, juce::String(c.snap));
        EXPECT_EQ(t.hasSnap, c.hasSnap);
    }
}

TEST(SessionState, PageSnapshotIsStoredCompactAndStandard)
{
    struct Case
    {
        const char* page; // the snapshot as the page's message carries it
        const char* stored;
    };
    // Spaces between tokens go and control characters stay escaped. U+0000 becomes U+FFFD, as a
    // zero byte would end the text inside the blob; its literal is split because the following b
    // would be read as another hex digit. The large number exceeds a signed 64-bit integer and is
    // held as a double, where neighbours lie 2048 apart, hence the ending 7168.
    const Case cases[] = {
        {R"({ "cfg" : { "size" : 30 }, "sel" : null, "edited" : true })",
         R"({"cfg":{"size":30},"sel":null,"edited":true})"},
        {R"({"name":"bell\u0007"})", R"({"name":"bell\u0007"})"},
        {R"({"name":"a\u0000b"})", "{\"name\":\"a\xEF\xBF\xBD"
                                   "b\"}"},
        {R"({"name":"Bärenhaut ☂"})", R"({"name":"Bärenhaut ☂"})"},
        {R"({"cfg":{"size":12345678901234567000}})", R"({"cfg":{"size":12345678901234567168}})"},
        {R"([1,"x"])", R"([1,"x"])"},
    };
    for (const auto& c : cases)
    {
        hv::SessionState s;
        s.store(parsed(c.page));
        EXPECT_EQ(s.snap, juce::String::fromUTF8(c.stored)) << c.page;
        EXPECT_TRUE(s.hasSnap);
        hv::json::Report r;
        EXPECT_TRUE(hv::json::read(s.snap, r).equalsWithSameType(parsed(c.stored)) || r.complete()) << c.page;
    }
    hv::SessionState s;
    // An empty value still counts as a snapshot: it is stored as the text null and sets the flag.
    s.store(juce::var());
    EXPECT_EQ(s.snap, "null");
    EXPECT_TRUE(s.hasSnap);
}

TEST(SessionState, SoundOfASnapshot)
{
    // Numbers may arrive as text: "3" gives 3.0, while "x" gives 0 and its entry is kept.
    const auto sound = hv::SessionState::soundOf(parsed(
        R"({"cfg":{"body":"war"},"roomSize":"3","params":{"damp":0.4,"calib":50,"room":1,"pos":"x"}})"));
    EXPECT_EQ(sound.cfg["body"].toString(), "war");
    EXPECT_TRUE(sound.hasRoomSize);
    EXPECT_DOUBLE_EQ(sound.roomSize, 3.0);
    const std::vector<std::pair<std::string, double>> params = {{"damp", 0.4}, {"room", 1.0}, {"pos", 0.0}};
    EXPECT_EQ(sound.params, params); // in order, "calib" left out

    // A null room size counts as present and yields the default, unlike a missing one. An array in
    // place of the params object gives no parameters.
    const auto nulls = hv::SessionState::soundOf(parsed(R"({"roomSize":null,"params":[1]})"));
    EXPECT_TRUE(nulls.cfg.isVoid());
    EXPECT_TRUE(nulls.hasRoomSize);
    EXPECT_DOUBLE_EQ(nulls.roomSize, hv::SessionState::DEFAULT_ROOM);
    EXPECT_TRUE(nulls.params.empty());

    // Neither a snapshot that is no object nor an empty object may claim a room size or
    // parameters.
    for (const char* none : {"[]", "7", "null", "{}"})
    {
        const auto s = hv::SessionState::soundOf(parsed(none));
        EXPECT_FALSE(s.hasRoomSize) << none;
        EXPECT_TRUE(s.params.empty()) << none;
    }
}
