#pragma once
// Where the renderer's sound comes from. Every source ends up as the state blob a host would
// hand the processor ("HV1", the snapshot text, the page flag), so the sound is set exactly the
// way a saved session sets it.

#include <juce_core/juce_core.h>

namespace korvend::render
{

struct SoundSource
{
    bool ok = false;
    juce::String error;       // what was wrong with the input, for the user
    juce::MemoryBlock blob;   // for setStateInformation
    juce::String description; // what was loaded, for the summary line
};

// A session snapshot as JSON: an object with "cfg", "params" and "roomSize" (all optional).
SoundSource snapshotFile(const juce::File& file);

// A saved host state: the bytes the processor's getStateInformation wrote.
SoundSource stateFile(const juce::File& file);

// One sound from a saved-sounds export ({"korvend": 1, "sounds": [...]}, or a bare list), by name.
SoundSource savedSound(const juce::File& file, const juce::String& name);

// The blob for a snapshot text, with the page flag set.
juce::MemoryBlock blobForSnapshot(const juce::String& snapshotText);

} // namespace korvend::render
