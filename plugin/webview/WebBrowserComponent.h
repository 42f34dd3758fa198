#pragma once

// A web view component with native integration, for JUCE 7.
//
// Its options and calls mirror JUCE 8's juce::WebBrowserComponent one for one
// (withNativeIntegrationEnabled, withInitialisationData, withResourceProvider, withEventListener,
// withKeepPageLoadedWhenBrowserIsHidden, getResourceProviderRoot, goToURL,
// emitEventIfBrowserIsVisible), and the page sees the same script interface:
// window.__JUCE__.backend.emitEvent / addEventListener / removeEventListener and
// window.__JUCE__.initialisationData (each name holding an array of its values). Moving to
// JUCE 8 is a change of namespace.
//
// On Linux the view lives in a helper process of ours (see HelperProcess.h and
// helper/WebViewHelper.cpp, LinuxPeer.cpp) whose GtkPlug is embedded with juce::XEmbedComponent; the helper is
// started once the component is first on screen, so an editor built without a display (a
// plug-in build step, a unit test) never starts it. Until the page has drawn, the component is
// transparent and its parent's paint shows through. On macOS the same interface maps onto
// WKWebView in-process (MacPeer.mm); README.md in this folder says how.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace hv
{

class WebBrowserComponent : public juce::Component
{
  public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Called with the path below the resource root, with any query part ("/", "/index.html?x").
    using ResourceProvider = std::function<std::optional<Resource>(const juce::String&)>;
    using NativeEventListener = std::function<void(const juce::var&)>;

    class Options
    {
      public:
        Options withNativeIntegrationEnabled(bool enabled = true) const
        {
            auto o = *this;
            o.native = enabled;
            return o;
        }

        // Values given under one name are collected into an array, in the order given.
        Options withInitialisationData(juce::StringRef name, const juce::var& value) const
        {
            auto o = *this;
            o.initData.emplace_back(juce::String(name), value);
            return o;
        }

        Options withResourceProvider(ResourceProvider p,
                                     std::optional<juce::String> allowedOrigin = std::nullopt) const
        {
            auto o = *this;
            o.provider = std::move(p);
            o.origin = std::move(allowedOrigin);
            return o;
        }

        Options withEventListener(const juce::Identifier& eventId, NativeEventListener listener) const
        {
            auto o = *this;
            o.listeners.emplace_back(eventId, std::move(listener));
            return o;
        }

        Options withKeepPageLoadedWhenBrowserIsHidden() const
        {
            auto o = *this;
            o.keepLoaded = true;
            return o;
        }

        // An event whose payload is the same as the previous one of that event was is not
        // delivered again: for pages whose listeners take events as state, not as ticks, so an
        // idle plug-in costs the page nothing. (Not in JUCE 8.)
        Options withRepeatedEventsDropped() const
        {
            auto o = *this;
            o.dropRepeats = true;
            return o;
        }

        Options withUserScript(juce::String script) const
        {
            auto o = *this;
            o.userScript << script << "\n";
            return o;
        }

        bool getNativeIntegrationsEnabled() const { return native; }
        bool keepsPageLoadedWhenBrowserIsHidden() const { return keepLoaded; }
        bool dropsRepeatedEvents() const { return dropRepeats; }
        const ResourceProvider& getResourceProvider() const { return provider; }
        const std::optional<juce::String>& getAllowedOrigin() const { return origin; }
        const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const
        {
            return initData;
        }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const
        {
            return listeners;
        }
        const juce::String& getUserScript() const { return userScript; }

      private:
        bool native = false;
        bool keepLoaded = false;
        bool dropRepeats = false;
        ResourceProvider provider;
        std::optional<juce::String> origin;
        std::vector<std::pair<juce::String, juce::var>> initData;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> listeners;
        juce::String userScript;
    };

    // What actually shows the page. The component makes one per showing; tests install a
    // factory of their own (setPeerFactoryForTesting) to run the component without a display.
    class Peer
    {
      public:
        virtual ~Peer() = default;
        virtual void navigate(const juce::String& url) = 0;
        // eventId and the payload as JSON text.
        virtual void emit(const juce::String& eventId, const juce::String& json) = 0;
        virtual void evaluate(const juce::String& script) = 0;
        virtual void setShown(bool shown) = 0;
        virtual void resized() {}
    };

    using PeerFactory = std::function<std::unique_ptr<Peer>(WebBrowserComponent&)>;

    WebBrowserComponent();
    explicit WebBrowserComponent(const Options& options);
    ~WebBrowserComponent() override;

    // Navigation off the resource root is refused by the view (other than "about:blank"): no
    // other page ever reaches the native integration. Headers and post data are not supported.
    void goToURL(const juce::String& url, const juce::StringArray* headers = nullptr,
                 const juce::MemoryBlock* postData = nullptr);
    void refresh();

    // Runs a script in the page, without a result.
    void evaluateJavascript(const juce::String& script);

    // Delivers `object` to the page's listeners for `eventId`, when this component is visible.
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object);

    // The address under which the resource provider's answers are served.
    static juce::String getResourceProviderRoot();

    const Options& getOptions() const { return options; }
    const juce::String& getLastURL() const { return lastURL; }

    // --- used by peers ---------------------------------------------------------------------
    // The resource for a path below the root, or nothing; without a provider, nothing.
    std::optional<Resource> serve(const juce::String& path) const;
    // A text the page posted: {"eventId": ..., "payload": ...} goes to that event's listeners.
    void receiveFromPage(const juce::String& text);
    // The script injected at document start into every page (window.__JUCE__ and user scripts).
    juce::String buildUserScript() const;
    // The script that hands one event to the page's listeners.
    static juce::String emitScript(const juce::String& eventId, const juce::String& json);

    // A plain message shown in place of the page while it cannot be shown (the view's program is
    // missing or keeps failing); an empty text takes it away.
    void showProblem(const juce::String& text);
    const juce::String& getProblem() const { return problem; }

    static void setPeerFactoryForTesting(PeerFactory factory);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

  private:
    class Watcher;
    void showingMayHaveChanged();

    Options options;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<Watcher> watcher;
    juce::String lastURL;
    juce::String problem;
    bool parked = false; // page unloaded while hidden (when not kept loaded)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebBrowserComponent)
};

} // namespace hv
