#pragma once
// A sound-parameter change made by MIDI, waiting for the editor to move the page's control.

#include <juce_core/juce_core.h>

namespace hv
{

struct Sync
{
    juce::String name;
    double value = 0.0;
};

} // namespace hv
