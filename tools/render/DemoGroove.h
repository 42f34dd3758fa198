#pragma once
// The built-in groove the renderer plays when it is given no MIDI file: six bars at 100 beats a
// minute that use every stroke of the note map once or more, a roll and a choke that are held
// and let go, a modulation-wheel sweep of the strike position from centre to edge and back, and
// a pitch-wheel glide on a ringing stroke.

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvend::render
{

// Time stamps are in seconds from the start of the groove.
juce::MidiMessageSequence demoGroove();

// The groove as a Standard MIDI File (one track, 480 ticks a beat, its tempo of 100 beats a
// minute), for playing it in a host.
juce::MidiFile demoGrooveFile();

} // namespace korvend::render
