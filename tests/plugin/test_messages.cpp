// Reading numbers and drum configurations from JSON values, the way the page and the session
// state hand them over.

#include "Fakes.h"

#include <gtest/gtest.h>

#include <cmath>

// The default passed in is -9.0, which no row reads as a number, so the result tells two cases
// apart. Text without a leading number gives 0.0, while a value of a type that holds no number
// (void, undefined, array, object) gives the caller's default.
TEST(Number, ReadsNumbersBooleansAndLeadingDecimalsElseTheDefault)
{
    // Holds a number on purpose: an array must give the default even when its one element would
    // read as 3.
    juce::Array<juce::var> array;
    array.add(3);
    struct Case
    {
        juce::var v;
        double expected;
    };
    // Reading stops at the first character that can't continue the number: "3E-2x" gives 3 * 10^-2
    // = 0.03, and "0x10" gives the 0 before the x. The cast comes before the shift because 1 << 40
    // doesn't fit a 32-bit int.
    const Case cases[] = {
        {3, 3.0},
        {static_cast<juce::int64>(1) << 40, 1099511627776.0},
        {-2.5, -2.5},
        {true, 1.0},
        {false, 0.0},
        {"40", 40.0},
        {"  \t\n1.5abc", 1.5},
        {"-0.25", -0.25},
        {"+7", 7.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"2e", 2.0}, // an exponent without digits is not part of the number
        {"3E-2x", 0.03},
        {"abc", 0.0},
        {"", 0.0},
        {"-", 0.0},
        {".", 0.0},
        {"0x10", 0.0},
        {"Infinity", 0.0},
        {"1e999", HUGE_VAL},
        {"-1e999", -HUGE_VAL},
        {"1e-999", 0.0},
        {juce::var(), -9.0},
        {juce::var::undefined(), -9.0},
        {juce::var(array), -9.0},
        {juce::var(new juce::DynamicObject()), -9.0},
    };
    // Compared exactly, which also works for the infinite rows; a tolerance would have to subtract
    // infinity from infinity, giving NaN.
    for (const auto& c : cases) EXPECT_EQ(hv::number(c.v, -9.0), c.expected) << c.v.toString();
}

// Each field falls back on its own, so one bad member doesn't cost the others, and a value that is
// no object gives the whole default drum. Neither names nor sizes are checked against what exists:
// "heel" passes through, and a size of true becomes 1.
TEST(ParseConfig, TakesStringNamesAndANumericSize)
{
    struct Case
    {
        const char* json;
        korvend::Config expected;
    };
    const Case cases[] = {
        {"{}", {"great", "cowhide", "oak", "stick", 36}},
        {"[1,2]", {"great", "cowhide", "oak", "stick", 36}},
        {"12", {"great", "cowhide", "oak", "stick", 36}},
        {R"({"body":"war","skin":"goat","surface":"sand","beater":"felt","size":48})",
         {"war", "goat", "sand", "felt", 48}},
        {R"({"size":"40"})", {"great", "cowhide", "oak", "stick", 40}},
        {R"({"size":true})", {"great", "cowhide", "oak", "stick", 1}},
        {R"({"size":null})", {"great", "cowhide", "oak", "stick", 36}},
        {R"({"size":{}})", {"great", "cowhide", "oak", "stick", 36}},
        {R"({"beater":"heel","skin":"Goat"})", {"great", "Goat", "oak", "heel", 36}}, // kept as given
        {R"({"body":5,"skin":null,"surface":[],"beater":{"k":1}})", {"great", "cowhide", "oak", "stick", 36}},
    };
    for (const auto& c : cases)
    {
        const auto got = KorvendGlue::parseConfig(juce::JSON::parse(c.json));
        EXPECT_EQ(got.body, c.expected.body) << c.json;
        EXPECT_EQ(got.skin, c.expected.skin) << c.json;
        EXPECT_EQ(got.surface, c.expected.surface) << c.json;
        EXPECT_EQ(got.beater, c.expected.beater) << c.json;
        EXPECT_EQ(got.size, c.expected.size) << c.json;
    }
    // A void value, with no JSON behind it, takes the same path to the defaults.
    EXPECT_EQ(KorvendGlue::parseConfig(juce::var()).size, 36.0);
}

TEST(Replies, ShapeOfTheEditorsMessageHelpers)
{
    // The var holds a counted reference, which keeps the object alive while raw pointers to it are
    // used below.
    juce::var frame(hv::msg("frame", 7));
    const auto& props = frame.getDynamicObject()->getProperties();
    ASSERT_EQ(props.size(), 2);
    EXPECT_EQ(props.getName(0).toString(), "type");
    EXPECT_EQ(props.getValueAt(0).toString(), "frame");
    EXPECT_EQ(props.getName(1).toString(), "version");
    // The stored type is checked first, since the cast in the next check would accept a double as
    // well.
    EXPECT_TRUE(props.getValueAt(1).isInt());
    EXPECT_EQ(static_cast<int>(props.getValueAt(1)), 7);
    const juce::var item = hv::engineMsg(frame.getDynamicObject());
    EXPECT_EQ(item.getProperty("t", {}).toString(), "engine");
    EXPECT_EQ(item.getProperty("m", {}).getDynamicObject(), frame.getDynamicObject()); // shared, not copied
    const juce::var a = hv::arrv({1.5, -2.0});
    ASSERT_EQ(a.size(), 2);
    EXPECT_EQ(static_cast<double>(a[0]), 1.5);
    EXPECT_EQ(static_cast<double>(a[1]), -2.0);
    // A void var also has size 0, so only this check shows that an empty list stays an array.
    EXPECT_TRUE(hv::arrv({}).isArray());
    EXPECT_EQ(hv::arrv({}).size(), 0);
}

// The last argument of copyDisplay is the layout version the receiver already has. Frequencies and
// modes are copied only if it differs from the engine's; the moving values are copied on both
// paths.
TEST(Display, FrameAlwaysLayoutOnlyForANewVersion)
{
    korvend::Engine e(48000.0);
    e.setParam("scatter", 0.0); // the stroke lands exactly where it is aimed
    e.trigger("hit", 0.9, 0.3);
    std::vector<float> l(256), r(256);
    e.process(l.data(), r.data(), 256);
    // No block is processed between taking this view and the first copy, so both describe the same
    // moment and can be compared exactly.
    const korvend::DrumView drum = e.view();
    const auto freqs = drum.modeFrequencies(), energies = drum.modeEnergies();

    hv::DisplayState d;
    // -1 matches no version the engine reports here, which forces the layout to be copied.
    KorvendGlue::copyDisplay(e, d, -1);
    EXPECT_TRUE(d.layout);
    EXPECT_EQ(d.version, drum.layoutVersion());
    EXPECT_EQ(d.n, 24);
    EXPECT_EQ(d.freqs, std::vector<double>(freqs.begin(), freqs.end()));
    EXPECT_EQ(d.energies, std::vector<double>(energies.begin(), energies.end()));
    EXPECT_GT(d.energies[0], 0.0) << "the stroke is under way";
    ASSERT_EQ(d.modes.size(), korvend::MEMBRANE.size());
    EXPECT_EQ(d.modes[3], (std::array<double, 3>{0, 2, 5.5201}));
    EXPECT_FALSE(d.floor);
    EXPECT_EQ(d.hits, 1);
    EXPECT_EQ(d.pos, 0.3);
    EXPECT_EQ(d.glide, drum.glide());
    EXPECT_GT(d.glide, 1.0) << "a hard hit stretches the head";
    EXPECT_EQ(d.boom, drum.boom());
    EXPECT_GT(d.boom, 0.0);
    EXPECT_EQ(d.choke, 0.0);
    e.trigger("choke", 1.0, 0.0);
    // No block runs after the choke trigger, so its level is read just as the trigger left it.
    KorvendGlue::copyDisplay(e, d, -1);
    EXPECT_EQ(d.choke, 1.0);

    // Emptied so that a second copy would show; otherwise the old frequencies would look the same
    // as fresh ones.
    d.freqs.clear();
    KorvendGlue::copyDisplay(e, d, drum.layoutVersion());
    EXPECT_FALSE(d.layout);
    EXPECT_TRUE(d.freqs.empty()); // not copied again
    EXPECT_EQ(d.energies.size(), std::size_t(24));
}
