/*
 * Ties a web page to the life of a JUCE component: a peer displays the page, and the code here
 * decides when that peer is made, what it loads and whether it is shown. Visibility, parent and
 * window changes all meet in showingMayHaveChanged, which makes the peer on first showing and may
 * unload the page while it is hidden. Events leave as JSON through emitEventIfBrowserIsVisible and
 * return as text through receiveFromPage, which calls the listeners held in the options. The peer
 * can be null at many points, so its users check it first.
 */
#include "WebBrowserComponent.h"

#include "PlatformPeer.h"
#include "../Messages.h"

namespace hv
{

namespace
{

WebBrowserComponent::PeerFactory& testFactory()
{
    // Starts empty, which tests as false, so without a test factory the constructor makes no peer.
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

} // namespace

// Starts the view when any parent becomes visible or moves to a window.
class WebBrowserComponent::Watcher final : public juce::ComponentMovementWatcher
{
  public:
    explicit Watcher(WebBrowserComponent& c) : juce::ComponentMovementWatcher(&c), owner(c) {}

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    // A parent moved, resized or given a transform (a host scaling the editor): the view follows.
    void componentMovedOrResized(bool, bool) override { owner.resized(); }
    void componentPeerChanged() override { owner.showingMayHaveChanged(); }
    void componentVisibilityChanged() override { owner.showingMayHaveChanged(); }

  private:
    WebBrowserComponent& owner;
};

WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent(Options{}) {}

WebBrowserComponent::WebBrowserComponent(const Options& o) : options(o)
{
    setOpaque(false);
    // A test peer exists before the component is ever shown, so showingMayHaveChanged finds it and
    // makes no platform peer.
    if (auto& factory = testFactory()) peer = factory(*this);
    watcher = std::make_unique<Watcher>(*this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // The watcher goes first so that no movement callback arrives while the peer is being
    // destroyed. Left to member order, the peer would outlive lastURL and problem, which it can
    // reach through this component.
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
    // An explicit navigation replaces the parked blank page; were the flag left set, the next
    // showing would load the address a second time.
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
    // Tests this component's own visible flag, not its parents'. Without a peer the event is
    // dropped, not queued.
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
    // Checked before the Identifier is made, because JUCE does not allow one from an empty string.
    if (!eventId.isString() || eventId.toString().isEmpty()) return;
    juce::Identifier id(eventId.toString());
    // A message without a payload still reaches its listeners, with a void value.
    auto payload = parsed.getProperty("payload", {});
    for (auto& [listenerId, listener] : options.getEventListeners())
        if (listenerId == id && listener) listener(payload);
}

juce::String WebBrowserComponent::buildUserScript() const
{
    auto* init = new juce::DynamicObject();
    // The var holds the reference that keeps the object alive; init is only a borrowed pointer to
    // it.
    juce::var initVar(init);
    for (auto& [name, value] : options.getInitialisationData())
    {
        auto existing = init->getProperty(name);
        if (!existing.isArray())
        {
            init->setProperty(name, juce::Array<juce::var>());
            // Read back because a copied var shares its array with the stored one, so the add
            // below changes the property itself. Values a=1, b=2, a=3 end as a: [1,3] and b: [2].
            existing = init->getProperty(name);
        }
        existing.getArray()->add(value);
    }
    // JUCE's JSON escapes every character outside printable ASCII, so the text is a plain
    // script expression.
    juce::String script(integrationScript);
    script = script.replace("__HV_INIT__", juce::JSON::toString(initVar, true));
    // Appended after the replacement, so the user script runs once the bridge is set up and its
    // own text is left untouched.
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

void WebBrowserComponent::showProblem(const juce::String& text)
{
    if (text == problem) return;
    problem = text;
    repaint();
}

void WebBrowserComponent::paint(juce::Graphics& g)
{
    if (problem.isEmpty()) return;
    g.setColour(juce::Colour(0xffe8dcc8));
    g.setFont(juce::Font(17.0f));
    g.drawFittedText(problem, getLocalBounds().reduced(40), juce::Justification::centred, 6);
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
    // getPeer is JUCE's native window for the component, not the web view peer.
    bool showing = isShowing() && getPeer() != nullptr;
    if (peer == nullptr)
    {
        if (!showing) return;
        peer = makePlatformPeer(*this);
        // The pointer stays null after a failure, so the next visibility or parent change tries
        // again.
        if (peer == nullptr) return;
    }
    peer->setShown(showing);

    if (!options.keepsPageLoadedWhenBrowserIsHidden())
    {
        if (!showing && !parked && lastURL.isNotEmpty())
        {
            parked = true;
            // Calls the peer directly: goToURL would overwrite lastURL with the blank address and
            // clear parked, leaving no page to return to on the next showing.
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
