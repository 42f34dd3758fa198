// The Linux view: our helper process (helper/WebViewHelper.cpp), its GtkPlug embedded in the
// component with juce::XEmbedComponent. The only file of the layer that knows the loader and X.

#include "HelperProcess.h"
#include "PlatformPeer.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cmath>
#include <map>
#include <mutex>

#ifndef HV_WEBVIEW_HELPER_NAME
#define HV_WEBVIEW_HELPER_NAME "hv-webview"
#endif

namespace hv
{

namespace
{

// A path with every link resolved, or nothing when it does not name an existing file. Hosts and
// the user's PATH reach our binaries through links (the installed command is one) and relative
// names, and the helper sits beside the real file, not beside the link.
juce::File realFile(const char* path)
{
    if (path == nullptr || *path != '/') return {};
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) return {};
    juce::File f(juce::String::fromUTF8(resolved));
    return f.existsAsFile() ? f : juce::File();
}

// The folders the helper may be in, most likely first: that of the binary this code is linked
// into (the plug-in's .so inside its bundle, as the loader has it), then that of the running
// program (the Standalone, whose loader name is only what it was invoked as).
juce::Array<juce::File> binaryFolders()
{
    juce::Array<juce::File> folders;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&binaryFolders), &info) != 0)
        if (auto f = realFile(info.dli_fname); f != juce::File())
            folders.addIfNotAlreadyThere(f.getParentDirectory());
    if (auto f = realFile("/proc/self/exe"); f != juce::File())
        folders.addIfNotAlreadyThere(f.getParentDirectory());
    return folders;
}

juce::File findHelper(juce::String& looked)
{
    for (auto& folder : binaryFolders())
    {
        auto exe = folder.getChildFile(HV_WEBVIEW_HELPER_NAME);
        if (exe.existsAsFile()) return exe;
        looked << (looked.isEmpty() ? "" : ", ") << folder.getFullPathName();
    }
    return {};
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

void log(const juce::String& text)
{
    juce::Logger::writeToLog(juce::String(HV_WEBVIEW_HELPER_NAME) + ": " + text);
}

class HelperPeer final : public WebBrowserComponent::Peer, private juce::AsyncUpdater, private juce::Timer
{
  public:
    explicit HelperPeer(WebBrowserComponent& c) : owner(c) { launch(); }

    ~HelperPeer() override
    {
        stopping = true;
        stopTimer();
        flusher.stopTimer();
        cancelPendingUpdate();
        // Give the plug back while the helper still owns it, then end the helper.
        retireEmbed();
        process.stop();
    }

    void navigate(const juce::String& url) override
    {
        waiting.clear(); // meant for the page that goes
        lastPayloads.clear();
        send(wire::navigate, {url});
    }

    void emit(const juce::String& eventId, const juce::String& json) override
    {
        if (owner.getOptions().dropsRepeatedEvents())
        {
            auto& last = lastPayloads[eventId];
            if (last == json && json.isNotEmpty()) return;
            last = json;
        }
        evaluate(WebBrowserComponent::emitScript(eventId, json));
    }

    // While the view cannot be seen, scripts wait here and leave together every two seconds: the
    // page still gets every event, in order, and the helper is not woken for each.
    void evaluate(const juce::String& script) override
    {
        if (seen && waiting.isEmpty())
        {
            send(wire::evaluate, {script});
            return;
        }
        waiting << "try{" << script << "\n}catch(e){console.error(e)}\n";
        if (seen || waiting.length() > (8 << 20))
            flushWaiting();
        else if (!flusher.isTimerRunning())
            flusher.startTimer(2000);
    }

    void setShown(bool shown) override
    {
        if (shown != lastShown) send(wire::visible, {shown ? "1" : "0"});
        lastShown = shown;
        attach();
        followScale();
    }

    void resized() override
    {
        settle();
        followScale();
    }

  private:
    struct Flusher final : juce::Timer
    {
        explicit Flusher(HelperPeer& p) : peer(p) {}
        void timerCallback() override { peer.flushWaiting(); }
        HelperPeer& peer;
    };

    void flushWaiting()
    {
        flusher.stopTimer();
        if (waiting.isEmpty()) return;
        juce::String scripts;
        scripts.swapWith(waiting);
        send(wire::evaluate, {scripts});
    }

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
        juce::String looked;
        auto exe = findHelper(looked);
        if (exe == juce::File())
        {
            log("the web view helper " HV_WEBVIEW_HELPER_NAME " is missing (looked in " + looked +
                "); the editor cannot show its page");
            owner.showProblem(
                "The instrument's view cannot be shown: its helper program \"" HV_WEBVIEW_HELPER_NAME
                "\" is missing. Installing the plug-in again puts it back.");
            return;
        }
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
        if (!ok)
        {
            log("the web view helper " + exe.getFullPathName() + " could not be started");
            owner.showProblem(
                "The instrument's view cannot be shown: its helper program could not be started.");
            return;
        }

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
        seen = true;
        waiting.clear();
        lastPayloads.clear();
        sentScale = 0;
        followScale();
        if (owner.getLastURL().isNotEmpty()) navigate(owner.getLastURL());
    }

    // The page is drawn at the scale the editor is drawn at: the display's scale, the host's
    // scale factor for the editor (a transform on it) and the global scale, all of which JUCE
    // folds into the editor window's pixels. The helper's own toolkit knows only the display.
    void followScale()
    {
        if (!process.running()) return;
        double s = 1.0;
        if (auto* p = owner.getPeer())
            s = p->getPlatformScaleFactor() *
                double(juce::Component::getApproximateScaleFactorForComponent(&owner)) *
                double(juce::Desktop::getInstance().getGlobalScaleFactor());
        if (!std::isfinite(s) || s <= 0) s = 1.0;
        s = juce::jlimit(0.5, 8.0, s);
        if (std::abs(s - sentScale) < 0.001) return;
        sentScale = s;
        send(wire::scale, {juce::String(s, 4)});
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
    // Gives the plug back at once, but deletes the embedding component only after the messages
    // already queued: JUCE's XEmbedComponent answers a resize of its client with
    // MessageManager::callAsync([this] ...), which would otherwise run on a deleted component. A
    // VST3 host that resizes the editor and closes it a moment later crashed on it.
    void retireEmbed()
    {
        if (embed == nullptr) return;
        embed->removeClient();
        if (auto* parent = embed->getParentComponent()) parent->removeChildComponent(embed.get());
        auto* retired = embed.release();
        if (!juce::MessageManager::callAsync([retired] { delete retired; })) delete retired;
    }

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
            ended = false;
        }
        for (auto& f : frames) handle(f);

        // A helper that ended on its own (crashed, or killed from outside) is started again, a
        // few times a minute at most, so a view that keeps failing does not spin.
        if (gone && !stopping)
        {
            retireEmbed();
            plugId = 0;
            process.stop();
            restartWhenAllowed();
        }
    }

    void restartWhenAllowed()
    {
        auto now = RestartBudget::Clock::now();
        if (restarts.take(now))
        {
            log("the web view helper ended; starting it again");
            launch();
            return;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(restarts.nextAllowed(now) - now);
        log("the web view helper keeps ending; the next try is in " +
            juce::String(int(wait.count() / 1000) + 1) + " s");
        owner.showProblem("The instrument's view stopped several times in a row. It is started again in a "
                          "minute; closing and opening this window tries at once.");
        startTimer(juce::jmax(100, int(wait.count()) + 50));
    }

    void timerCallback() override
    {
        stopTimer();
        if (!stopping && !process.running()) restartWhenAllowed();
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
            owner.showProblem({});
            break;
        case wire::geometry:
            settle();
            break;
        case wire::seen:
            seen = f.field(0) == "1";
            if (seen) flushWaiting();
            break;
        case wire::request:
        {
            auto path = juce::String::fromUTF8(f.field(1).data(), int(f.field(1).size()));
            wire::Frame r;
            r.kind = wire::resource;
            r.fields.push_back(f.field(0));
            std::string body;
            if (auto res = owner.serve(path))
            {
                r.fields.push_back("200");
                r.fields.push_back(res->mimeType.toStdString());
                body.assign(reinterpret_cast<const char*>(res->data.data()), res->data.size());
            }
            else
            {
                r.fields.push_back("404");
                r.fields.push_back("text/plain");
            }
            r.fields.push_back(std::to_string(body.size()));
            process.sendStream(r, wire::resourceData, f.field(0), std::move(body));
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
    double sentScale = 0;
    RestartBudget restarts;
    bool seen = true;
    juce::String waiting;
    std::map<juce::String, juce::String> lastPayloads; // per event, with withRepeatedEventsDropped
    Flusher flusher{*this};
};

} // namespace

std::unique_ptr<WebBrowserComponent::Peer> makePlatformPeer(WebBrowserComponent& c)
{
    return std::make_unique<HelperPeer>(c);
}

} // namespace hv
