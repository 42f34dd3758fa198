// The web view helper process: one WebKitGTK view inside a GtkPlug, driven over two pipes by the
// plug-in's editor (fd 3 carries commands in, fd 4 carries requests and page messages out).
//
// The plug-in spawns this program instead of loading GTK and WebKit into the host, so the host's
// process never links either library, and a crash or hang in the view cannot take the host down.
// The program ends when its command pipe closes: the editor closed it, or the host died.
//
// This is the only file that knows the WebKitGTK and GTK interfaces.

#include "../Wire.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace
{

constexpr int commandFd = 3;
constexpr int eventFd = 4;

struct Helper
{
    std::string root;   // "scheme://host/"
    std::string scheme; // "scheme"
    std::string allowedOrigin;
    bool native = false;
    bool provider = false;

    GtkWidget* plug = nullptr;
    int reportedWidth = -1, reportedHeight = -1; // the plug's size last told to the editor
    WebKitWebView* view = nullptr;
    hv::wire::Decoder decoder;
    std::map<std::uint32_t, WebKitURISchemeRequest*> pending;
    std::uint32_t nextRequest = 1;

    // An answer whose body is still arriving in parts.
    struct Answer
    {
        int status = 404;
        std::string mime;
        std::size_t expected = 0;
        std::string body;
    };
    std::map<std::uint32_t, Answer> arriving;

    double scale = 1.0;        // device pixels per CSS pixel, as the editor draws
    std::string metrics;       // what the page last said about its layout
    guint metricsSource = 0;
    Window focusBefore = None; // who had the keyboard before a click into the view took it

    // The view draws only while it can be seen: the editor shows it, the host's window holding
    // it is mapped (hosts hide plug-in windows by unmapping them), and no other window covers it.
    // The editor holds the page's events back while it cannot (told by "seen").
    bool editorShows = true;
    bool viewable = true;
    bool covered = false;
    bool viewShown = true;
};

Helper helper;

void send(std::uint32_t kind, std::vector<std::string> fields)
{
    hv::wire::Frame f;
    f.kind = kind;
    f.fields = std::move(fields);
    if (!hv::wire::writeAll(eventFd, hv::wire::encode(f))) gtk_main_quit();
}

// The blank page is allowed too: a view hidden without keeping its page parks there.
bool onRoot(const char* uri)
{
    return uri != nullptr &&
           (g_str_has_prefix(uri, helper.root.c_str()) || std::strcmp(uri, "about:blank") == 0);
}

// The part of a served uri the resource provider sees: from the slash after the host on,
// including any query ("scheme://host/a/b.js?x" gives "/a/b.js?x").
std::string pathOf(const char* uri)
{
    std::string u = uri ? uri : "";
    auto start = u.find("://");
    if (start == std::string::npos) return "/";
    auto slash = u.find('/', start + 3);
    if (slash == std::string::npos) return "/";
    auto hash = u.find('#', slash);
    return u.substr(slash, hash == std::string::npos ? std::string::npos : hash - slash);
}

void finish(WebKitURISchemeRequest* req, int status, const std::string& mime, const std::string& body)
{
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
    webkit_uri_scheme_response_set_status(response, guint(status), status == 200 ? "OK" : "Not Found");
    if (!mime.empty()) webkit_uri_scheme_response_set_content_type(response, mime.c_str());

    // fetch() only sees the headers given here, not the content type above.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!mime.empty()) soup_message_headers_replace(headers, "Content-Type", mime.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(body.size()).c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    if (!helper.allowedOrigin.empty())
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", helper.allowedOrigin.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes ownership

    webkit_uri_scheme_request_finish_with_response(req, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void onSchemeRequest(WebKitURISchemeRequest* req, gpointer)
{
    if (!helper.provider)
    {
        finish(req, 404, "text/plain", "");
        return;
    }
    auto id = helper.nextRequest++;
    helper.pending[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
    send(hv::wire::request, {std::to_string(id), pathOf(webkit_uri_scheme_request_get_uri(req))});
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::size_t length = text ? std::strlen(text) : 0;
    // A message beyond what a frame may hold would break the stream to the editor; it is dropped.
    if (length + 64 > hv::wire::maxFrameBytes)
        std::fprintf(stderr, "korvend-webview: a page message of %zu bytes is too large and was dropped\n", length);
    else
        send(hv::wire::message, {text ? text : ""});
    g_free(text);
}

// The view stays on the resource root: any other page would reach the native bridge. Blob and
// data addresses (the page's own file exports) become downloads instead of pages.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(rd))
            webkit_policy_decision_download(decision);
        else
            webkit_policy_decision_use(decision);
        return TRUE;
    }

    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(nd);
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && onRoot(uri))
        webkit_policy_decision_use(decision);
    else if (uri != nullptr && (g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:")))
        webkit_policy_decision_download(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer)
{
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir == nullptr) dir = g_get_home_dir();
    std::string base = (suggested && *suggested) ? suggested : "download";
    for (auto& c : base)
        if (c == '/') c = '_';
    // Never overwrite: "name.json", then "name (2).json", ...
    std::string stem = base, ext;
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0)
    {
        stem = base.substr(0, dot);
        ext = base.substr(dot);
    }
    for (int i = 1; i < 1000; ++i)
    {
        std::string name = i == 1 ? base : stem + " (" + std::to_string(i) + ")" + ext;
        gchar* path = g_build_filename(dir, name.c_str(), nullptr);
        bool exists = g_file_test(path, G_FILE_TEST_EXISTS);
        if (!exists) webkit_download_set_destination(download, path);
        g_free(path);
        if (!exists) break;
    }
    return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
}

void reportMetricsSoon();

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
    {
        const char* uri = webkit_web_view_get_uri(view);
        send(hv::wire::loaded, {uri ? uri : ""});
        helper.metrics.clear();
        reportMetricsSoon();
    }
}

// A crashed web content process leaves a blank view: load the page again, which announces
// itself to the plug-in as on any other load.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    webkit_web_view_reload(view);
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr; // no pop-up windows
}

void finishAnswer(std::uint32_t id)
{
    auto it = helper.pending.find(id);
    auto answer = helper.arriving.find(id);
    if (it == helper.pending.end() || answer == helper.arriving.end()) return;
    auto& a = answer->second;
    finish(it->second, a.status, a.status == 200 ? a.mime : std::string("text/plain"),
           a.status == 200 ? a.body : std::string());
    g_object_unref(it->second);
    helper.pending.erase(it);
    helper.arriving.erase(answer);
}

// An answer's head: status, type and the length of the body, which follows in parts.
void respond(const hv::wire::Frame& f)
{
    auto id = std::uint32_t(std::strtoul(f.field(0).c_str(), nullptr, 10));
    if (helper.pending.find(id) == helper.pending.end()) return;
    auto& a = helper.arriving[id];
    a.status = f.field(1) == "200" ? 200 : 404;
    a.mime = f.field(2);
    a.expected = std::size_t(std::strtoull(f.field(3).c_str(), nullptr, 10));
    a.body.clear();
    a.body.reserve(a.expected);
    if (a.expected == 0) finishAnswer(id);
}

void respondData(const hv::wire::Frame& f)
{
    auto id = std::uint32_t(std::strtoul(f.field(0).c_str(), nullptr, 10));
    auto it = helper.arriving.find(id);
    if (it == helper.arriving.end()) return;
    auto& a = it->second;
    a.body.append(f.field(1), 0, a.expected - std::min(a.expected, a.body.size()));
    if (a.body.size() >= a.expected) finishAnswer(id);
}

// One line in the log whenever the page's layout changes: its CSS size and device pixel ratio,
// which is what the editor's scale comes down to inside the page.
void onMetrics(GObject* view, GAsyncResult* result, gpointer)
{
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value == nullptr) return;
    if (jsc_value_is_string(value))
    {
        char* text = jsc_value_to_string(value);
        if (text != nullptr && helper.metrics != text)
        {
            helper.metrics = text;
            std::fprintf(stderr, "korvend-webview: page layout %s at scale %.2f\n", text, helper.scale);
        }
        g_free(text);
    }
    g_object_unref(value);
}

gboolean reportMetrics(gpointer)
{
    helper.metricsSource = 0;
    const char* script = "'width=' + innerWidth + ' height=' + innerHeight + ' devicePixelRatio=' + devicePixelRatio";
    webkit_web_view_evaluate_javascript(helper.view, script, -1, nullptr, nullptr, nullptr, onMetrics, nullptr);
    return G_SOURCE_REMOVE;
}

void reportMetricsSoon()
{
    if (helper.metricsSource != 0) g_source_remove(helper.metricsSource);
    helper.metricsSource = g_timeout_add(300, reportMetrics, nullptr);
}

// GTK scales windows by whole numbers only; the rest of the editor's scale becomes the page's
// zoom, so the page always lays out at the editor's size in CSS pixels.
void applyScale(double s)
{
    if (!std::isfinite(s) || s < 0.5 || s > 8) return;
    helper.scale = s;
    int whole = std::max(1, int(std::floor(s + 0.01)));
    gdk_x11_display_set_window_scale(gdk_display_get_default(), whole);
    if (helper.view != nullptr)
    {
        webkit_web_view_set_zoom_level(helper.view, s / whole);
        reportMetricsSoon();
    }
}

// The plug's size belongs to the editor's XEmbed host, never to the page. Left alone, GTK sizes a
// toplevel from its content's natural size (WebKit reports the page's contents size, clamped to
// the screen) and resizes the plug itself whenever that changes, which can land after the host set
// its bounds. Taking every size the host gives as the plug's own requested size stops GTK asking
// for another one; telling the editor lets it put back its bounds if GTK got in first.
gboolean onPlugConfigure(GtkWidget* plug, GdkEventConfigure* e, gpointer)
{
    int scale = gtk_widget_get_scale_factor(plug);
    int w = e->width * scale, h = e->height * scale;
    if (w != helper.reportedWidth || h != helper.reportedHeight)
    {
        gtk_window_resize(GTK_WINDOW(plug), e->width, e->height);
        helper.reportedWidth = w;
        helper.reportedHeight = h;
        send(hv::wire::geometry, {std::to_string(w), std::to_string(h)});
        reportMetricsSoon();
    }
    return FALSE;
}

void runScript(const std::string& script)
{
    webkit_web_view_evaluate_javascript(helper.view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// The view, not the plug, is hidden: the plug's XEmbed mapping stays as the editor left it (the
// editor unmaps its own window around it), and a hidden view lets WebKit stop drawing and the
// page's animation frames stop.
void updateShown()
{
    bool show = helper.editorShows && helper.viewable && !helper.covered;
    if (show == helper.viewShown || helper.view == nullptr) return;
    helper.viewShown = show;
    send(hv::wire::seen, {show ? "1" : "0"});
    std::fprintf(stderr, "korvend-webview: the view %s\n",
                 show                  ? "can be seen"
                 : !helper.editorShows ? "cannot be seen: the editor hides it"
                 : !helper.viewable    ? "cannot be seen: its window is unmapped"
                                       : "cannot be seen: another window covers it");
    if (show)
    {
        gtk_widget_show(GTK_WIDGET(helper.view));
        reportMetricsSoon();
    }
    else
        gtk_widget_hide(GTK_WIDGET(helper.view));
}

// The server reports visibility only for windows that can be seen at all (mapped, and every
// ancestor too), and reports it again whenever one becomes viewable: so any report also says the
// plug is viewable, and a host that maps its window again has the view back at once, not at the
// next poll below.
gboolean onPlugVisibility(GtkWidget*, GdkEventVisibility* e, gpointer)
{
    helper.covered = e->state == GDK_VISIBILITY_FULLY_OBSCURED;
    helper.viewable = true;
    updateShown();
    return FALSE;
}

// Unmapping an ancestor sends no event to the windows inside it, so whether the plug can be seen
// at all is asked twice a second: one round trip, nothing drawn. A plug the editor has not
// embedded yet (it does once the first page has loaded) is unmapped but about to be shown; were
// it counted as unseen, the editor would hold the new page's first events back.
gboolean checkViewable(gpointer)
{
    if (auto* w = gtk_widget_get_window(helper.plug))
    {
        XWindowAttributes a{};
        if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), &a) != 0)
        {
            helper.viewable = a.map_state == IsViewable || !gtk_plug_get_embedded(GTK_PLUG(helper.plug));
            updateShown();
        }
    }
    return G_SOURCE_CONTINUE;
}

void handle(const hv::wire::Frame& f)
{
    switch (f.kind)
    {
    case hv::wire::navigate:
        webkit_web_view_load_uri(helper.view, f.field(0).c_str());
        break;
    case hv::wire::evaluate:
        runScript(f.field(0));
        break;
    case hv::wire::resource:
        respond(f);
        break;
    case hv::wire::resourceData:
        respondData(f);
        break;
    case hv::wire::scale:
        applyScale(std::strtod(f.field(0).c_str(), nullptr));
        break;
    case hv::wire::visible:
        helper.editorShows = f.field(0) == "1";
        if (helper.editorShows)
        {
            // The editor's XEmbed host may have lost track of our mapping while its window was
            // out of the parent; the plug makes sure it is mapped again itself.
            if (auto* w = gtk_widget_get_window(helper.plug))
                XMapWindow(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w));
        }
        updateShown();
        break;
    default:
        break;
    }
}

gboolean onCommands(gint fd, GIOCondition, gpointer)
{
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n <= 0)
    {
        gtk_main_quit(); // the editor is gone
        return G_SOURCE_REMOVE;
    }
    helper.decoder.feed(chunk, std::size_t(n));
    hv::wire::Frame f;
    while (helper.decoder.next(f)) handle(f);
    if (helper.decoder.broken())
    {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void build(const hv::wire::Frame& init)
{
    helper.root = init.field(0);
    helper.scheme = helper.root.substr(0, helper.root.find(':'));
    const std::string& script = init.field(1);
    const std::string& dataDir = init.field(2);
    helper.allowedOrigin = init.field(3);
    const std::string& flags = init.field(4);
    helper.native = flags.find('n') != std::string::npos;
    helper.provider = flags.find('p') != std::string::npos;

    // Local storage and caches live in a folder of the product's own, so saved sounds persist.
    std::string data = dataDir + "/data", cache = dataDir + "/cache";
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
    auto* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    if (!helper.scheme.empty())
    {
        webkit_web_context_register_uri_scheme(context, helper.scheme.c_str(), onSchemeRequest, nullptr,
                                               nullptr);
        auto* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, helper.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, helper.scheme.c_str());
    }
    g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);

    auto* content = webkit_user_content_manager_new();
    if (helper.native)
    {
        auto* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user);
        webkit_user_script_unref(user);
        g_signal_connect(content, "script-message-received::hv", G_CALLBACK(onScriptMessage), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "hv");
    }

    helper.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);

    auto* settings = webkit_web_view_get_settings(helper.view);
    // The page is one canvas and a few controls: drawn by the CPU straight into the window it is
    // cheapest. Composited layers without a GPU go through a software GL on several threads.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    g_signal_connect(helper.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(helper.view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect(helper.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    g_signal_connect(helper.view, "create", G_CALLBACK(onCreate), nullptr);

    helper.plug = gtk_plug_new(0);
    g_signal_connect(helper.plug, "configure-event", G_CALLBACK(onPlugConfigure), nullptr);
    gtk_widget_add_events(helper.plug, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(helper.plug, "visibility-notify-event", G_CALLBACK(onPlugVisibility), nullptr);
    g_timeout_add(500, checkViewable, nullptr);
    gtk_container_add(GTK_CONTAINER(helper.plug), GTK_WIDGET(helper.view));
    gtk_widget_show_all(helper.plug);
    gtk_widget_realize(helper.plug);
    send(hv::wire::plug,
         {std::to_string(static_cast<unsigned long>(gtk_plug_get_id(GTK_PLUG(helper.plug))))});
}

} // namespace

int main(int argc, char** argv)
{
    // Without a window system there is nothing to show; the editor copes with a helper that ends.
    if (!gtk_init_check(&argc, &argv))
    {
        std::fprintf(stderr, "korvend-webview: no display to show the view on\n");
        return 1;
    }
    // The web processes draw without compositing (see build()); they read this when they start.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);

    hv::wire::Frame init;
    if (!hv::wire::readFrame(commandFd, helper.decoder, init) || init.kind != hv::wire::init)
    {
        std::fprintf(stderr, "korvend-webview: the editor sent no set-up; leaving\n");
        return 1;
    }
    build(init);

    // Frames that arrived together with the init frame are already in the decoder.
    hv::wire::Frame f;
    while (helper.decoder.next(f)) handle(f);

    g_unix_set_fd_nonblocking(commandFd, TRUE, nullptr);
    g_unix_fd_add(commandFd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onCommands, nullptr);

    // The plug lives inside the host's window, which the host may destroy before it closes our
    // pipe; the X errors that follow are expected and must not end up in the host's log.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    gtk_main();
    return 0;
}

