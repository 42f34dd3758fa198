#pragma once
// The one platform hook of WebBrowserComponent: the peer that shows the page on this platform.
// LinuxPeer.cpp (a helper process of ours, embedded over XEmbed) and MacPeer.mm (WKWebView in
// the plug-in's own process) each define it; nothing else in the layer is platform code.

#include "WebBrowserComponent.h"

#include <memory>

namespace hv
{

// A peer for `c`, or nothing where this platform has none (the component then stays empty).
std::unique_ptr<WebBrowserComponent::Peer> makePlatformPeer(WebBrowserComponent& c);

} // namespace hv
