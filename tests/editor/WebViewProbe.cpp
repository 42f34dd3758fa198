// A window with nothing but the web view, for the end-to-end test: it serves a small test page
// through the resource provider, answers the page's "hello", sends it a batch every 33 ms and
// times the page's answers, while the page starts (it fetches an 80 MB file meanwhile) and once
// it has started ("settled"). Commands on stdin: "hide" and "show" hide and show the view; "close"
// destroys the window (and so the view) and reports whether the helper process went with it;
// "quit" ends the program.
//
// With "--page" it serves the instrument page and its bridge instead, rewritten as the editor
// does, and reports how long the page took to say hello: "PAGE startup_ms=...".
//
// Output lines: "HELLO n" for each page load, "RESULT key=value ...", "KEY k" for each key the
// page sees, "CLOSED helper_gone=0|1".

#include "Editor.h"
#include "webview/WebBrowserComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

const char* const testPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>probe</title>
<style>html,body{margin:0;height:100%;background:#22aa66;color:#fff;font:64px sans-serif}</style>
</head><body><p id="msg">hello</p>
<script>
  const backend = window.__JUCE__.backend;
  const send = (m) => backend.emitEvent('toPlugin', m);
  let batches = 0;
  backend.addEventListener('fromPlugin', (b) => {
    batches++;
    if (b && b.t === 'batch') send({ type: 'ack', seq: b.seq, batches });
  });
  let stored = 'none';
  try { stored = localStorage.getItem('probe.key') || 'none'; localStorage.setItem('probe.key', 'kept'); }
  catch (e) { stored = 'error'; }
  send({ type: 'hello', init: window.__JUCE__.initialisationData, stored });
  fetch('data.json?x=1').then(async (r) => {
    const body = await r.json();
    const missing = await fetch('missing.txt');
    send({ type: 'fetch', ct: r.headers.get('content-type'), answer: body.answer, missing: missing.status });
  }).catch((e) => send({ type: 'fetch', error: String(e) }));
  // Leaving the resource root must be refused: the page stays and reports after a moment.
  setTimeout(() => { location.href = 'http://127.0.0.1:9/elsewhere.html'; }, 100);
  setTimeout(() => send({ type: 'still-here' }), 900);
  // A file export, the way the instrument page exports its saved sounds: a blob behind a link.
  setTimeout(() => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['{"probe":true}'], { type: 'application/json' }));
    a.download = 'probe-export.json';
    document.body.appendChild(a);
    a.click();
  }, 300);
  // A resource larger than anything that fits into one frame or the send queue arrives whole.
  fetch('big.bin').then((r) => r.arrayBuffer()).then((b) => {
    const v = new Uint8Array(b);
    let ok = v.length > 0;
    for (let i = 0; i < v.length; i += 4099) ok = ok && v[i] === (i * 7) % 251;
    send({ type: 'big', bytes: v.length, ok });
  }).catch((e) => send({ type: 'big', bytes: -1, error: String(e) }));
  // Keys typed into the view reach the page (the instrument plays from the keyboard).
  window.addEventListener('keydown', (e) => send({ type: 'key', key: e.key }));
</script></body></html>)html";

std::vector<pid_t> helperChildren()
{
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (d == nullptr) return out;
    while (dirent* e = readdir(d))
    {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(korvend-webview)") == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
        if (ppid == getpid() && state != 'Z') out.push_back(pid);
    }
    closedir(d);
    return out;
}

class Probe : public juce::Component, private juce::Timer
{
  public:
    explicit Probe(bool instrumentPage)
        : page(instrumentPage),
          web(hv::WebBrowserComponent::Options{}
                  .withNativeIntegrationEnabled()
                  .withInitialisationData("inDaw", false)
                  .withKeepPageLoadedWhenBrowserIsHidden()
                  .withResourceProvider([this](const juce::String& path)
                                        { return page ? servePage(path) : serve(path); })
                  .withEventListener("toPlugin", [this](const juce::var& m) { onMessage(m); }))
    {
        addAndMakeVisible(web);
        setSize(900, 600);
        web.goToURL(hv::WebBrowserComponent::getResourceProviderRoot());
    }

    ~Probe() override { stopTimer(); }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff15110c)); }
    void resized() override { web.setBounds(getLocalBounds()); }

    void start() { shownAt = Clock::now(); }

    void showView(bool show)
    {
        web.setVisible(show);
        std::printf("VIEW %s\n", show ? "shown" : "hidden");
        std::fflush(stdout);
    }

  private:
    static std::optional<hv::WebBrowserComponent::Resource> servePage(const juce::String& path)
    {
        auto name = hv::resourceName(path);
        if (name.isEmpty() || name == "index.html")
        {
            auto html =
                hv::rewritePage(juce::String::fromUTF8(BinaryData::index_html, BinaryData::index_htmlSize),
                                48000, "korvend.user", "null");
            return hv::makeResource(html.toRawUTF8(), html.getNumBytesAsUTF8(), "text/html");
        }
        if (name == "bridge.js")
            return hv::makeResource(BinaryData::bridge_js, size_t(BinaryData::bridge_jsSize),
                                    "text/javascript");
        return std::nullopt;
    }

    static std::optional<hv::WebBrowserComponent::Resource> serve(const juce::String& path)
    {
        auto make = [](const juce::String& text, const char* mime)
        {
            hv::WebBrowserComponent::Resource r;
            auto* p = reinterpret_cast<const std::byte*>(text.toRawUTF8());
            r.data.assign(p, p + text.getNumBytesAsUTF8());
            r.mimeType = mime;
            return r;
        };
        auto name = path.upToFirstOccurrenceOf("?", false, false);
        if (name == "/" || name == "/index.html") return make(testPage, "text/html");
        if (name == "/data.json") return make("{\"answer\":42}", "application/json");
        if (name == "/big.bin")
        {
            // Made once: generating it byte by byte on every request kept the message thread
            // (which also times the batches) busy for a second on a loaded machine.
            static const std::vector<std::byte> bigBody = []
            {
                std::vector<std::byte> b(bigBytes);
                for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::byte((i * 7) % 251);
                return b;
            }();
            hv::WebBrowserComponent::Resource r;
            r.data = bigBody;
            r.mimeType = "application/octet-stream";
            return r;
        }
        return std::nullopt;
    }

    void onMessage(const juce::var& m)
    {
        auto type = m["type"].toString();
        if (type == "hello")
        {
            std::printf("HELLO %d\n", ++hellos);
            std::fflush(stdout);
            if (hellos > 1) return;
            helloAfter = std::chrono::duration<double, std::milli>(Clock::now() - shownAt).count();
            if (page)
            {
                std::printf("PAGE startup_ms=%.0f\n", helloAfter);
                std::fflush(stdout);
                return;
            }
            inDaw = juce::JSON::toString(m["init"], true);
            stored = m["stored"].toString();
            startTimer(33);
        }
        else if (type == "ack")
        {
            auto it = sentAt.find(int(m["seq"]));
            if (it != sentAt.end())
            {
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - it->second).count();
                if (!startFigures()) rtts.push_back(ms);
                if (settledFrom > 0 && it->first >= settledFrom) settledRtts.push_back(ms);
                sentAt.erase(it);
            }
            batchesSeen = int(m["batches"]);
        }
        else if (type == "fetch")
        {
            fetchType = m["ct"].toString();
            fetchAnswer = m["answer"].toString();
            missing = m["missing"].toString();
        }
        else if (type == "big")
        {
            big = m["bytes"].toString() + (bool(m["ok"]) ? "" : "-corrupt");
        }
        else if (type == "still-here")
        {
            stillHere = true;
        }
        else if (type == "key")
        {
            std::printf("KEY %s\n", m["key"].toString().toRawUTF8());
            std::fflush(stdout);
        }
        // The page's own start (its fetches, the 80 MB file) is over: the batches sent from now
        // on time the view's round trip alone.
        if (settledFrom == 0 && stillHere && fetchType.isNotEmpty() && big.isNotEmpty()) settledFrom = seq + 1;
        report();
    }

    void timerCallback() override
    {
        auto* batch = new juce::DynamicObject();
        batch->setProperty("t", "batch");
        batch->setProperty("seq", ++seq);
        sentAt[seq] = Clock::now();
        web.emitEventIfBrowserIsVisible("fromPlugin", juce::var(batch));
    }

    struct Spread
    {
        double median, p95, max;
    };

    static Spread spreadOf(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return {v[v.size() / 2], v[v.size() * 95 / 100], v.back()};
    }

    // The round trips from hello until at least 60 batches have come back and the page has
    // started, and those of 30 batches sent after it had started.
    bool startFigures() const { return rtts.size() >= 60 && settledFrom > 0; }

    void report()
    {
        if (reported || !startFigures() || settledRtts.size() < 30) return;
        reported = true;
        auto all = spreadOf(rtts), settled = spreadOf(settledRtts);
        std::printf("RESULT startup_ms=%.0f rtt_median_ms=%.2f rtt_p95_ms=%.2f rtt_max_ms=%.2f "
                    "settled_rtt_median_ms=%.2f settled_rtt_p95_ms=%.2f settled_rtt_max_ms=%.2f batches=%d "
                    "fetch_type=%s fetch_answer=%s missing=%s still_here=%d stored=%s init=%s helpers=%zu big=%s\n",
                    helloAfter, all.median, all.p95, all.max, settled.median, settled.p95, settled.max, batchesSeen, fetchType.toRawUTF8(), fetchAnswer.toRawUTF8(), missing.toRawUTF8(),
                    stillHere ? 1 : 0, stored.toRawUTF8(), inDaw.removeCharacters(" ").toRawUTF8(),
                    helperChildren().size(), big.toRawUTF8());
        std::fflush(stdout);
    }

    bool page;
    hv::WebBrowserComponent web;
    Clock::time_point shownAt = Clock::now();
    double helloAfter = 0;
    std::map<int, Clock::time_point> sentAt;
    std::vector<double> rtts, settledRtts;
    int seq = 0, batchesSeen = 0, hellos = 0;
    int settledFrom = 0; // the first batch sent after the page's start, once known
    juce::String fetchType, fetchAnswer, missing, inDaw, stored, big;
    // Beyond the helper queue's 32 MB and a frame's 64 MB.
    static constexpr std::size_t bigBytes = 80u << 20;
    bool stillHere = false, reported = false;
};

class Window : public juce::DocumentWindow
{
  public:
    explicit Window(bool instrumentPage)
        : juce::DocumentWindow("Korvend web view probe", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar(false);
        auto* probe = new Probe(instrumentPage);
        setContentOwned(probe, true);
        setVisible(true);
        probe->start();
    }
};

} // namespace

// A JUCE application, so that JUCE sets up X the way it does for the Standalone (thread support,
// its error handlers).
class ProbeApp : public juce::JUCEApplication
{
  public:
    const juce::String getApplicationName() override { return "korvend-webview-probe"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        window = std::make_unique<Window>(commandLine.contains("--page"));
        commands = std::thread(
            [this]
            {
                std::string line;
                while (std::getline(std::cin, line))
                {
                    if (line == "close")
                        juce::MessageManager::callAsync([this] { closeWindow(); });
                    else if (line == "hide" || line == "show")
                        juce::MessageManager::callAsync(
                            [this, show = line == "show"]
                            {
                                if (window == nullptr) return;
                                if (auto* probe = dynamic_cast<Probe*>(window->getContentComponent()))
                                    probe->showView(show);
                            });
                    else if (line == "quit")
                        break;
                }
                juce::MessageManager::callAsync([] { juce::JUCEApplication::quit(); });
            });
    }

    void shutdown() override
    {
        window.reset();
        if (commands.joinable()) commands.detach(); // blocked on stdin; the process is ending
    }

    void systemRequestedQuit() override { quit(); }

  private:
    void closeWindow()
    {
        window.reset();
        bool gone = false;
        for (int i = 0; i < 300 && !gone; ++i)
        {
            gone = helperChildren().empty();
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("CLOSED helper_gone=%d\n", gone ? 1 : 0);
        std::fflush(stdout);
    }

    std::unique_ptr<Window> window;
    std::thread commands;
};

START_JUCE_APPLICATION(ProbeApp)
