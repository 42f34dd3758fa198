#pragma once
// A strict reader of Standard MIDI Files for the renderer. Files come from anywhere, so every
// length is checked against what is left, every event is taken apart by the format's own grammar,
// and the work is linear in the file's size: the tracks are merged by a sort and the tempo map is
// applied in one pass. A file that breaks the format is refused with a message saying where.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvend::render
{

// One channel message (note, controller, pressure, program, pitch wheel) at its time.
struct TimedEvent
{
    double seconds = 0.0;
    std::uint8_t bytes[3] = {0, 0, 0};
    std::uint8_t size = 0;
};

struct MidiFileContents
{
    bool ok = false;
    std::string error;              // what is wrong with the file, for the user
    std::vector<TimedEvent> events; // every track merged, in time order (stable across tracks)
};

// Files larger than this are refused before they are read: a piece of music is far smaller.
inline constexpr std::size_t MAX_MIDI_FILE_BYTES = 8u << 20;

// Reads a whole file from its bytes.
MidiFileContents parseMidiFile(const std::uint8_t* data, std::size_t size);

} // namespace korvend::render
