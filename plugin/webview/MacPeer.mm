// The macOS view, to be written: a WKWebView in the plug-in's own process, an NSView child of the
// editor's peer attached with juce::NSViewComponent. No helper process, pipes or XEmbed.
//
// What it must do, call for call of WebBrowserComponent::Peer (README.md in this folder has the
// same list with the reasons):
//   - constructor: a WKWebViewConfiguration with
//       * a WKURLSchemeHandler for the scheme of WebBrowserComponent::getResourceProviderRoot(),
//         answering each WKURLSchemeTask from owner.serve(path below the root, with its query):
//         an NSHTTPURLResponse with status 200 and an explicit Content-Type, or 404;
//         "Cache-Control: no-store", and "Access-Control-Allow-Origin" when an origin is allowed;
//       * a WKUserScript of owner.buildUserScript() injected at document start, main frame only;
//       * a WKScriptMessageHandler named "hv" on its WKUserContentController whose string bodies
//         go to owner.receiveFromPage(text);
//       * a persistent WKWebsiteDataStore of the product's own, so local storage survives;
//     and a WKNavigationDelegate whose decidePolicyForNavigationAction allows only the root and
//     "about:blank", turns blob: and data: navigations into downloads into the user's Downloads
//     folder (never overwriting a file), and cancels anything else;
//   - with Options::withRepeatedEventsDropped, an emit whose JSON equals the previous one of that
//     event is not delivered (forgotten on every navigation);
//   - navigate(url): loadRequest; evaluate(script) and emit(eventId, json):
//     evaluateJavaScript:completionHandler:nil with the script, or with
//     WebBrowserComponent::emitScript(eventId, json);
//   - setShown(shown): hide the NSView and let WebKit stop drawing while hidden;
//   - resized(): the NSViewComponent follows the owner's bounds; the view's backing scale follows
//     the window's screen by itself.
// Until then the component says so instead of showing an empty window.

#include "PlatformPeer.h"

namespace hv
{

std::unique_ptr<WebBrowserComponent::Peer> makePlatformPeer(WebBrowserComponent& c)
{
    c.showProblem("This build of the instrument has no view on macOS yet.");
    return nullptr;
}

} // namespace hv
