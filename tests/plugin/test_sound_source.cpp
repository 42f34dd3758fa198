// The renderer's sound files (--snapshot, --state, --sounds) read as the plug-in reads JSON: any
// nesting, in any quoting, gives a clean error or the file's sound with the deep part left out;
// a saved-sounds file is read whole whatever JSON allows in it.

#include "SoundSource.h"

#include <Json.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

using korvend::render::SoundSource;

struct TempFile
{
    juce::TemporaryFile file;
    explicit TempFile(const std::string& bytes)
    {
        file.getFile().replaceWithData(bytes.data(), bytes.size());
    }
    const juce::File& operator()() const { return file.getFile(); }
};

// The snapshot text inside a source's blob, read back.
juce::var snapshotOf(const SoundSource& s)
{
    const char* text = static_cast<const char*>(s.blob.getData()) + 4;
    hv::json::Report r;
    return hv::json::read(std::string(text), r);
}

std::string nest(std::size_t n)
{
    return std::string(n, '[') + std::string(n, ']');
}

} // namespace

TEST(SoundSource, DeepOrMisquotedFilesGiveAnErrorOrTheirSound)
{
    const std::string deep = nest(100000);
    const struct
    {
        std::string json;
        bool ok;
    } cases[] = {
        {std::string(70000, '['), false},
        {deep, false}, // JSON, but no snapshot
        {"['\"'," + deep + "]", false},
        {R"({"cfg":{"body":"war","extra":)" + deep + R"(},"params":{"damp":0.4}})", true},
        {R"({"cfg":{"body":"war","x":["\"",)" + deep + R"(]}})", true},
    };
    for (const auto& c : cases)
    {
        TempFile f(c.json);
        const SoundSource s = korvend::render::snapshotFile(f());
        EXPECT_EQ(s.ok, c.ok) << c.json.substr(0, 30) << ": " << s.error;
        if (!c.ok)
        {
            EXPECT_TRUE(s.error.isNotEmpty());
            continue;
        }
        const juce::var snap = snapshotOf(s);
        EXPECT_EQ(snap["cfg"]["body"].toString(), "war");
        EXPECT_LE(hv::json::depth(snap), 3);

        // The same snapshot inside a saved state is read, and the state handed on as it is.
        const std::string blob = std::string("HV1\0", 4) + c.json + std::string("\0\1", 2);
        TempFile st(blob);
        const SoundSource state = korvend::render::stateFile(st());
        EXPECT_TRUE(state.ok) << state.error;
        EXPECT_EQ(state.blob.getSize(), blob.size());
    }

    TempFile misquoted(std::string("HV1\0", 4) + "['\"'," + deep + "]" + std::string("\0\1", 2));
    EXPECT_FALSE(korvend::render::stateFile(misquoted()).ok);
}

TEST(SoundSource, SavedSoundsAreReadWhole)
{
    // A name holding U+0000, a drum with an empty key and a field nested deep, a huge integer
    // size: valid JSON all of it, and every sound can be picked.
    const std::string file = R"({"korvend":1,"sounds":[)"
                             R"({"name":"odd\u0000one","c":{"body":"frame","":1}},)"
                             R"({"name":"Good","c":{"body":"war","extra":)" +
                             nest(5000) + R"(,"size":12345678901234567000},"s":{"damp":0.4}}]})";
    TempFile f(file);

    const SoundSource good = korvend::render::savedSound(f(), "Good");
    ASSERT_TRUE(good.ok) << good.error;
    const juce::var snap = snapshotOf(good);
    EXPECT_EQ(snap["cfg"]["body"].toString(), "war");
    EXPECT_DOUBLE_EQ(static_cast<double>(snap["cfg"]["size"]), 12345678901234567000.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(snap["params"]["damp"]), 0.4);
    EXPECT_FALSE(snap["cfg"].hasProperty("extra"));

    const SoundSource odd = korvend::render::savedSound(f(), juce::String::fromUTF8("odd\xEF\xBF\xBDone"));
    ASSERT_TRUE(odd.ok) << odd.error;
    EXPECT_EQ(snapshotOf(odd)["cfg"]["body"].toString(), "frame");

    const SoundSource missing = korvend::render::savedSound(f(), "Nope");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.error.contains("Good"));
}
