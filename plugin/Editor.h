#pragma once
// The plug-in's window: one web view showing the instrument page, served from compiled-in
// resources, and the plug-in's end of the page's message channel. Everything here runs on the
// message thread and reaches the drum only through the processor's requests and its picture.

#include "DisplayState.h"
#include "HostParameters.h"
#include "Json.h"
#include "Messages.h"
#include "WindowLimits.h"
#include "webview/WebBrowserComponent.h"

#include <BinaryData.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace hv
{

template <typename Glue> class Processor;

// --- serving the page ------------------------------------------------------------------------

// The processor's rate as the page reads it: general notation, at most six significant digits.
inline juce::String formatRate(double sr)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", sr);
    return buf;
}

// The stored snapshot as it may appear inside the page's first script. A host's state blob is
// outside input, so the text is never injected as it stands: it is read as JSON (hv::json, so a
// value nested too deep or past the member limits is left out and listed in `report`) and written
// out again compact, every string fully escaped and plain ASCII. Text that is not JSON becomes
// null. Inside the script element "</" would end it and "<!--" would change how it is parsed: both
// can occur only inside strings, where the added backslash vanishes again.
inline juce::String savedScriptText(const juce::String& snap, bool hasSnap, json::Report* report = nullptr)
{
    if (!hasSnap) return "null";
    json::Report local;
    json::Report& r = report != nullptr ? *report : local;
    const juce::var parsed = json::read(snap, r);
    if (r.failed()) return "null";
    return juce::String(json::write(parsed, json::Style::Script).c_str())
        .replace("<!--", "<\\!--")
        .replace("</", "<\\/");
}

// What the page is told when its stored snapshot could not be read whole: nothing when it could,
// else an object {"whole": the snapshot could not be read at all (saved is null), "count": values
// left out, "dropped": JSON Pointers of the first of them with why, "reason": why reading failed}.
inline juce::String unreadScriptText(const json::Report& report)
{
    if (report.complete()) return {};
    auto* o = new juce::DynamicObject();
    const juce::var v(o);
    o->setProperty("whole", report.failed());
    o->setProperty("count", static_cast<juce::int64>(report.droppedCount));
    juce::Array<juce::var> dropped;
    for (const auto& d : report.dropped) dropped.add(juce::String::fromUTF8(d.c_str()));
    o->setProperty("dropped", dropped);
    o->setProperty("reason",
                   report.failed() ? juce::String::fromUTF8(report.summary().c_str()) : juce::String());
    return juce::String(json::write(v, json::Style::Script).c_str()).replace("</", "<\\/");
}

// The page with the initialisation object and the bridge inserted right after its "<head>", or
// at its very start when it has none. `unread`, when not empty, is added to the object as its
// field "unread"; `roomSeconds`, when given, as "roomSize": the room length of this instance,
// which the page shows and plays instead of any length its storage holds from elsewhere.
inline juce::String rewritePage(const juce::String& page, double sr, const juce::String& userKey,
                                const juce::String& saved, const juce::String& unread = {},
                                std::optional<double> roomSeconds = std::nullopt)
{
    juce::String inject;
    inject << "<script>window.__HV__ = { sr: " << formatRate(sr) << ", userKey: \"" << userKey << "\"";
    if (roomSeconds && std::isfinite(*roomSeconds))
        inject << ", roomSize: " << json::write(juce::var(*roomSeconds), json::Style::Script).c_str();
    inject << ", saved: " << saved;
    if (unread.isNotEmpty()) inject << ", unread: " << unread;
    inject << " };</script><script src=\"bridge.js\"></script>";
    const int head = page.indexOf("<head>");
    if (head < 0) return inject + page;
    return page.substring(0, head + 6) + inject + page.substring(head + 6);
}

// The resource name of a requested path: the query cut off, then the last path component.
inline juce::String resourceName(const juce::String& path)
{
    const juce::String noQuery = path.upToFirstOccurrenceOf("?", false, false);
    return noQuery.fromLastOccurrenceOf("/", false, false);
}

inline WebBrowserComponent::Resource makeResource(const char* data, std::size_t size, const char* mime)
{
    WebBrowserComponent::Resource r;
    r.data.resize(size);
    if (size > 0) std::memcpy(r.data.data(), data, size);
    r.mimeType = mime;
    return r;
}

// --- the editor ------------------------------------------------------------------------------

template <typename Glue> class Editor : public juce::AudioProcessorEditor, public juce::Timer
{
  public:
    static constexpr juce::uint32 BACKGROUND = 0xff15110c; // the page's own darkest brown
    static constexpr int TICK_MS = 33;                     // about 30 batches a second

    explicit Editor(Processor<Glue>& p)
        : juce::AudioProcessorEditor(p), proc(p), web(makeOptions()), seenGen(p.stateGen.load())
    {
        ready = false;
        layoutSent = -1;
        display.freqs.reserve(64);
        display.energies.reserve(64);
        display.modes.reserve(24);
        addAndMakeVisible(web);
        seenGen = proc.stateGen.load();
        web.goToURL(WebBrowserComponent::getResourceProviderRoot());
        setResizable(true, true);
        const auto largest = WindowSizes::largest();
        setResizeLimits(WindowSizes::MIN_WIDTH, WindowSizes::MIN_HEIGHT, largest.x, largest.y);
        setSize(WindowSizes::OPEN_WIDTH, WindowSizes::OPEN_HEIGHT);
        startTimer(TICK_MS);
    }

    ~Editor() override
    {
        stopTimer(); // no tick may reach the web view while it goes
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(BACKGROUND)); }

    void resized() override { web.setBounds(0, 0, getWidth(), getHeight()); }

    // Serving: the page for the root, a folder or any "index.html"; the bridge for any
    // "bridge.js"; nothing for anything else. Names are compared exactly.
    std::optional<WebBrowserComponent::Resource> serve(const juce::String& path) const
    {
        const juce::String name = resourceName(path);
        if (name.isEmpty() || name == "index.html")
        {
            const juce::String page =
                juce::String::fromUTF8(BinaryData::index_html, BinaryData::index_htmlSize);
            json::Report report;
            const juce::String saved = savedScriptText(proc.session.snap, proc.session.hasSnap, &report);
            logUnread("stored snapshot served to the page", report);
            const juce::String html =
                rewritePage(page, proc.sr, userKey(), saved, unreadScriptText(report), proc.roomSize.load());
            return makeResource(html.toRawUTF8(), html.getNumBytesAsUTF8(), "text/html");
        }
        if (name == "bridge.js")
            return makeResource(BinaryData::bridge_js, static_cast<std::size_t>(BinaryData::bridge_jsSize),
                                "text/javascript");
        return std::nullopt;
    }

    // One "toPlugin" message from the page, applied at once.
    void onMessage(const juce::var& message)
    {
        const juce::String type = text(message.getProperty("type", {}));
        if (type == "hello")
        {
            ready = true;
            layoutSent = -1;
        }
        else if (type == "copy")
        {
            // The clipboard belongs to the window system: there is none before the window is shown.
            if (getPeer() != nullptr)
                juce::SystemClipboard::copyTextToClipboard(text(message.getProperty("text", {})));
        }
        else if (type == "engine")
        {
            onEngineMessage(message.getProperty("m", {}));
        }
        else if (type == "wet")
        {
            const double send = number(message.getProperty("v", {}), 0.0);
            proc.setRoomSend(send);
            proc.pageMoved("room", send / Processor<Glue>::ROOM_SEND);
        }
        else if (type == "roomSize")
        {
            const double seconds = number(message.getProperty("v", {}), 2.6);
            proc.setRoomLength(seconds);
            proc.pageMoved("roomSize", seconds);
        }
        else if (type == "gesture")
        {
            proc.pageGesture(text(message.getProperty("key", {})).toStdString(),
                             static_cast<bool>(message.getProperty("on", false)));
        }
        else if (type == "snap")
        {
            proc.session.store(message.getProperty("s", {}));
            // A snapshot that carries a change of the user's (not one the page only followed)
            // marks the host's project as modified.
            if (message.getProperty("changed", false) == juce::var(true)) proc.soundChanged();
        }
    }

    // One tick: reload after a session restore, else, once the page is ready, one batch of news.
    void timerCallback() override
    {
        if (proc.stateGen.load() != seenGen)
        {
            seenGen = proc.stateGen.load();
            ready = false;
            web.goToURL(WebBrowserComponent::getResourceProviderRoot());
            return;
        }
        if (!ready) return;

        // The picture of the drum as of the audio thread's last block.
        proc.readDisplay(display, layoutSent);

        juce::Array<juce::var> list;
        if (display.layout)
        {
            layoutSent = display.version;
            auto* layout = msg("layout", display.version);
            layout->setProperty("N", display.n);
            layout->setProperty("f", arrv(display.freqs));
            layout->setProperty("floor", display.floor);
            juce::Array<juce::var> modes;
            for (const auto& mode : display.modes)
                modes.add(juce::var(juce::Array<juce::var>{mode[0], mode[1], mode[2]}));
            layout->setProperty("modes", modes);
            list.add(engineMsg(layout));
        }

        auto* frame = msg("frame", display.version);
        frame->setProperty("en", arrv(display.energies));
        frame->setProperty("glide", display.glide);
        frame->setProperty("hits", display.hits);
        frame->setProperty("pos", display.pos);
        frame->setProperty("boom", display.boom);
        frame->setProperty("choke", display.choke);
        list.add(engineMsg(frame));

        addHostMoves(list);

        proc.mirror.take(
            [&list](const char* name, double value)
            {
                auto* item = new juce::DynamicObject();
                item->setProperty("t", "sync");
                item->setProperty("name", name);
                item->setProperty("value", value);
                list.add(juce::var(item));
            });

        auto* level = new juce::DynamicObject();
        level->setProperty("t", "level");
        level->setProperty("v", static_cast<double>(proc.takePeak()));
        list.add(juce::var(level));

        // The Standalone plays through a sound device of its own; the page says when none is open.
        if (!inHost())
        {
            auto* audio = new juce::DynamicObject();
            audio->setProperty("t", "audio");
            audio->setProperty("running", proc.prepared.load());
            list.add(juce::var(audio));
        }

        auto* batch = new juce::DynamicObject();
        batch->setProperty("t", "batch");
        batch->setProperty("list", list);
        web.emitEventIfBrowserIsVisible("fromPlugin", juce::var(batch));
    }

    Processor<Glue>& proc;
    WebBrowserComponent web;
    bool ready = false;
    int layoutSent = -1;
    int seenGen = 0;

  private:
    DisplayState display; // reused from tick to tick, so its vectors keep their capacity
    WindowLimits windowLimits{*this}; // the window holding the editor keeps to its limits

    static juce::String userKey()
    {
        if constexpr (requires { Glue::USER_KEY; })
            return Glue::USER_KEY;
        else
            return "korvend.user";
    }

    bool inHost() const { return proc.wrapperType != juce::AudioProcessor::wrapperType_Standalone; }

    WebBrowserComponent::Options makeOptions()
    {
        return WebBrowserComponent::Options{}
            .withNativeIntegrationEnabled()
            .withInitialisationData("inDaw", inHost())
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withRepeatedEventsDropped()
            .withResourceProvider([this](const juce::String& path) { return serve(path); })
            .withEventListener("toPlugin", [this](const juce::var& m) { onMessage(m); });
    }

    // An engine message: each becomes a request to the processor, which plays it at the audio
    // thread's next block ("calib" is the processor's own and never taken from the page).
    void onEngineMessage(const juce::var& m)
    {
        const juce::String type = text(m.getProperty("type", {}));
        if (type == "config")
        {
            proc.changeDrum(m.getProperty("cfg", {}));
            proc.pageChangedDrum(m.getProperty("cfg", {}));
        }
        else if (type == "params")
        {
            if (auto* values = m.getProperty("values", {}).getDynamicObject())
                for (const auto& p : values->getProperties())
                    setParameter(p.name.toString().toStdString(), number(p.value, 0.0));
        }
        else if (type == "param")
        {
            setParameter(text(m.getProperty("name", {})).toStdString(), number(m.getProperty("value", {}), 0.0));
        }
        else if (type == "trigger")
        {
            proc.playStroke(stringOr(m.getProperty("kind", {}), "hit"), number(m.getProperty("vel", {}), 0.8),
                            number(m.getProperty("pos", {}), std::numeric_limits<double>::quiet_NaN()));
        }
        else if (type == "release")
        {
            proc.endStroke(stringOr(m.getProperty("kind", {}), ""));
        }
    }

    // A sound parameter from the page: to the drum, and to the host's parameter of that name.
    void setParameter(const std::string& name, double value)
    {
        proc.setSoundParameter(name, value);
        proc.pageMoved(name, value);
    }

    // What the host set since the last tick, for the page to show: sound parameters and the room
    // one by one, the drum's materials and size as one configuration.
    void addHostMoves(juce::Array<juce::var>& list)
    {
        proc.serviceHost();
        juce::DynamicObject* drum = nullptr;
        proc.takeHostMoves(
            [&](const HostParameter& p)
            {
                using Target = HostParameter::Target;
                const juce::String id = p.getParameterID();
                if (p.target() == Target::sound || p.target() == Target::room || p.target() == Target::roomSize)
                {
                    auto* item = new juce::DynamicObject();
                    item->setProperty("t", "host");
                    item->setProperty("what", p.target() == Target::roomSize ? "roomSize" : "param");
                    item->setProperty("name", id);
                    item->setProperty("value", p.plain());
                    list.add(juce::var(item));
                    return;
                }
                if (drum == nullptr) drum = new juce::DynamicObject();
                if (p.target() == Target::size)
                    drum->setProperty("size", p.plain());
                else
                    drum->setProperty(id, juce::String(p.choiceKey()));
            });
        if (drum == nullptr) return;
        auto* item = new juce::DynamicObject();
        item->setProperty("t", "host");
        item->setProperty("what", "cfg");
        item->setProperty("cfg", juce::var(drum));
        list.add(juce::var(item));
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Editor)
};

} // namespace hv
