#pragma once
// A sound-parameter change made by MIDI, waiting for the editor to move the page's control. The
// name is held in the record itself, so recording a change on the audio thread allocates nothing.

namespace hv
{

struct Sync
{
    char name[24] = {}; // a parameter name, zero-terminated
    double value = 0.0;
};

} // namespace hv
