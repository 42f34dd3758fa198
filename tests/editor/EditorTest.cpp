// The editor without a display: the web view's peer is replaced by a recorder, so the page
// serving, every "toPlugin" message and the timer's batches run against a real processor.
#include "KorvendGlue.h"
#include "Processor.h"
#include "../plugin/HostEar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <functional>
#include <thread>

using Proc = hv::Processor<KorvendGlue>;
using Ed = hv::Editor<KorvendGlue>;
using hv::WebBrowserComponent;

namespace
{

// Stands in for the browser behind the view. It keeps navigations and the plugin's events for the
// tests to read and drops scripts and visibility changes, so hiding the view shows up here only as
// batches that don't arrive.
struct Recorder : WebBrowserComponent::Peer
{
    std::vector<juce::String> urls;
    std::vector<juce::var> batches;

    void navigate(const juce::String& url) override { urls.push_back(url); }
    void emit(const juce::String& eventId, const juce::String& json) override
    {
        // Events under another name are ignored. The text is parsed on arrival, so tests index
        // into values and don't compare raw JSON.
        if (eventId == "fromPlugin") batches.push_back(juce::JSON::parse(json));
    }
    void evaluate(const juce::String&) override {}
    void setShown(bool) override {}
};

// Points at the recorder of the most recently built view and owns nothing. The view holds the
// object, so read this straight after constructing an editor and don't use it once that editor is
// gone.
Recorder* lastRecorder = nullptr;

// googletest runs SetUp once before the first test and TearDown once after the last, so all
// fixtures share one JUCE session and one peer factory.
class Juce : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        // JUCE's GUI side has to be running before any component exists, so this comes ahead of
        // the factory and of every editor.
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        WebBrowserComponent::setPeerFactoryForTesting(
            [](WebBrowserComponent&)
            {
                auto r = std::make_unique<Recorder>();
                // The raw pointer is taken while r still owns the recorder, because returning r
                // moves it out of this function.
                lastRecorder = r.get();
                return r;
            });
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order, so the factory is gone before JUCE shuts down.
        WebBrowserComponent::setPeerFactoryForTesting(nullptr);
        init.reset();
    }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

// Registration has to happen before RUN_ALL_TESTS, which the initialiser of a namespace-scope
// variable ensures. googletest takes ownership of the environment, so nothing here deletes it; the
// variable exists only to make the call run.
[[maybe_unused]] auto* const juceEnv = ::testing::AddGlobalTestEnvironment(new Juce);

juce::var parse(const char* json)
{
    return juce::JSON::parse(juce::String(json));
}

juce::String pageText(const WebBrowserComponent::Resource& r)
{
    // The byte count is passed along, so the resource's data needs no terminating zero.
    return juce::String::fromUTF8(reinterpret_cast<const char*>(r.data.data()), int(r.data.size()));
}

// Polls until the calibration pool has no queued or running job. It gives up after 2000 sleeps of
// 5 ms, about 10 seconds, and then returns without reporting it, so a stuck job can't hang the run
// here.
void waitForCalibration(Proc& p)
{
    for (int i = 0; i < 2000 && (p.calibration.pool.getNumJobs() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A processor and its editor, with the calibrations of construction done, so nothing changes
// the engine behind a test's back.
struct EditorTest : ::testing::Test
{
    // Declared before the editor so that it is destroyed after it: the editor is built on this
    // processor and works with it until its own end.
    Proc proc;
    std::unique_ptr<Ed> ed;
    // Borrowed from the editor's web view, and valid only as long as ed is.
    Recorder* peer = nullptr;

    void SetUp() override
    {
        // Comes before the editor is built, so that tests start from a settled engine. Tests that
        // later send a configuration or prepare the processor wait again before they end.
        waitForCalibration(proc);
        ed = std::make_unique<Ed>(proc);
        ed->stopTimer(); // ticks are driven by hand
        // This is the new editor's recorder only because no other view has been built since the
        // line that constructed it.
        peer = lastRecorder;
    }

    // Skips the view's own text reading: JUCE parses the message and the value goes straight to
    // the listener. Use post() where the envelope, the nesting or broken text is what matters.
    void send(const char* json) { ed->onMessage(parse(json)); }

    // Delivered the way the view delivers it: as the text the page posted.
    void post(const char* payloadJson)
    {
        // The payload is spliced in as it stands, without escaping, so a broken payload breaks the
        // whole envelope. Tests use this to feed the view text it can't read.
        ed->web.receiveFromPage("{\"eventId\":\"toPlugin\",\"payload\":" + juce::String(payloadJson) + "}");
    }

    // Runs one timer callback by hand and returns the batch it sent. A void result means the
    // callback sent nothing; the size is compared so that an older batch isn't mistaken for a new
    // one.
    juce::var tick()
    {
        auto before = peer->batches.size();
        ed->timerCallback();
        return peer->batches.size() > before ? peer->batches.back() : juce::var();
    }

    // Reduces a batch to the order of its items. Engine items are named by their inner message,
    // such as "layout" or "frame", the others by their own tag, such as "sync" or "level". The
    // batch must hold a list, because the array pointer is dereferenced unchecked.
    static std::vector<juce::String> kinds(const juce::var& batch)
    {
        std::vector<juce::String> out;
        for (auto& item : *batch["list"].getArray())
            out.push_back(item["t"] == "engine" ? item["m"]["type"].toString() : item["t"].toString());
        return out;
    }

    // Returns n left samples followed by n right ones, so a single vector comparison covers both
    // channels. It moves the engine forward by n frames, so two engines stay comparable only if
    // both render the same amount.
    std::vector<float> render(korvend::Engine& e, int n = 2048)
    {
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        e.process(l.data(), r.data(), n);
        l.insert(l.end(), r.begin(), r.end());
        return l;
    }
};

} // namespace

// --- window ----------------------------------------------------------------------------------

TEST_F(EditorTest, OpensToFitALaptopScreenResizesFromThePagesSmallestAndNavigatesToTheRoot)
{
    // 1280 x 650 leaves a 1366 x 768 screen room for a panel, a title bar and a host's toolbar.
    EXPECT_EQ(ed->getWidth(), 1280);
    EXPECT_EQ(ed->getHeight(), 650);
    EXPECT_EQ(ed->web.getBounds(), ed->getLocalBounds());
    auto* c = ed->getConstrainer();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getMinimumWidth(), 900);
    EXPECT_EQ(c->getMinimumHeight(), 600);
    // Up to the screen: a window maximised on a 4K display is not held back.
    EXPECT_GE(c->getMaximumWidth(), 3840);
    EXPECT_GE(c->getMaximumHeight(), 2160);
    EXPECT_TRUE(ed->isResizable());
    // Exactly one navigation, so construction doesn't load the page twice.
    ASSERT_EQ(peer->urls.size(), 1u);
    EXPECT_EQ(peer->urls[0], WebBrowserComponent::getResourceProviderRoot());

    // A second size shows that the view follows the editor's resizing, not just its opening size.
    ed->setSize(2000, 700);
    EXPECT_EQ(ed->web.getBounds(), juce::Rectangle<int>(0, 0, 2000, 700));
}

TEST_F(EditorTest, PageLearnsThatItRunsInAHost)
{
    // A processor made outside any wrapper counts as hosted; only the Standalone is not.
    auto script = ed->web.buildUserScript();
    EXPECT_TRUE(script.contains("\"inDaw\": [true]")) << script;
    EXPECT_TRUE(ed->web.getOptions().getNativeIntegrationsEnabled());
    EXPECT_TRUE(ed->web.getOptions().keepsPageLoadedWhenBrowserIsHidden());
}

// --- serving ---------------------------------------------------------------------------------

TEST_F(EditorTest, ServesPageAndBridgeByLastPathComponentOnly)
{
    // The bridge is expected unchanged, so its whole text is compared below. The page has data
    // injected, so there only the injected object's name is looked for.
    const juce::String bridge = juce::String::fromUTF8(BinaryData::bridge_js, BinaryData::bridge_jsSize);
    struct Case
    {
        const char* path;
        const char* mime; // nullptr: not found
    };
    // The query is cut off before the last path component is taken. "/?x=/bridge.js" therefore has
    // an empty name and gives the page, while "/bridge.js?x=/index.html" gives the bridge. Names
    // are matched with their case, and folders in front don't matter.
    const Case cases[] = {
        {"/", "text/html"},
        {"", "text/html"},
        {"/index.html", "text/html"},
        {"/some/folder/index.html", "text/html"},
        {"/folder/", "text/html"},
        {"/index.html?v=2", "text/html"},
        {"/?x=/bridge.js", "text/html"},
        {"/bridge.js", "text/javascript"},
        {"/bridge.js?v=3", "text/javascript"},
        {"/a/b/bridge.js", "text/javascript"},
        {"/bridge.js?x=/index.html", "text/javascript"},
        {"/Index.html", nullptr},
        {"/INDEX.HTML", nullptr},
        {"/Bridge.js", nullptr},
        {"/index.htm", nullptr},
        {"/style.css", nullptr},
        {"/index.html/", "text/html"}, // a folder called index.html: the empty name
    };
    for (auto& c : cases)
    {
        auto r = ed->web.serve(c.path);
        // An unknown name must yield no resource at all, so it can't fall back to the page.
        if (c.mime == nullptr)
        {
            EXPECT_FALSE(r.has_value()) << c.path;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.path;
        EXPECT_EQ(r->mimeType, c.mime) << c.path;
        if (juce::String(c.mime) == "text/javascript")
            EXPECT_EQ(pageText(*r), bridge) << c.path;
        else
            EXPECT_TRUE(pageText(*r).contains("window.__HV__")) << c.path;
    }
}

// Checks the whole served text, not just a fragment, so a change anywhere else in the page would
// fail too.
TEST_F(EditorTest, PageCarriesRateKeyRoomAndNullWithoutSnapshotRightAfterHead)
{
    const juce::String page = juce::String::fromUTF8(BinaryData::index_html, BinaryData::index_htmlSize);
    const juce::String served = pageText(*ed->web.serve("/"));
    const juce::String inject =
        "<script>window.__HV__ = { sr: 48000, userKey: \"korvend.user\", roomSize: 2.6, saved: null };"
        "</script><script src=\"bridge.js\"></script>";
    // The injection goes in directly after the opening head tag, whose six characters explain the
    // 6 in the expected text. There the object and the bridge are ready before any script that
    // follows in the page.
    const int head = page.indexOf("<head>");
    ASSERT_GE(head, 0);
    EXPECT_EQ(served, page.substring(0, head + 6) + inject + page.substring(head + 6));
}

TEST(PageRewrite, RateFormatAndPagesWithoutOrWithTwoHeads)
{
    // Rates are written with up to six significant digits and no trailing zeros: 22050.5 stays as
    // it is, while the seven digits of 1234567 are rounded to 1.23457e+06. Both forms are valid
    // script numbers.
    const std::pair<double, const char*> rates[] = {
        {48000, "48000"}, {44100, "44100"}, {96000, "96000"}, {22050.5, "22050.5"}, {1234567, "1.23457e+06"}};
    for (auto& [sr, text] : rates) EXPECT_EQ(hv::formatRate(sr), text);

    // Without a head tag the injection goes to the very start of the page. This call passes no
    // room length, and the object then has no roomSize field.
    auto noHead = hv::rewritePage("<html><body>x</body></html>", 44100, "k", "null");
    EXPECT_TRUE(
        noHead.startsWith("<script>window.__HV__ = { sr: 44100, userKey: \"k\", saved: null };</script>"
                          "<script src=\"bridge.js\"></script><html><body>"));
    auto twoHeads = hv::rewritePage("<head>a<head>b", 48000, "k", "null");
    // Position 6 is just behind the first "<head>". The second one stays in the text as ordinary
    // content, so the data is injected once.
    EXPECT_EQ(twoHeads.indexOf("<script>"), 6);
    EXPECT_TRUE(twoHeads.endsWith("</script>a<head>b"));
}

TEST(PageRewrite, SnapshotIsInjectedOnlyAsRewrittenJson)
{
    // Whatever a state blob held, the injected text can neither close the script nor open a
    // comment, and it is either null or the same value the text parses to.
    const char* snaps[] = {
        R"({"name":"</script><script>alert(1)</script>","user":"<!-- x -->"})",
        R"({"cfg":{"body":"great"},"params":{"crack":0.6}})",
        "</script><script>alert(1)</script>",
        "alert(1)",
        "{\"a\":1",
        "",
        "null",
        "[1,2,\"</SCRIPT>\"]",
        "{\"s\":\"\\u2028\\u00e9\"}",
    };
    for (auto* s : snaps)
    {
        // The flag says whether a snapshot exists. With false the result is null even for readable
        // text, as the check after the loop shows.
        const juce::String saved = hv::savedScriptText(juce::String::fromUTF8(s), true);
        EXPECT_FALSE(saved.contains("</")) << s;
        EXPECT_FALSE(saved.contains("<!--")) << s;
        // Void stands for text that can't be read, and such text must be served as null. Otherwise
        // the values are compared twice, because JUCE compares objects by identity: two separately
        // parsed objects are equal only by their printed text.
        const juce::var original = hv::parseJson(juce::String::fromUTF8(s));
        if (original.isVoid())
            EXPECT_EQ(saved, "null") << s;
        else // JUCE's reader takes "\/" and "\!" as the plain characters, as a script does
            EXPECT_TRUE(juce::JSON::parse(saved) == original ||
                        juce::JSON::toString(juce::JSON::parse(saved)) == juce::JSON::toString(original))
                << s;
    }
    EXPECT_EQ(hv::savedScriptText("{\"a\":1}", false), "null");

    // The escaped slash is purely a matter of spelling: once parsed, the name has its original
    // "</script>" back.
    auto v = juce::JSON::parse(hv::savedScriptText(R"({"name":"a</script>b"})", true));
    EXPECT_EQ(v["name"].toString(), "a</script>b");
}

TEST_F(EditorTest, EachRequestCarriesTheSnapshotOfThatMoment)
{
    auto before = pageText(*ed->web.serve("/index.html"));
    EXPECT_TRUE(before.contains("saved: null };"));
    // Nothing is reloaded between the two requests, so the difference shows that the snapshot is
    // read when the page is served. The name holds a closing tag to show the escaping on this path
    // as well.
    send(R"({"type":"snap","s":{"name":"Deep </script> one","params":{"crack":0.2}}})");
    auto after = pageText(*ed->web.serve("/index.html"));
    EXPECT_TRUE(after.contains(R"(saved: {"name":"Deep <\/script> one","params":{"crack":0.2}} };)"))
        << after;
    // The rate is likewise read from the processor for each request.
    proc.sr = 44100;
    EXPECT_TRUE(pageText(*ed->web.serve("/")).contains("sr: 44100,"));
}

// --- messages --------------------------------------------------------------------------------

TEST_F(EditorTest, HelloArrivesThroughTheViewAndMakesThePageReady)
{
    EXPECT_FALSE(ed->ready);
    post(R"({"type":"hello"})");
    EXPECT_TRUE(ed->ready);
    // The value -1 stands for no layout sent yet, so the next tick puts a layout at the front of
    // its batch.
    EXPECT_EQ(ed->layoutSent, -1);
    // Other events and broken texts are not this listener's.
    ed->ready = false;
    // Three ways to miss the listener: a foreign event with a valid hello, an envelope that breaks
    // off before its payload, and JSON that isn't an object.
    ed->web.receiveFromPage(R"({"eventId":"other","payload":{"type":"hello"}})");
    ed->web.receiveFromPage(R"({"eventId":"toPlugin","payload":)");
    ed->web.receiveFromPage("[]");
    EXPECT_FALSE(ed->ready);
}

TEST_F(EditorTest, CalibIsNeverTakenFromThePage)
{
    // Taken before the messages, since calibration chooses this value and the test can't assume a
    // number. Of the second message, crack and damp must still arrive: the calib entry is skipped,
    // not the whole set.
    const double calib = proc.engine->view().params().calib;
    send(R"({"type":"engine","m":{"type":"param","name":"calib","value":50}})");
    send(R"({"type":"engine","m":{"type":"params","values":{"crack":0.25,"calib":50,"damp":0.4}}})");
    EXPECT_EQ(proc.engine->view().params().calib, calib);
    EXPECT_EQ(proc.engine->view().params().crack, 0.25);
    EXPECT_EQ(proc.engine->view().params().damp, 0.4);
}

TEST_F(EditorTest, ParamsReadNumbersForgivingly)
{
    // A string counts by its leading number, so "0.3abc" gives 0.3; true counts as 1 and null as
    // 0.
    send(R"({"type":"engine","m":{"type":"params","values":{"crack":"0.3abc","damp":true,"snare":null}}})");
    EXPECT_EQ(proc.engine->view().params().crack, 0.3);
    EXPECT_EQ(proc.engine->view().params().damp, 1.0);
    EXPECT_EQ(proc.engine->view().params().snare, 0.0);
    send(R"({"type":"engine","m":{"type":"param","name":"pos","value":"0.7"}})");
    EXPECT_EQ(proc.engine->view().params().pos, 0.7);
    // A missing value reads as 0 and is applied: pos goes from 0.7 to 0 and doesn't keep its old
    // setting.
    send(R"({"type":"engine","m":{"type":"param","name":"pos"}})");
    EXPECT_EQ(proc.engine->view().params().pos, 0.0);
    // A set that is an array or a bare number has no names to apply, so it is ignored as a whole
    // and crack stays as it was.
    const double crack = proc.engine->view().params().crack;
    send(R"({"type":"engine","m":{"type":"params","values":[1,2]}})");
    send(R"({"type":"engine","m":{"type":"params","values":0.9}})");
    EXPECT_EQ(proc.engine->view().params().crack, crack);
}

TEST_F(EditorTest, TriggerSoundsExactlyLikeTheEngineCall)
{
    // NaN tells the engine call that no position was given, which differs from position 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* message;
        const char* kind;
        double vel, pos;
    };
    // A missing or non-text kind becomes "hit" and a missing velocity 0.8. A position that is
    // present but unreadable, like "x", becomes 0.0 and not NaN. An unknown kind is passed on to
    // the engine as it stands.
    const Case cases[] = {
        {R"({"type":"engine","m":{"type":"trigger"}})", "hit", 0.8, nan},
        {R"({"type":"engine","m":{"type":"trigger","kind":3}})", "hit", 0.8, nan},
        {R"({"type":"engine","m":{"type":"trigger","kind":"rim","vel":"0.5","pos":0.9}})", "rim", 0.5, 0.9},
        {R"({"type":"engine","m":{"type":"trigger","kind":"edge","vel":true,"pos":"x"}})", "edge", 1.0, 0.0},
        {R"({"type":"engine","m":{"type":"trigger","kind":"nonsense","vel":0.7}})", "nonsense", 0.7, nan},
    };
    for (auto& c : cases)
    {
        // The copy must be taken before the message is sent, so that both engines start from the
        // same state. It is renewed for each case, because the processor's engine carries the
        // earlier strikes along.
        korvend::Engine reference = *proc.engine;
        send(c.message);
        reference.trigger(c.kind, c.vel, c.pos);
        // Samples are compared exactly, with no tolerance, so the message has to lead to the same
        // strike with the same numbers as the direct call.
        EXPECT_EQ(render(*proc.engine), render(reference)) << c.message;
        EXPECT_EQ(proc.engine->view().strikes(), reference.view().strikes()) << c.message;
    }
}

TEST_F(EditorTest, ReleaseEndsRollsAndChokesOnly)
{
    send(R"({"type":"engine","m":{"type":"trigger","kind":"roll"}})");
    send(R"({"type":"engine","m":{"type":"trigger","kind":"choke"}})");
    ASSERT_TRUE(proc.engine->view().rolling());
    ASSERT_NE(proc.engine->view().params().choke, 0.0);

    // Copied with the roll and the choke both active. Releasing another kind, no kind or a number
    // must leave the sound identical to this untouched copy.
    korvend::Engine reference = *proc.engine;
    send(R"({"type":"engine","m":{"type":"release","kind":"hit"}})");
    send(R"({"type":"engine","m":{"type":"release"}})");
    send(R"({"type":"engine","m":{"type":"release","kind":7}})");
    EXPECT_EQ(render(*proc.engine, 256), render(reference, 256));
    EXPECT_TRUE(proc.engine->view().rolling());

    // The two releases are independent: ending the roll leaves the choke in place until its own
    // release arrives.
    send(R"({"type":"engine","m":{"type":"release","kind":"roll"}})");
    EXPECT_FALSE(proc.engine->view().rolling());
    EXPECT_NE(proc.engine->view().params().choke, 0.0);
    send(R"({"type":"engine","m":{"type":"release","kind":"choke"}})");
    EXPECT_EQ(proc.engine->view().params().choke, 0.0);
}

TEST_F(EditorTest, ConfigStoresTheObjectReconfiguresAndCalibrates)
{
    const int version = proc.engine->view().layoutVersion();
    // The counter has to rise by exactly one, so a configuration starts a single calibration and
    // not one per changed field.
    const int gen = proc.calibration.generation.load();
    send(
        R"({"type":"engine","m":{"type":"config","cfg":{"body":"war","skin":"goat","surface":"stone","beater":"mallet","size":"28"}}})");
    // The object is stored with all its fields, while the engine gets the values it reads out of
    // it; the size arrives as the text "28" and becomes 28.0.
    EXPECT_EQ(proc.cfg["surface"].toString(), "stone");
    EXPECT_GT(proc.engine->view().layoutVersion(), version);
    EXPECT_EQ(proc.engine->view().drum().body, "war");
    EXPECT_EQ(proc.engine->view().drum().size, 28.0);
    EXPECT_EQ(proc.calibration.generation.load(), gen + 1);
    waitForCalibration(proc);
}

TEST_F(EditorTest, WetAndRoomSizeReadTheirNumbers)
{
    // The text " 2.5e-1x" reads as 0.25: leading blanks are skipped and reading stops at the x.
    // The limits apply after reading, so 3 and 1e30 end at 1 and -2 at 0.
    const std::pair<const char*, float> wets[] = {
        {R"({"type":"wet","v":"abc"})", 0.0f}, {R"({"type":"wet","v":true})", 1.0f},
        {R"({"type":"wet","v":0.35})", 0.35f}, {R"({"type":"wet","v":" 2.5e-1x"})", 0.25f},
        {R"({"type":"wet","v":3})", 1.0f},     {R"({"type":"wet"})", 0.0f}, // the send is held to 0..1
        {R"({"type":"wet","v":1e30})", 1.0f},  {R"({"type":"wet","v":-2})", 0.0f},
    };
    for (auto& [m, expected] : wets)
    {
        send(m);
        EXPECT_EQ(proc.wet.load(), expected) << m;
    }

    // The order matters, because each case starts from the length the previous one left. From 1.5,
    // a request for 1.5009 is 0.0009 away and dropped, while 1.502 is 0.002 away and taken.
    // Lengths are held to 0.4 to 5 and a missing one means 2.6; "1e999" overflows and ends at the
    // upper limit.
    const std::pair<const char*, double> rooms[] = {
        {R"({"type":"roomSize","v":10})", 5.0},
        {R"({"type":"roomSize","v":0.1})", 0.4},
        {R"({"type":"roomSize"})", 2.6},
        {R"({"type":"roomSize","v":"1.5"})", 1.5},
        {R"({"type":"roomSize","v":1.5009})", 1.5}, // within 0.001: nothing happens
        {R"({"type":"roomSize","v":1.502})", 1.502},
        {R"({"type":"roomSize","v":"1e999"})", 5.0},
    };
    for (auto& [m, expected] : rooms)
    {
        send(m);
        EXPECT_DOUBLE_EQ(proc.roomSize.load(), expected) << m;
    }
}

TEST_F(EditorTest, SnapStoresCompactJsonAndMissingSnapStoresNull)
{
    send(R"({"type":"snap","s":{"cfg":{"size":30},"sel":null,"edited":true}})");
    EXPECT_TRUE(proc.session.hasSnap);
    // Fields keep the order in which the page sent them, and no blanks or line breaks are added.
    EXPECT_EQ(proc.session.snap, R"({"cfg":{"size":30},"sel":null,"edited":true})");
    EXPECT_FALSE(proc.session.snap.containsChar('\n'));
    // A message without a snapshot stores the text "null" and still counts as stored, so the flag
    // tells whether the page has sent one and not whether it held anything.
    send(R"({"type":"snap"})");
    EXPECT_EQ(proc.session.snap, "null");
    EXPECT_TRUE(proc.session.hasSnap);
}

TEST_F(EditorTest, MessagesThatAreNotMessagesChangeNothing)
{
    korvend::Engine reference = *proc.engine;
    const juce::String snap = proc.session.snap;
    // Covers values that aren't objects, objects with a missing or wrongly typed type, a name in
    // the wrong case, engine messages without a usable inner message, and a type with no effect
    // here. An array around a valid hello isn't unwrapped.
    const char* junk[] = {"5",
                          "\"hello\"",
                          "[{\"type\":\"hello\"}]",
                          "{}",
                          "{\"type\":7}",
                          "{\"type\":\"HELLO\"}",
                          "{\"type\":\"engine\"}",
                          "{\"type\":\"engine\",\"m\":[1]}",
                          "{\"type\":\"engine\",\"m\":{\"type\":\"launch\"}}",
                          "null",
                          "{\"type\":\"copy\",\"text\":\"x\"}"};
    for (auto* j : junk) send(j);
    EXPECT_FALSE(ed->ready);
    EXPECT_EQ(proc.session.snap, snap);
    EXPECT_EQ(render(*proc.engine, 256), render(reference, 256));
}

// --- the tick --------------------------------------------------------------------------------

TEST_F(EditorTest, NothingIsSentDrainedOrResetBeforeHello)
{
    // Both are things a tick would otherwise consume: the peak is reset when it is sent and the
    // mirror is drained. They must outlast the wait, so the page gets them once it is there.
    proc.peak = 0.5f;
    proc.mirror.record("pos", 0.3);
    EXPECT_TRUE(tick().isVoid());
    EXPECT_TRUE(peer->batches.empty());
    EXPECT_EQ(proc.peak.load(), 0.5f);
    EXPECT_TRUE(proc.mirror.pending()); // still waiting for a page
}

TEST_F(EditorTest, LayoutComesFirstAfterHelloAndAgainOnlyAfterAConfig)
{
    send(R"({"type":"hello"})");
    auto first = tick();
    ASSERT_TRUE(first.isObject());
    EXPECT_EQ(first["t"].toString(), "batch");
    // The order inside the batch is part of the contract: the layout comes before the frame that
    // relies on it, and the level is last for a hosted processor.
    EXPECT_EQ(kinds(first), (std::vector<juce::String>{"layout", "frame", "level"}));

    auto layout = first["list"][0]["m"];
    const korvend::DrumView e = proc.engine->view();
    EXPECT_EQ(int(layout["version"]), e.layoutVersion());
    EXPECT_EQ(int(layout["N"]), e.modeCount());
    ASSERT_EQ(layout["f"].size(), e.modeCount());
    EXPECT_DOUBLE_EQ(double(layout["f"][0]), e.modeFrequencies()[0]);
    EXPECT_FALSE(bool(layout["floor"]));
    // Converting to bool would accept a number too, so the type is checked separately.
    EXPECT_TRUE(layout["floor"].isBool());
    // Each mode is a row of its own: position 0 holds m and position 2 holds j of the same entry
    // in the engine's table.
    ASSERT_EQ(layout["modes"].size(), 24);
    EXPECT_DOUBLE_EQ(double(layout["modes"][23][2]), korvend::MEMBRANE[23].j);
    EXPECT_EQ(int(layout["modes"][5][0]), int(korvend::MEMBRANE[5].m));

    EXPECT_EQ(kinds(tick()), (std::vector<juce::String>{"frame", "level"}));

    // A parameter change doesn't raise the layout version, so it must not cause another layout.
    send(R"({"type":"engine","m":{"type":"params","values":{"crack":0.1}}})");
    EXPECT_EQ(kinds(tick()), (std::vector<juce::String>{"frame", "level"}));

    send(R"({"type":"engine","m":{"type":"config","cfg":{"body":"frame"}}})");
    auto third = tick();
    EXPECT_EQ(kinds(third), (std::vector<juce::String>{"layout", "frame", "level"}));
    // The layout and the frame sent with it must name the same version, the one the engine has
    // after the configuration.
    EXPECT_EQ(int(third["list"][0]["m"]["version"]), proc.engine->view().layoutVersion());
    EXPECT_EQ(int(third["list"][1]["m"]["version"]), proc.engine->view().layoutVersion());

    // A second hello (a reloaded page) asks for the layout again.
    send(R"({"type":"hello"})");
    EXPECT_EQ(kinds(tick()).front(), "layout");
    waitForCalibration(proc);
}

TEST_F(EditorTest, FrameCarriesTheEngineDisplayState)
{
    send(R"({"type":"hello"})");
    send(R"({"type":"engine","m":{"type":"trigger","kind":"hit","vel":1,"pos":0.4}})");
    // Renders 480 frames, which is 10 ms at 48 kHz, so the strike has sounded before the display
    // state is read.
    render(*proc.engine, 480);
    // Index 1 is the frame, because the first batch after a hello begins with the layout.
    auto frame = tick()["list"][1]["m"];
    // Nothing renders between the tick and this read, so the engine still holds the values the
    // frame was made from.
    const korvend::DrumView e = proc.engine->view();
    EXPECT_EQ(frame["type"].toString(), "frame");
    ASSERT_EQ(frame["en"].size(), e.modeCount());
    for (int i = 0; i < e.modeCount(); ++i) EXPECT_DOUBLE_EQ(double(frame["en"][i]), e.modeEnergies()[size_t(i)]);
    EXPECT_DOUBLE_EQ(double(frame["glide"]), e.glide());
    EXPECT_EQ(int(frame["hits"]), e.strikes());
    EXPECT_GE(e.strikes(), 1);
    EXPECT_DOUBLE_EQ(double(frame["pos"]), e.strikePosition());
    EXPECT_DOUBLE_EQ(double(frame["boom"]), e.boom());
    EXPECT_DOUBLE_EQ(double(frame["choke"]), e.choke());
}

TEST_F(EditorTest, SeventyModWheelMovesSendOneSyncWithTheNewestPosition)
{
    proc.prepareToPlay(48000, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    // Controller 1 is the modulation wheel. Its values run from 1 to 70 at samples 0 to 69, so all
    // seventy moves fall into one block of 256.
    for (int i = 0; i < 70; ++i) midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, i + 1), i);
    proc.processBlock(buffer, midi);

    send(R"({"type":"hello"})");
    auto batch = tick();
    auto k = kinds(batch);
    // Two engine items, one sync and one level: the seventy moves have shrunk to a single item,
    // found at index 2 behind the layout and the frame.
    ASSERT_EQ(k.size(), 2u + 1u + 1u);
    EXPECT_EQ(std::count(k.begin(), k.end(), juce::String("sync")), 1);
    auto item = batch["list"][2];
    EXPECT_EQ(item["name"].toString(), "pos");
    // The last controller value is 70, and the wheel's 0 to 127 spans positions 0 to 0.95: 70 /
    // 127 * 0.95 is about 0.524.
    EXPECT_DOUBLE_EQ(double(item["value"]), 70 / 127.0 * 0.95);
    EXPECT_EQ(k.back(), "level");
    // Sending has emptied the mirror, so the next tick has no sync to repeat.
    EXPECT_FALSE(proc.mirror.pending());
    auto later = kinds(tick());
    EXPECT_EQ(std::count(later.begin(), later.end(), juce::String("sync")), 0);
    waitForCalibration(proc);
}

TEST_F(EditorTest, LevelIsThePeakSinceThePreviousTick)
{
    send(R"({"type":"hello"})");
    proc.peak = 0.75f;
    auto loud = tick();
    EXPECT_DOUBLE_EQ(double(loud["list"][loud["list"].size() - 1]["v"]), 0.75);
    // Sending the level also resets it, so each tick reports only what came after the one before.
    EXPECT_EQ(proc.peak.load(), 0.0f);

    proc.prepareToPlay(48000, 128);
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
    proc.processBlock(buffer, midi); // near silence
    // Read before the tick, because the tick sets the peak back to zero.
    const float quiet = proc.peak.load();
    auto next = tick();
    EXPECT_DOUBLE_EQ(double(next["list"][next["list"].size() - 1]["v"]), double(quiet));
    EXPECT_LT(double(next["list"][next["list"].size() - 1]["v"]), 0.75);
    waitForCalibration(proc);
}

TEST_F(EditorTest, SessionRestoreReloadsThePageAndWaitsForItsHello)
{
    send(R"({"type":"hello"})");
    ASSERT_TRUE(tick().isObject());
    const auto urls = peer->urls.size();

    juce::MemoryBlock blob;
    proc.getStateInformation(blob);
    // Restoring raises the processor's state generation. The editor notices at its next tick by
    // comparing it with the generation it last saw, even though the state here is the processor's
    // own.
    proc.setStateInformation(blob.getData(), int(blob.getSize()));

    // Set to show that neither the reloading tick nor the waiting one takes the level away from
    // the page that is still loading.
    proc.peak = 0.4f;
    EXPECT_TRUE(tick().isVoid()); // this tick reloads
    ASSERT_EQ(peer->urls.size(), urls + 1);
    EXPECT_EQ(peer->urls.back(), WebBrowserComponent::getResourceProviderRoot());
    EXPECT_FALSE(ed->ready);
    EXPECT_EQ(ed->seenGen, proc.stateGen.load());
    EXPECT_TRUE(tick().isVoid()); // no batch until the new page says hello
    EXPECT_EQ(proc.peak.load(), 0.4f);
    // The editor has caught up with the generation, so the second tick doesn't navigate again.
    // Without that step each tick would restart the page before it could say hello.
    EXPECT_EQ(peer->urls.size(), urls + 1);

    send(R"({"type":"hello"})");
    EXPECT_EQ(kinds(tick()).front(), "layout");
    waitForCalibration(proc);
}

TEST_F(EditorTest, HiddenViewGetsNoBatch)
{
    send(R"({"type":"hello"})");
    // Hiding only holds the batches back. The page stays ready, so sending resumes without a
    // second hello once the view is visible.
    ed->web.setVisible(false);
    EXPECT_TRUE(tick().isVoid());
    ed->web.setVisible(true);
    EXPECT_TRUE(tick().isObject());
}

TEST(WebView, EmitScriptHandsTheEventOverAsAValue)
{
    // The JSON goes into the call as a script value, not as a quoted string. The leading check
    // makes the script do nothing in a page where the backend object is absent.
    EXPECT_EQ(WebBrowserComponent::emitScript("fromPlugin", "{\"t\": \"batch\"}"),
              "window.__JUCE__&&window.__JUCE__.backend.emitByBackend(\"fromPlugin\",{\"t\": \"batch\"});");
    // A quote in the event name is escaped, and an empty payload becomes null, so the call stays
    // valid script.
    EXPECT_TRUE(WebBrowserComponent::emitScript("x\"y", "").endsWith("(\"x\\\"y\",null);"));
}

TEST(WebView, InitialisationDataCollectsValuesPerName)
{
    auto options = WebBrowserComponent::Options{}
                       .withNativeIntegrationEnabled()
                       .withInitialisationData("inDaw", false)
                       .withInitialisationData("names", "a</script>")
                       .withInitialisationData("names", 2);
    WebBrowserComponent web(options);
    auto script = web.buildUserScript();
    // A name used once still gets a list with one value; a name used twice collects both in the
    // order they were added, whatever their types.
    EXPECT_TRUE(script.contains("\"inDaw\": [false]")) << script;
    EXPECT_TRUE(script.contains("\"names\": [\"a</script>\", 2]")) << script;
}

// --- outside JSON ----------------------------------------------------------------------------

namespace
{

// Builds n opening brackets followed by n closing ones, so nest(3) gives "[[[]]]": valid JSON that
// is nested n deep.
std::string nest(std::size_t n)
{
    return std::string(n, '[') + std::string(n, ']');
}

// The object the served page hands the bridge in `window.__HV__`, read back as the bridge would.
juce::var servedObject(Ed& ed)
{
    const juce::String page = pageText(*ed.web.serve("/"));
    // Cuts the object out between the assignment and the first ";</script>". The replacements
    // below work on the whole text, snapshot included, so a snapshot used with this helper must
    // not contain those sequences itself.
    const juce::String from = page.fromFirstOccurrenceOf("window.__HV__ = ", false, false);
    const juce::String object = from.upToFirstOccurrenceOf(";</script>", false, false);
    // JUCE reads the unquoted field names of the script object if they are quoted first.
    return juce::JSON::parse(object.replace("{ sr:", "{ \"sr\":")
                                 .replace(", userKey:", ", \"userKey\":")
                                 .replace(", roomSize:", ", \"roomSize\":")
                                 .replace(", saved:", ", \"saved\":")
                                 .replace(", unread:", ", \"unread\":")
                                 .replace("<\\/", "</"));
}

} // namespace

TEST_F(EditorTest, PageMessagesAreReadWhateverTheirNestingAndQuoting)
{
    // Deep nesting beside the fields a message uses is left out and the message applied; a text
    // that is not JSON (single quotes, never closed) is ignored. None of it can exhaust the stack.
    const std::string deep = nest(100000);
    // The string "[[[[" shows that brackets inside a text don't count as nesting, and the escaped
    // quote that a string's end is found correctly before the deep part. In the last three cases
    // the text as a whole isn't JSON, so even a readable hello at its start must not count.
    const struct
    {
        std::string payload;
        bool applies;
    } cases[] = {
        {R"({"type":"hello","x":)" + deep + "}", true},
        {R"({"x":["\"",)" + deep + R"(],"type":"hello"})", true},
        {R"({"x":"[[[[","type":"hello"})", true},
        {R"({"x":['"',)" + deep + R"(],"type":"hello"})", false},
        {R"({"type":"hello","x":)" + std::string(100000, '['), false},
        {R"({'type':'hello'})", false},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case; otherwise a hello from an earlier one would make an ignored
        // message look applied.
        ed->ready = false;
        post(c.payload.c_str());
        EXPECT_EQ(ed->ready, c.applies) << c.payload.substr(0, 24);
    }

    // The size stands behind the deep part, so its arrival shows that reading goes on after the
    // skipped value.
    post((R"({"type":"snap","s":{"cfg":{"body":"war","extra":)" + deep + R"(,"size":40},"name":"x"}})").c_str());
    EXPECT_EQ(proc.session.snap, R"({"cfg":{"body":"war","size":40},"name":"x"})");
}

TEST_F(EditorTest, EveryValidMessageArrivesWhole)
{
    // A name holding U+0000 (stored as U+FFFD) and a drum with an empty key (left out): the rest of
    // each message is applied.
    post(R"({"type":"snap","s":{"name":"a\u0000b","cfg":{"":1,"body":"war"},"n":12345678901234567000}})");
    // The literal is split before the "b" because a hex escape takes every hex digit that follows
    // it, and b is one. The number is too large for a 64-bit signed integer, so it is held as a
    // double, and 12345678901234567168 is the nearest one.
    EXPECT_EQ(proc.session.snap, juce::String::fromUTF8("{\"name\":\"a\xEF\xBF\xBD" "b\",\"cfg\":{\"body\":\"war\"},"
                                                "\"n\":12345678901234567168}"));
    post(R"({"type":"engine","m":{"type":"config","cfg":{"":{"x":1},"body":"war","size":44}}})");
    waitForCalibration(proc);
    EXPECT_EQ(proc.cfg["body"].toString(), "war");
    EXPECT_EQ(proc.engine->view().drum().body, "war");
    EXPECT_DOUBLE_EQ(proc.engine->view().drum().size, 44.0);
    post(R"({"type":"engine","m":{"type":"params","values":{"":1,"damp":0.35}}})");
    EXPECT_DOUBLE_EQ(proc.engine->view().params().damp, 0.35);
}

TEST_F(EditorTest, AMessageWithManyKeysIsReadWithinTheMemberLimits)
{
    // The known name stands first, ahead of 200,000 unknown ones, so it is applied even if reading
    // stops taking members before the end.
    std::string values = R"({"damp":0.3)";
    for (int i = 0; i < 200000; ++i) values += ",\"x" + std::to_string(i) + "\":1";
    values += "}";
    post((R"({"type":"engine","m":{"type":"params","values":)" + values + "}}").c_str());
    EXPECT_DOUBLE_EQ(proc.engine->view().params().damp, 0.3);
}

TEST_F(EditorTest, SnapshotReadPartlyIsServedWithWhatWasLeftOut)
{
    proc.session.hasSnap = true;
    const juce::String stored(R"({"cfg":{"body":"war","extra":)" + nest(1000) + R"(,"size":40},"user":"[]"})");
    // Written straight into the session, because a snapshot sent by the page would already have
    // lost its deep part on arrival.
    proc.session.snap = stored;
    juce::var hv = servedObject(*ed);
    EXPECT_EQ(juce::JSON::toString(hv["saved"], true), R"({"cfg": {"body": "war", "size": 40}, "user": "[]"})");
    // False means that part of the snapshot was readable and the rest is listed as dropped; true
    // means that nothing of it could be used.
    EXPECT_EQ(hv["unread"]["whole"], juce::var(false));
    EXPECT_EQ(hv["unread"]["count"], juce::var(1));
    EXPECT_EQ(hv["unread"]["dropped"][0].toString(), "/cfg/extra (nested too deep)");
    EXPECT_EQ(proc.session.snap, stored); // the stored text stays whole until the page stores one

    // Not JSON at all: no saved state, and the page learns why, so it can keep the session's text.
    proc.session.snap = "{\"cfg\":{'body':'war'}}";
    hv = servedObject(*ed);
    EXPECT_TRUE(hv["saved"].isVoid());
    EXPECT_EQ(hv["unread"]["whole"], juce::var(true));
    // Bytes are counted from zero: {"cfg":{ fills bytes 0 to 7, so the single quote is byte 8.
    EXPECT_EQ(hv["unread"]["reason"].toString(), "not JSON: expected a key in double quotes at byte 8");
    EXPECT_TRUE(proc.session.hasSnap);

    // A snapshot read whole adds nothing to the object.
    proc.session.snap = R"({"cfg":{"body":"war"}})";
    EXPECT_TRUE(pageText(*ed->web.serve("/")).contains(R"(saved: {"cfg":{"body":"war"}} };)"));
}

TEST_F(EditorTest, SavedStateIsServedAsStandardJson)
{
    proc.session.hasSnap = true;
    // The single-quoted value at the end makes the whole text invalid, so nothing is served as
    // saved, although the fields in front of it are well formed.
    proc.session.snap = juce::String::fromUTF8(R"({"name":"bell\u0007 ☂","size":12345678901234567000,"a":'x'})");
    EXPECT_TRUE(pageText(*ed->web.serve("/")).contains("saved: null, unread: {"));
    proc.session.snap = juce::String::fromUTF8(R"({"name":"bell\u0007 ☂","size":12345678901234567000})");
    const juce::String page = pageText(*ed->web.serve("/"));
    EXPECT_TRUE(page.contains(R"(saved: {"name":"bell\u0007 \u2602","size":12345678901234567168} };)")) << page.substring(0, 400);
}

// --- the room length of this instance --------------------------------------------------------

TEST_F(EditorTest, PageCarriesTheRoomLengthOfThisInstance)
{
    // The page's storage is one for every instance and project; the length the page plays is the
    // processor's: a fresh instance's default, then what the page set, then what a session brought.
    const auto servedRoom = [this] { return servedObject(*ed)["roomSize"]; };
    EXPECT_DOUBLE_EQ(double(servedRoom()), 2.6);
    send(R"({"type":"roomSize","v":3.05})");
    EXPECT_DOUBLE_EQ(double(servedRoom()), 3.05);

    // A session saved before any page stored a snapshot hands the page no "saved" object: the
    // room length reaches it all the same.
    const struct
    {
        const char* snapshot;
        bool pageStored;
        double room;
    } sessions[] = {
        {R"({"cfg":{"body":"war"},"roomSize":4.2})", true, 4.2},
        {R"({"cfg":{"body":"war"},"roomSize":9})", true, 5.0},
        {R"({"cfg":{"body":"war"},"roomSize":1.7})", false, 1.7},
        {R"({"cfg":{"body":"war"}})", true, 1.7}, // no length: the instance keeps its own
    };
    for (const auto& c : sessions)
    {
        // Builds the blob in the session's own format and hands it over as a host would, so both
        // writing and restoring are exercised.
        hv::SessionState session;
        session.snap = c.snapshot;
        session.hasSnap = c.pageStored;
        juce::MemoryBlock blob;
        session.write(blob);
        proc.setStateInformation(blob.getData(), int(blob.getSize()));
        const juce::var hv = servedObject(*ed);
        EXPECT_DOUBLE_EQ(double(hv["roomSize"]), c.room) << c.snapshot;
        EXPECT_EQ(hv["saved"].isObject(), c.pageStored) << c.snapshot;
    }
    waitForCalibration(proc);
}

// --- the Standalone's sound device -----------------------------------------------------------

TEST(StandaloneEditor, BatchesSayWhetherASoundDeviceRunsTheProcessor)
{
    // JUCE reads this setting while a processor is being constructed, so it must be set before
    // that. It is put back right afterwards, so that processors made later count as hosted again.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    Proc standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    waitForCalibration(standalone);
    Ed editor(standalone);
    editor.stopTimer();
    Recorder* view = lastRecorder;
    ASSERT_TRUE(editor.web.buildUserScript().contains("\"inDaw\": [false]"));
    editor.onMessage(parse(R"({"type":"hello"})"));

    // The last item of each batch: a Standalone whose device never opened has never been prepared.
    const auto audio = [&]
    {
        // Each call makes the editor send a fresh batch, and the item of interest is the last one.
        // A hosted processor's batch ends with the level instead.
        editor.timerCallback();
        return view->batches.back()["list"].getArray()->getLast();
    };
    const struct
    {
        const char* what;
        std::function<void()> step;
        bool running;
    } steps[] = {
        {"no device", [] {}, false},
        {"a device opened", [&] { standalone.prepareToPlay(44100, 512); }, true},
        {"still open", [] {}, true},
        {"the device closed", [&] { standalone.releaseResources(); }, false},
        {"another device opened", [&] { standalone.prepareToPlay(48000, 256); }, true},
    };
    for (const auto& s : steps)
    {
        s.step();
        const juce::var item = audio();
        EXPECT_EQ(item["t"].toString(), "audio") << s.what;
        // A number would also convert to bool, so the type is checked before the value.
        EXPECT_TRUE(item["running"].isBool()) << s.what;
        EXPECT_EQ(bool(item["running"]), s.running) << s.what;
    }
    waitForCalibration(standalone);
}

// --- the window around the editor ------------------------------------------------------------

TEST(WindowLimits, AHostWindowHoldingTheEditorKeepsToItsLimitsAtTheHostsScale)
{
    Proc p;
    waitForCalibration(p);
    Ed editor(p);
    editor.stopTimer();
    juce::Component host; // a plug-in wrapper's window: the editor's area and nothing else
    host.addAndMakeVisible(editor);
    const auto& limits = *editor.getConstrainer();
    // With no scaling and nothing around the editor, the window's minimum is the editor's own.
    EXPECT_EQ(hv::WindowLimits::smallestOf(host, editor, limits), juce::Rectangle<int>(900, 600));

    // A host's scale factor is a transform on the editor: the window is that much larger.
    editor.setScaleFactor(1.5f);
    // The limits grow with the scale: 900 * 1.5 is 1350 and 600 * 1.5 is 900.
    EXPECT_EQ(hv::WindowLimits::smallestOf(host, editor, limits), juce::Rectangle<int>(1350, 900));
    const auto largest = hv::WindowLimits::largestOf(host, editor, limits);
    EXPECT_EQ(largest.getWidth(), juce::roundToInt(1.5 * limits.getMaximumWidth()));
    EXPECT_EQ(largest.getHeight(), juce::roundToInt(1.5 * limits.getMaximumHeight()));
    // Taken out while both components are alive; the host is declared last and is therefore
    // destroyed first.
    host.removeChildComponent(&editor);
}

// --- the host's parameters and the project's modified mark ----------------------------------


TEST_F(EditorTest, APageChangeOfTheUsersMarksTheProjectAndOneItOnlyFollowedDoesNot)
{
    HostEar ear;
    // The listener is a local object, so it has to be removed again before the test ends, while
    // the processor lives on in the fixture.
    proc.addListener(&ear);
    const struct
    {
        const char* message;
        int marks;
    } cases[] = {
        {R"({"type":"snap","s":{"params":{"crack":0.4}},"changed":true})", 1},
        {R"({"type":"snap","s":{"params":{"crack":0.4}},"changed":false})", 0}, // the host's own change, followed
        {R"({"type":"snap","s":{"params":{"crack":0.4}}})", 0},                 // a stroke: nothing changed
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so the expected number counts the marks of a single message.
        ear.stateChanged = 0;
        send(c.message);
        EXPECT_EQ(ear.stateChanged, c.marks) << c.message;
        // The changed flag only decides about the mark and isn't part of the stored text, which is
        // why all three cases store the same snapshot.
        EXPECT_EQ(proc.session.snap, R"({"params":{"crack":0.4}})") << "stored all the same";
    }
    proc.removeListener(&ear);
}

TEST_F(EditorTest, PageControlsMoveTheHostsParametersInsideTheirGestures)
{
    HostEar ear;
    proc.addListener(&ear);
    const int tension = proc.hostParameter("tension")->getParameterIndex();
    send(R"({"type":"gesture","key":"tension","on":true})");
    send(R"({"type":"engine","m":{"type":"param","name":"tension","value":2.5}})");
    send(R"({"type":"engine","m":{"type":"param","name":"tension","value":3}})");
    send(R"({"type":"gesture","key":"tension","on":false})");
    EXPECT_EQ(ear.begun, std::vector<int>{tension});
    // Two values fall between one beginning and one end, so the host sees a single gesture. These
    // checks come before the room and the drum are sent, so the lists hold nothing but the
    // tension.
    EXPECT_EQ(ear.changed, (std::vector<int>{tension, tension}));
    EXPECT_EQ(ear.ended, std::vector<int>{tension});
    EXPECT_NEAR(proc.hostParameter("tension")->plain(), 3.0, 1e-6);
    EXPECT_NEAR(proc.engine->view().params().tension, 3.0, 1e-12);

    // The room's send (0.9 of the page's value reaches the hall), its length, and a new drum.
    send(R"({"type":"wet","v":0.45})");
    send(R"({"type":"roomSize","v":1.7})");
    send(R"({"type":"engine","m":{"type":"config","cfg":{"body":"frame","skin":"goat","beater":"hand","size":20}}})");
    // The wet value 0.45 is 0.9 times the parameter's value, so the parameter has to read 0.5.
    EXPECT_NEAR(proc.hostParameter("room")->plain(), 0.5, 1e-6);
    EXPECT_NEAR(proc.hostParameter("roomSize")->plain(), 1.7, 1e-6);
    EXPECT_EQ(proc.hostParameter("body")->choiceKey(), "frame");
    EXPECT_EQ(proc.hostParameter("skin")->choiceKey(), "goat");
    EXPECT_EQ(proc.hostParameter("beater")->choiceKey(), "hand");
    EXPECT_EQ(proc.hostParameter("size")->plain(), 20.0);
    for (auto* q : proc.hostParameters()) EXPECT_EQ(q->hostChanges(), 0u) << "the page's values are not the host's";
    proc.removeListener(&ear);
    waitForCalibration(proc);
}

TEST_F(EditorTest, WhatTheHostSetsReachesThePageAtTheNextTick)
{
    send(R"({"type":"hello"})");
    // Uses up the first batch, so that the host's changes below are examined in a batch of their
    // own.
    tick();
    auto* tension = proc.hostParameter("tension");
    auto* body = proc.hostParameter("body");
    auto* size = proc.hostParameter("size");
    auto* room = proc.hostParameter("roomSize");
    // This is the call a host makes, and it takes a value from 0 to 1, so the plain value is
    // converted first.
    tension->setValue(tension->normalisedOf(-4.0));
    body->setValue(body->normalisedOf(1.0));
    size->setValue(size->normalisedOf(44.0));
    room->setValue(room->normalisedOf(3.0));
    const juce::var batch = tick();
    std::map<juce::String, juce::var> host; // by what they carry
    // Parameter items are filed under their name, the others under what they carry. A repeated key
    // would overwrite the earlier item, so the size counts distinct entries.
    for (auto& item : *batch["list"].getArray())
        if (item["t"] == "host") host[item["what"] == "param" ? item["name"].toString() : item["what"].toString()] = item;
    // Four parameters were set, but the body and the size travel together in one drum
    // configuration, leaving three items.
    ASSERT_EQ(host.size(), 3u);
    EXPECT_NEAR(double(host["tension"]["value"]), -4.0, 1e-6);
    EXPECT_NEAR(double(host["roomSize"]["value"]), 3.0, 1e-6);
    EXPECT_EQ(host["cfg"]["cfg"]["body"].toString(), "war");
    EXPECT_EQ(double(host["cfg"]["cfg"]["size"]), 44.0);
    // The drum the host asked for is built, and nothing is sent twice.
    EXPECT_EQ(proc.cfg.getProperty("body", {}).toString(), "war");
    const juce::var next = tick();
    for (auto& item : *next["list"].getArray()) EXPECT_NE(item["t"].toString(), "host");
    waitForCalibration(proc);
}
