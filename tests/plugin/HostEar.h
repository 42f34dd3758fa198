#pragma once
// What a processor tells its host (JUCE's listener calls): the parameters edited, the gestures
// begun and ended, and how many changes of state that are no parameter's.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

struct HostEar : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { changed.push_back(index); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.nonParameterStateChanged) ++stateChanged;
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { begun.push_back(index); }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { ended.push_back(index); }
    std::vector<int> changed, begun, ended;
    int stateChanged = 0;
};
