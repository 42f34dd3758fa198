#pragma once
// JUCE's plug-in wrappers on Linux run their own message thread when the host drives no event loop
// (LV2, and VST3 without an editor): it polls for messages and, finding none, sleeps a millisecond,
// a thousand wake-ups a second whether or not anything happens. In a headless host that costs about
// twice the drum's own audio work. Giving that thread, and only that thread, a timer slack of a
// few milliseconds lets the kernel wake it a few hundred times a second instead; messages (the
// editor's ticks, the page's replies) wait at most that much longer. A thread the host owns (when
// it drives JUCE's events itself) is left alone.

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
#include <sys/prctl.h>
#endif

namespace hv
{

inline constexpr unsigned long MESSAGE_THREAD_SLACK_NS = 4000000; // 4 ms

inline void easePluginMessageThread()
{
#if JUCE_LINUX || JUCE_BSD
    juce::MessageManager::callAsync(
        []
        {
            const auto* thread = juce::Thread::getCurrentThread();
            if (thread != nullptr && thread->getThreadName() == "JUCE Plugin Message Thread")
                prctl(PR_SET_TIMERSLACK, MESSAGE_THREAD_SLACK_NS, 0, 0, 0);
        });
#endif
}

} // namespace hv
