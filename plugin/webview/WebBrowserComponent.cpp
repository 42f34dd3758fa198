#include "WebBrowserComponent.h"

#include "HelperProcess.h"
#include "../Messages.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>

#include <mutex>

#ifndef HV_WEBVIEW_HELPER_NAME
#define HV_WEBVIEW_HELPER_NAME "hv-webview"
#endif

namespace hv
{

namespace
{

WebBrowserComponent::PeerFactory& testFactory()
{
    static WebBrowserComponent::PeerFactory factory;
    return factory;
}

// The page-side half of the native integration. Events from the plug-in arrive through
// emitByBackend with their payload already a script value; events to the plug-in leave as JSON
// text through the view's message handler.
const char* const integrationScript = R"js(
(function () {
  'use strict';
  if (window.__JUCE__ && window.__JUCE__.backend) return;
  var listeners = new Map();
  var next = 0;
  function post(text) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.hv) handlers.hv.postMessage(text);
  }
  var backend = {
    addEventListener: function (eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      var id = ++next;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener: function (token) {
      var m = token && listeners.get(token[0]);
      if (m) m.delete(token[1]);
    },
    emitEvent: function (eventId, payload) {
      post(JSON.stringify({ eventId: eventId, payload: payload }));
    },
    emitByBackend: function (eventId, value) {
      var m = listeners.get(eventId);
      if (!m) return;
      Array.from(m.values()).forEach(function (fn) {
        try { fn(value); } catch (e) { console.error(e); }
      });
    }
  };
  window.__JUCE__ = { backend: backend, initialisationData: __HV_INIT__ };
})();
)js";

// The folder of the binary this code is linked into: the plug-in's .so inside its bundle, or the
// Standalone's executable.
juce::File ownBinaryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ownBinaryFolder), &info) != 0 && info.dli_fname != nullptr)
    {
        juce::File f(juce::String::fromUTF8(info.dli_fname));
        if (juce::File::isAbsolutePath(info.dli_fname) && f.existsAsFile()) return f.getParentDirectory();
    }
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}

juce::File dataFolder()
{
    juce::File base;
    if (auto* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && juce::File::isAbsolutePath(xdg))
        base = juce::File(xdg);
    else
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
#if defined(JucePlugin_Manufacturer) && defined(JucePlugin_Name)
    return base.getChildFile(JucePlugin_Manufacturer).getChildFile(JucePlugin_Name).getChildFile("WebView");
#else
    return base.getChildFile(HV_WEBVIEW_HELPER_NAME);
#endif
}

#if JUCE_LINUX || JUCE_BSD

// The Linux view: our helper process, its GtkPlug embedded in this component.
class HelperPeer final : public WebBrowserComponent::Peer, private juce::AsyncUpdater
{
  public:
    explicit HelperPeer(WebBrowserComponent& c) : owner(c) { launch(); }

    ~HelperPeer() override
    {
        stopping = true;
        cancelPendingUpdate();
        // Give the plug back while the helper still owns it, then end the helper.
        embed.reset();
        process.stop();
    }

    void navigate(const juce::String& url) override { send(wire::navigate, {url}); }

    void emit(const juce::String& eventId, const juce::String& json) override
    {
        send(wire::evaluate, {WebBrowserComponent::emitScript(eventId, json)});
    }

    void evaluate(const juce::String& script) override { send(wire::evaluate, {script}); }

    void setShown(bool shown) override
    {
        if (shown != lastShown) send(wire::visible, {shown ? "1" : "0"});
        lastShown = shown;
        attach();
    }

    void resized() override { settle(); }

  private:
    void send(std::uint32_t kind, std::initializer_list<juce::String> fields)
    {
        wire::Frame f;
        f.kind = kind;
        for (auto& s : fields) f.fields.push_back(s.toStdString());
        process.send(f);
    }

    void launch()
    {
        {
            std::lock_guard<std::mutex> g(inboxLock);
            inbox.clear();
            ended = false;
        }
        auto exe = ownBinaryFolder().getChildFile(HV_WEBVIEW_HELPER_NAME);
        bool ok = process.start(
            exe.getFullPathName().toStdString(),
            [this](wire::Frame&& f)
            {
                {
                    std::lock_guard<std::mutex> g(inboxLock);
                    inbox.push_back(std::move(f));
                }
                triggerAsyncUpdate();
            },
            [this]
            {
                {
                    std::lock_guard<std::mutex> g(inboxLock);
                    ended = true;
                }
                triggerAsyncUpdate();
            });
        if (!ok) return; // no helper: the window keeps its own colour

        auto& o = owner.getOptions();
        juce::String flags;
        if (o.getNativeIntegrationsEnabled()) flags << "n";
        if (o.keepsPageLoadedWhenBrowserIsHidden()) flags << "k";
        if (o.getResourceProvider()) flags << "p";
        auto folder = dataFolder();
        folder.createDirectory();
        send(wire::init, {WebBrowserComponent::getResourceProviderRoot(), owner.buildUserScript(),
                          folder.getFullPathName(), o.getAllowedOrigin().value_or(juce::String()), flags});
        lastShown = true;
        if (owner.getLastURL().isNotEmpty()) navigate(owner.getLastURL());
    }

    // The embedded window always takes this component's bounds. XEmbedComponent adopts the plug's
    // size when it embeds it, and GTK may resize the plug on its own after our setBounds (from the
    // page's natural size); XEmbedComponent only compares the X windows with its own bounds, so
    // both its bounds and the X windows are put back here, on embedding, on showing and whenever
    // the helper reports a plug size.
    void settle()
    {
        if (embed == nullptr || embed->getParentComponent() != &owner) return;
        embed->setBounds(owner.getLocalBounds());
        embed->updateEmbeddedBounds();
    }

    // XEmbedComponent leaves its host window mapped when it is merely hidden, showing stale
    // pixels over the parent; taken out of the parent it unmaps it, put back it maps it again.
    void attach()
    {
        if (embed == nullptr) return;
        if (lastShown && embed->getParentComponent() != &owner)
        {
            owner.addAndMakeVisible(*embed);
            settle();
        }
        else if (!lastShown && embed->getParentComponent() == &owner)
        {
            owner.removeChildComponent(embed.get());
        }
    }

    void handleAsyncUpdate() override
    {
        std::vector<wire::Frame> frames;
        bool gone = false;
        {
            std::lock_guard<std::mutex> g(inboxLock);
            frames.swap(inbox);
            gone = ended;
        }
        for (auto& f : frames) handle(f);

        // A helper that ended on its own (crashed, or killed from outside) is started again, a
        // few times at most, so a view that keeps failing does not spin.
        if (gone && !stopping)
        {
            embed.reset();
            plugId = 0;
            process.stop();
            if (++restarts <= 3) launch();
        }
    }

    void handle(const wire::Frame& f)
    {
        switch (f.kind)
        {
        case wire::plug:
            plugId = std::strtoul(f.field(0).c_str(), nullptr, 10);
            break;
        case wire::loaded:
            // Embedded only once the first page has loaded: until then the parent's own colour
            // shows, not the view's white.
            if (embed == nullptr && plugId != 0)
            {
                embed = std::make_unique<juce::XEmbedComponent>(plugId, true, false);
                attach();
            }
            break;
        case wire::geometry:
            settle();
            break;
        case wire::request:
        {
            auto path = juce::String::fromUTF8(f.field(1).data(), int(f.field(1).size()));
            wire::Frame r;
            r.kind = wire::resource;
            r.fields.push_back(f.field(0));
            if (auto res = owner.serve(path))
            {
                r.fields.push_back("200");
                r.fields.push_back(res->mimeType.toStdString());
                r.fields.emplace_back(reinterpret_cast<const char*>(res->data.data()), res->data.size());
            }
            else
            {
                r.fields.push_back("404");
            }
            process.send(r);
            break;
        }
        case wire::message:
            owner.receiveFromPage(juce::String::fromUTF8(f.field(0).data(), int(f.field(0).size())));
            break;
        default:
            break;
        }
    }

    WebBrowserComponent& owner;
    HelperProcess process;
    std::unique_ptr<juce::XEmbedComponent> embed;
    unsigned long plugId = 0;
    std::mutex inboxLock;
    std::vector<wire::Frame> inbox;
    bool ended = false;
    bool stopping = false;
    bool lastShown = true;
    int restarts = 0;
};

#endif

std::unique_ptr<WebBrowserComponent::Peer> makePlatformPeer(WebBrowserComponent& c)
{
#if JUCE_LINUX || JUCE_BSD
    return std::make_unique<HelperPeer>(c);
#else
    juce::ignoreUnused(c);
    return nullptr;
#endif
}

} // namespace

// Starts the view when any parent becomes visible or moves to a window.
class WebBrowserComponent::Watcher final : public juce::ComponentMovementWatcher
{
  public:
    explicit Watcher(WebBrowserComponent& c) : juce::ComponentMovementWatcher(&c), owner(c) {}

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override { owner.showingMayHaveChanged(); }
    void componentVisibilityChanged() override { owner.showingMayHaveChanged(); }

  private:
    WebBrowserComponent& owner;
};

WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent(Options{}) {}

WebBrowserComponent::WebBrowserComponent(const Options& o) : options(o)
{
    setOpaque(false);
    if (auto& factory = testFactory()) peer = factory(*this);
    watcher = std::make_unique<Watcher>(*this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    watcher.reset();
    peer.reset();
}

void WebBrowserComponent::setPeerFactoryForTesting(PeerFactory factory)
{
    testFactory() = std::move(factory);
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return "hv://plugin/";
}

void WebBrowserComponent::goToURL(const juce::String& url, const juce::StringArray*, const juce::MemoryBlock*)
{
    lastURL = url;
    parked = false;
    if (peer != nullptr) peer->navigate(url);
}

void WebBrowserComponent::refresh()
{
    if (lastURL.isNotEmpty()) goToURL(lastURL);
}

void WebBrowserComponent::evaluateJavascript(const juce::String& script)
{
    if (peer != nullptr) peer->evaluate(script);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId,
                                                      const juce::var& object)
{
    if (isVisible() && peer != nullptr) peer->emit(eventId.toString(), juce::JSON::toString(object, true));
}

std::optional<WebBrowserComponent::Resource> WebBrowserComponent::serve(const juce::String& path) const
{
    if (auto& provider = options.getResourceProvider()) return provider(path);
    return std::nullopt;
}

void WebBrowserComponent::receiveFromPage(const juce::String& text)
{
    const juce::var parsed = hv::readJson(text, "page message");
    if (!parsed.isObject()) return;
    auto eventId = parsed.getProperty("eventId", {});
    if (!eventId.isString() || eventId.toString().isEmpty()) return;
    juce::Identifier id(eventId.toString());
    auto payload = parsed.getProperty("payload", {});
    for (auto& [listenerId, listener] : options.getEventListeners())
        if (listenerId == id && listener) listener(payload);
}

juce::String WebBrowserComponent::buildUserScript() const
{
    auto* init = new juce::DynamicObject();
    juce::var initVar(init);
    for (auto& [name, value] : options.getInitialisationData())
    {
        auto existing = init->getProperty(name);
        if (!existing.isArray())
        {
            init->setProperty(name, juce::Array<juce::var>());
            existing = init->getProperty(name);
        }
        existing.getArray()->add(value);
    }
    // JUCE's JSON escapes every character outside printable ASCII, so the text is a plain
    // script expression.
    juce::String script(integrationScript);
    script = script.replace("__HV_INIT__", juce::JSON::toString(initVar, true));
    return script + options.getUserScript();
}

juce::String WebBrowserComponent::emitScript(const juce::String& eventId, const juce::String& json)
{
    // `json` comes from juce::JSON, whose text is also a valid script expression (strings fully
    // escaped, non-finite numbers as null), so it is handed over as a value, not re-parsed.
    return "window.__JUCE__&&window.__JUCE__.backend.emitByBackend(" +
           juce::JSON::toString(juce::var(eventId)) + "," + (json.isEmpty() ? juce::String("null") : json) +
           ");";
}

void WebBrowserComponent::resized()
{
    if (peer != nullptr) peer->resized();
}

void WebBrowserComponent::visibilityChanged()
{
    showingMayHaveChanged();
}

void WebBrowserComponent::parentHierarchyChanged()
{
    showingMayHaveChanged();
}

void WebBrowserComponent::showingMayHaveChanged()
{
    bool showing = isShowing() && getPeer() != nullptr;
    if (peer == nullptr)
    {
        if (!showing) return;
        peer = makePlatformPeer(*this);
        if (peer == nullptr) return;
    }
    peer->setShown(showing);

    if (!options.keepsPageLoadedWhenBrowserIsHidden())
    {
        if (!showing && !parked && lastURL.isNotEmpty())
        {
            parked = true;
            peer->navigate("about:blank");
        }
        else if (showing && parked)
        {
            parked = false;
            peer->navigate(lastURL);
        }
    }
}

} // namespace hv
