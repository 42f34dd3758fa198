// The window system's side of WindowLimits: on X11 the limits go into the window's
// WM_NORMAL_HINTS, which window managers keep to and LV2 hosts read from the UI's window. JUCE
// loads Xlib at run time; its function table is used here, so the plug-in links no X library.

#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "WindowLimits.h"

#include <cmath>

namespace hv
{

#if JUCE_LINUX || JUCE_BSD

namespace
{

// The four limits as WM_NORMAL_HINTS holds them (ICCCM: flags, then x, y, width, height, then
// min_width, min_height, max_width, max_height, as 32-bit items).
bool holds(::Display* display, ::Window window, const int (&limits)[4])
{
    juce::XWindowSystemUtilities::GetXProperty hints(display, window, XA_WM_NORMAL_HINTS, 0, 9, false,
                                                     XA_WM_SIZE_HINTS);
    if (!hints.success || hints.actualFormat != 32 || hints.numItems < 9 || hints.data == nullptr) return false;
    const auto* item = reinterpret_cast<const long*>(hints.data); // Xlib hands 32-bit items over as long
    if ((item[0] & (PMinSize | PMaxSize)) != (PMinSize | PMaxSize)) return false;
    for (int k = 0; k < 4; ++k)
        if (item[5 + k] != limits[k]) return false;
    return true;
}

} // namespace

void publishSizeHints(juce::ComponentPeer& peer, juce::Rectangle<int> smallest, juce::Rectangle<int> largest,
                      bool onlyIfLost)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    if (display == nullptr || window == 0) return;

    // Logical pixels to the window's own: X knows sizes up to 32767.
    const double scale = peer.getPlatformScaleFactor();
    const auto physical = [scale](int v)
    { return juce::jlimit(1, 32767, static_cast<int>(std::ceil(double(v) * scale - 1e-6))); };
    const int minW = physical(smallest.getWidth()), minH = physical(smallest.getHeight());
    const int limits[4] = {minW, minH, juce::jmax(minW, physical(largest.getWidth())),
                           juce::jmax(minH, physical(largest.getHeight()))};

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    if (onlyIfLost && holds(display, window, limits)) return;
    ::Window root = 0;
    int at[2] = {0, 0};
    unsigned int size[2] = {0, 0}, border = 0, depth = 0;
    if (x->xGetGeometry(display, window, &root, &at[0], &at[1], &size[0], &size[1], &border, &depth) == 0) return;
    XSizeHints* hints = x->xAllocSizeHints();
    if (hints == nullptr) return;
    // Position and size as JUCE writes them (a window manager places a window that is not mapped
    // yet by them), with the limits beside them.
    hints->flags = USPosition | USSize | PMinSize | PMaxSize;
    hints->x = at[0];
    hints->y = at[1];
    hints->width = static_cast<int>(size[0]);
    hints->height = static_cast<int>(size[1]);
    hints->min_width = limits[0];
    hints->min_height = limits[1];
    hints->max_width = limits[2];
    hints->max_height = limits[3];
    x->xSetWMNormalHints(display, window, hints);
    x->xFree(hints);
    x->xFlush(display);
}

#else

void publishSizeHints(juce::ComponentPeer&, juce::Rectangle<int>, juce::Rectangle<int>, bool)
{
    // macOS and Windows windows take their limits from the peer's constrainer themselves.
}

#endif

} // namespace hv
