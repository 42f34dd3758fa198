// The reader and writer of outside JSON: the grammar exactly (nothing JUCE's parser would also
// take), nesting bounded whatever the quoting, member limits, what is left out and how it is told,
// and text written compact and standard.

#include <Json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{

using hv::json::Report;

juce::var readText(const std::string& text, Report& report, const hv::json::Limits& limits = {})
{
    return hv::json::read(std::string_view(text), report, limits);
}

juce::var readText(const std::string& text)
{
    Report report;
    return readText(text, report);
}

std::string repeat(const std::string& s, std::size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string written(const std::string& text)
{
    return hv::json::write(readText(text));
}

} // namespace

TEST(Json, ReadsWhatTheGrammarAllowsAndNothingElse)
{
    const char* valid[] = {
        "{}",
        "[]",
        "0",
        "-0",
        "1.5e-3",
        "true",
        "null",
        "\"\"",
        " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
        R"({"a":{"b":[{"c":"\"'"}]}})",
        R"("\ud83e\udd41")",
        R"(["\/\b\f\n\r\t"])",
    };
    for (auto* t : valid)
    {
        Report r;
        readText(t, r);
        EXPECT_FALSE(r.failed()) << t << ": " << r.summary();
    }

    // JUCE's parser takes several of these (single quotes above all); JSON does not.
    const char* invalid[] = {
        "",
        " ",
        "'a'",
        "{'a':1}",
        "['\"']",
        "{a:1}",
        "[1,]",
        "{\"a\":1,}",
        "[1 2]",
        "01",
        "1.",
        ".5",
        "1e",
        "+1",
        "NaN",
        "Infinity",
        "-",
        "[",
        "{",
        "{\"a\"}",
        "{\"a\":}",
        "\"abc",
        "\"a\\x\"",
        "\"\\u12\"",
        "\"tab\there\"",
        "[1]]",
        "[1] x",
        "/* c */ 1",
        "tru",
        "nul",
        "\xEF\xBB\xBF{}",
    };
    for (auto* t : invalid)
    {
        Report r;
        const juce::var v = readText(t, r);
        EXPECT_TRUE(r.failed()) << t;
        EXPECT_TRUE(v.isVoid()) << t;
    }
}

TEST(Json, NestingIsBoundedWhateverTheQuoting)
{
    // 100 000 levels: the reader keeps its nesting on the heap, and the value handed on holds at
    // most the limit, so neither reading nor destroying it can run the stack out.
    const std::size_t deep = 100000;
    const std::string nests[] = {
        repeat("[", deep) + repeat("]", deep),
        "[\"'\"," + repeat("[", deep) + repeat("]", deep) + "]",
        "['\"'," + repeat("[", deep) + repeat("]", deep) + "]", // not JSON: the quote is no string
        "[\"\\\"\"," + repeat("[", deep) + repeat("]", deep) + "]",
        "{\"a\":" + repeat("{\"a\":", deep) + "1" + repeat("}", deep) + "}",
        repeat("[", deep),               // never closed
        "\"" + repeat("[", deep) + "\"", // only a string
    };
    for (const auto& text : nests)
    {
        Report r;
        const juce::var v = readText(text, r);
        if (r.failed()) continue;
        int depth = 0;
        for (juce::var at = v; at.isArray() || at.isObject(); ++depth)
            at = at.isArray() ? (at.getArray()->isEmpty() ? juce::var() : at.getArray()->getLast())
                              : at.getDynamicObject()->getProperties().getValueAt(0);
        EXPECT_LE(depth, hv::json::Limits{}.maxDepth);
    }

    Report r;
    readText("['\"'," + repeat("[", deep) + repeat("]", deep) + "]", r);
    EXPECT_TRUE(r.failed());
}

TEST(Json, AValueNestedTooDeepIsLeftOutAndTheRestKept)
{
    const std::string deep = repeat("[", 1000) + repeat("]", 1000);
    const std::string text =
        R"({"cfg":{"body":"war","extra":)" + deep + R"(,"size":40},"list":[1,)" + deep + R"(,2],"name":"x"})";
    Report r;
    const juce::var v = readText(text, r);
    ASSERT_FALSE(r.failed()) << r.summary();
    EXPECT_EQ(hv::json::write(v), R"({"cfg":{"body":"war","size":40},"list":[1,2],"name":"x"})");
    ASSERT_EQ(r.dropped.size(), 2u);
    EXPECT_EQ(r.dropped[0], "/cfg/extra (nested too deep)");
    EXPECT_EQ(r.dropped[1], "/list/1 (nested too deep)");

    // Whatever the order of the members, and with objects as deep as arrays: only the deep member
    // goes, never the object that holds it beside others.
    const std::string objects = repeat("{\"x\":", 1000) + "1" + repeat("}", 1000);
    const struct
    {
        std::string json, kept, dropped;
    } cases[] = {
        {R"({"cfg":{"extra":)" + deep + R"(,"body":"war"}})", R"({"cfg":{"body":"war"}})", "/cfg/extra"},
        {R"({"cfg":{"body":"war","extra":)" + objects + "}}", R"({"cfg":{"body":"war"}})", "/cfg/extra"},
        {R"({"a":[)" + deep + "," + deep + R"(],"b":[)" + deep + R"(,0,)" + deep + "]}", R"({"b":[0]})",
         "/a"},
        {R"({"cfg":{"extra":)" + deep + "}}", "{}", "/cfg"},
        {deep, "[]", "/0"},
    };
    for (const auto& c : cases)
    {
        Report rc;
        EXPECT_EQ(hv::json::write(readText(c.json, rc)), c.kept) << c.json.substr(0, 40);
        EXPECT_NE(std::find(rc.dropped.begin(), rc.dropped.end(), c.dropped + " (nested too deep)"),
                  rc.dropped.end())
            << c.json.substr(0, 40);
    }

    // Exactly at the limit is kept.
    const int limit = hv::json::Limits{}.maxDepth;
    Report atLimit;
    readText(repeat("[", static_cast<std::size_t>(limit)) + repeat("]", static_cast<std::size_t>(limit)),
             atLimit);
    EXPECT_TRUE(atLimit.complete());
    Report over;
    readText(repeat("[", static_cast<std::size_t>(limit + 1)) +
                 repeat("]", static_cast<std::size_t>(limit + 1)),
             over);
    EXPECT_EQ(over.droppedCount, 1u);
}

TEST(Json, MembersAreLimitedPerObjectAndPerDocument)
{
    hv::json::Limits limits;
    limits.maxMembers = 3;
    limits.maxTotalMembers = 5;

    Report r;
    const juce::var v = readText(R"({"a":1,"b":2,"c":{"x":1,"y":2,"z":3},"d":4,"e":5,"f":6})", r, limits);
    EXPECT_EQ(hv::json::write(v), R"({"a":1,"b":2,"c":{"x":1,"y":2}})");
    // "z" is past the document's five; "d", "e" and "f" past the object's three.
    EXPECT_EQ(r.droppedCount, 4u);
    ASSERT_EQ(r.dropped.size(), 2u);
    EXPECT_EQ(r.dropped[0], "/c/z and later members (too many)");
    EXPECT_EQ(r.dropped[1], "/d and later members (too many)");

    // Duplicate keys: the last value, in the first one's place (as JUCE's objects keep them).
    EXPECT_EQ(written(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
}

TEST(Json, ManyKeysAreReadInOnePass)
{
    // 200 000 distinct keys in one object and one key in each of 200 000 objects: the value keeps
    // the first of them within the limits, the rest is skipped without interning a name.
    const hv::json::Limits limits;
    std::string one = "{", many = "[";
    for (int i = 0; i < 200000; ++i)
    {
        const std::string sep = i ? "," : "";
        one += sep + "\"k" + std::to_string(i) + "\":" + std::to_string(i);
        many += sep + "{\"m" + std::to_string(i) + "\":0}";
    }
    one += "}";
    many += "]";

    Report r1;
    const juce::var v1 = readText(one, r1);
    EXPECT_EQ(v1.getDynamicObject()->getProperties().size(), limits.maxMembers);
    EXPECT_EQ(r1.droppedCount, static_cast<std::size_t>(200000 - limits.maxMembers));
    EXPECT_EQ(r1.dropped.size(), 1u); // one line for the lot
    EXPECT_EQ(v1["k1023"], juce::var(1023));

    Report r2;
    const juce::var v2 = readText(many, r2);
    ASSERT_TRUE(v2.isArray());
    EXPECT_EQ(v2.getArray()->size(), 200000); // elements are not limited, only members
    EXPECT_EQ(r2.droppedCount, static_cast<std::size_t>(200000 - limits.maxTotalMembers));
    EXPECT_EQ(r2.dropped.size(), Report::MAX_LISTED);
}

TEST(Json, StringsReadAsJuceCanHoldThem)
{
    struct Case
    {
        const char* json;
        const char* utf8;
    };
    const Case cases[] = {
        {R"("a\"b'c\\d")", "a\"b'c\\d"},
        {R"("nul\u0000here")", "nul\xEF\xBF\xBDhere"}, // a juce::String ends at NUL
        {R"("\ud83e\udd41")", "\xF0\x9F\xA5\x81"},     // a surrogate pair
        {R"("\ud83e")", "\xEF\xBF\xBD"},               // half a pair
        {R"("\udd41x")", "\xEF\xBF\xBDx"},
        {R"("\ud83e\u0041")", "\xEF\xBF\xBD"
                              "A"},
        {"\"\xC3\xA9\xFF\xE2\x82\"",
         "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // ill-formed UTF-8, byte by byte
        {R"("\u0007")", "\x07"},
    };
    for (const auto& c : cases)
    {
        Report r;
        const juce::var v = readText(c.json, r);
        ASSERT_FALSE(r.failed()) << c.json;
        EXPECT_EQ(v.toString(), juce::String::fromUTF8(c.utf8)) << c.json;
    }
}

TEST(Json, AnEmptyKeyIsLeftOutNotTheText)
{
    Report r;
    const juce::var v = readText(R"({"type":"engine","m":{"type":"config","cfg":{"":1,"body":"war"}}})", r);
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(v["m"]["cfg"]["body"].toString(), "war");
    EXPECT_EQ(r.droppedCount, 1u);
    EXPECT_EQ(r.dropped[0], "/m/cfg/ (empty key)");

    // Inside an array of objects as well; the other members stay.
    Report ra;
    EXPECT_EQ(hv::json::write(readText(R"([{"":{"x":1},"a":2},{"":""}])", ra)), R"([{"a":2},{}])");
    EXPECT_EQ(ra.droppedCount, 2u);
}

TEST(Json, NumbersKeepTheirValue)
{
    EXPECT_EQ(readText("12345678901234567000").isDouble(), true);
    EXPECT_DOUBLE_EQ(static_cast<double>(readText("12345678901234567000")), 12345678901234567000.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(readText("-12345678901234567000")), -12345678901234567000.0);
    EXPECT_EQ(static_cast<juce::int64>(readText("9007199254740993")), 9007199254740993LL);
    EXPECT_TRUE(readText("36").isInt());
    EXPECT_TRUE(readText("3000000000").isInt64());
    EXPECT_EQ(static_cast<double>(readText("1e400")), HUGE_VAL);
    EXPECT_EQ(static_cast<double>(readText("-1e400")), -HUGE_VAL);
    EXPECT_EQ(static_cast<double>(readText("1e-400")), 0.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(readText("0.1")), 0.1);

    // Written back as numbers a reader gets the same value from; no infinity reaches the text.
    EXPECT_EQ(written("[12345678901234567000,0.1,-0,36,1e400,2.5e-8,9007199254740993]"),
              "[12345678901234567168,0.1,0,36,null,2.5e-08,9007199254740993]");
}

TEST(Json, TextIsWrittenCompactAndStandard)
{
    auto* o = new juce::DynamicObject();
    const juce::var v(o);
    o->setProperty("bell", juce::String::fromUTF8("a\x07"
                                                  "b\x1f\t\n\"\\/"));
    o->setProperty("name", juce::String::fromUTF8("B\xC3\xA4r \xE2\x98\x82 \xF0\x9F\xA5\x81 \xE2\x80\xA8"));
    o->setProperty("list", juce::Array<juce::var>{1, 2.5, true, juce::var()});
    o->setProperty("inf", std::numeric_limits<double>::infinity());

    EXPECT_EQ(
        hv::json::write(v),
        "{\"bell\":\"a\\u0007b\\u001f\\t\\n\\\"\\\\/\",\"name\":\"B\xC3\xA4r \xE2\x98\x82 \xF0\x9F\xA5\x81 "
        "\\u2028\",\"list\":[1,2.5,true,null],\"inf\":null}");
    EXPECT_EQ(hv::json::write(v, hv::json::Style::Script),
              "{\"bell\":\"a\\u0007b\\u001f\\t\\n\\\"\\\\/\",\"name\":\"B\\u00e4r \\u2602 \\ud83e\\udd41 "
              "\\u2028\",\"list\":[1,2.5,true,null],\"inf\":null}");

    // What is written reads back to the same text.
    Report r;
    EXPECT_EQ(hv::json::write(hv::json::read(hv::json::write(v), r)), hv::json::write(v));
    EXPECT_TRUE(r.complete());
}

TEST(Json, ReportSaysWhereReadingStopped)
{
    Report r;
    readText("{\"a\":[1,2,}", r);
    EXPECT_EQ(r.error, "expected a value");
    EXPECT_EQ(r.errorAt, 10u);
    EXPECT_EQ(r.summary(), "not JSON: expected a value at byte 10");

    Report ok;
    readText("{}", ok);
    EXPECT_EQ(ok.summary(), "");
}
