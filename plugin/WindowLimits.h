#pragma once
// The editor's window sizes, and the window around the editor held to its limits.
//
// JUCE hands the editor's limits to VST3 hosts itself (canResize, checkSizeConstraint through the
// editor's constrainer). On X11 it does not publish them: every move or resize of a native window
// rewrites its size hints (WM_NORMAL_HINTS) with position and size alone, and its LV2 UI reports
// no limits at all. LV2 hosts then take the size the UI opened at as its smallest (the host reads
// the UI window's minimum from those hints, and without one keeps the size the UI last asked
// for), and a window manager lets the Standalone's window shrink below what the page needs. So
// the editor's limits are written into the hints of the native window that holds it, after each
// move or resize of that window. JUCE also rewrites the hints when it paints a window again after
// three idle seconds (it drops the window's image and places the window anew), which nothing
// announces: twice a second the hints are read back and put right when they were lost.

#include <juce_audio_processors/juce_audio_processors.h>

namespace hv
{

struct WindowSizes
{
    // The smallest window the page lays out in without cutting anything off: below 1181 px it
    // stacks its columns and scrolls.
    static constexpr int MIN_WIDTH = 900, MIN_HEIGHT = 600;
    // The opening size: the page's whole layout with nothing scrolled away, and on a 1366 x 768
    // laptop screen room for a 32 px panel, a 37 px title bar and a host's toolbar of up to 49 px.
    static constexpr int OPEN_WIDTH = 1280, OPEN_HEIGHT = 650;
    // The largest size while no display is known (a host writing its plug-in description, tests).
    static constexpr int NO_DISPLAY = 16384;

    // The largest window: all displays together, so a maximised or full-screen window is never
    // held back, and never less than the smallest.
    static juce::Point<int> largest()
    {
        const auto all = juce::Desktop::getInstance().getDisplays().getTotalBounds(false);
        if (all.isEmpty()) return {NO_DISPLAY, NO_DISPLAY};
        return {juce::jmax(MIN_WIDTH, all.getWidth()), juce::jmax(MIN_HEIGHT, all.getHeight())};
    }
};

// Publishes the limits of the editor's constrainer for the native window that holds the editor:
// the Standalone's own window (whose constrainer adds its title bar and border to the editor's
// limits) or the window a plug-in wrapper embeds into its host (exactly the editor's area). It
// follows the editor into whatever window it is put in and rewrites the hints after each move or
// resize of that window.
class WindowLimits final : private juce::ComponentListener, private juce::Timer
{
  public:
    explicit WindowLimits(juce::AudioProcessorEditor& e) : editor(e) { editor.addComponentListener(this); }

    ~WindowLimits() override
    {
        stopTimer();
        editor.removeComponentListener(this);
        if (window != nullptr && window != &editor) window->removeComponentListener(this);
    }

    // The smallest and the largest size of `top`, in its own pixels, with `inner` inside it held
    // to `limits`.
    static juce::Rectangle<int> smallestOf(const juce::Component& top, const juce::Component& inner,
                                           const juce::ComponentBoundsConstrainer& limits)
    {
        return around(top, inner, limits.getMinimumWidth(), limits.getMinimumHeight(), 1);
    }

    static juce::Rectangle<int> largestOf(const juce::Component& top, const juce::Component& inner,
                                          const juce::ComponentBoundsConstrainer& limits)
    {
        return around(top, inner, limits.getMaximumWidth(), limits.getMaximumHeight(), 1 << 28);
    }

  private:
    // A window with a constrainer of its own (the Standalone's) knows what it adds around its
    // content: asked for a size far beyond the limit, it answers with the limit plus its title
    // bar and border. Any other holder is the editor's area alone, in the holder's pixels (a
    // host's scale factor is a transform on the editor).
    static juce::Rectangle<int> around(const juce::Component& top, const juce::Component& inner, int w, int h,
                                       int beyond)
    {
        auto* peer = top.getPeer();
        if (auto* own = (&top != &inner && peer != nullptr) ? peer->getConstrainer() : nullptr)
        {
            juce::Rectangle<int> b(beyond, beyond);
            own->checkBounds(b, b, {}, false, false, false, false);
            return b.withZeroOrigin();
        }
        return top.getLocalArea(&inner, juce::Rectangle<int>(w, h)).withZeroOrigin();
    }

    void componentParentHierarchyChanged(juce::Component& c) override
    {
        if (&c == &editor) follow();
    }

    void componentMovedOrResized(juce::Component& c, bool, bool) override
    {
        if (&c == window.getComponent()) publish(false);
    }

    void timerCallback() override { publish(true); }

    static constexpr int CHECK_MS = 500;

    void follow()
    {
        auto* top = editor.getTopLevelComponent();
        if (top != window.getComponent())
        {
            if (window != nullptr && window != &editor) window->removeComponentListener(this);
            window = top;
            if (top != &editor) top->addComponentListener(this); // the editor is listened to already
        }
        if (top != nullptr && top->getPeer() != nullptr)
            startTimer(CHECK_MS);
        else
            stopTimer();
        publish(false);
    }

    void publish(bool onlyIfLost);

    juce::AudioProcessorEditor& editor;
    juce::Component::SafePointer<juce::Component> window; // the top-level holding the editor
};

// Writes the limits into the window system's size hints of `peer`'s native window, converted to
// its physical pixels; with `onlyIfLost`, only when the hints do not hold them already. Nothing
// happens where the window system keeps no such hints.
void publishSizeHints(juce::ComponentPeer& peer, juce::Rectangle<int> smallest, juce::Rectangle<int> largest,
                      bool onlyIfLost);

inline void WindowLimits::publish(bool onlyIfLost)
{
    auto* top = window.getComponent();
    auto* limits = editor.getConstrainer();
    if (top == nullptr || limits == nullptr) return;
    if (auto* peer = top->getPeer())
        publishSizeHints(*peer, smallestOf(*top, editor, *limits), largestOf(*top, editor, *limits), onlyIfLost);
}

} // namespace hv
