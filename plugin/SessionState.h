#pragma once
// The session state a host saves with its project: the page's snapshot, kept as the text the page
// (or the host) gave, and the part of it that sets the sound.
//
// Blob: "HV1\0", the snapshot as UTF-8 and a zero byte, then 1 if the page ever stored a snapshot.
// No lengths, no padding; "HV1" is the only version mark.

#include "Json.h"
#include "Messages.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace hv
{

// What a snapshot says about the sound, read once so that a drum can be built from it.
struct SnapshotSound
{
    juce::var cfg;                                      // the "cfg" value; void when missing
    bool hasRoomSize = false;                           // the key "roomSize" is there
    double roomSize = 0.0;                              // its number, not yet clamped
    std::vector<std::pair<std::string, double>> params; // "params" in stored order, "calib" left out
};

class SessionState
{
  public:
    static constexpr double DEFAULT_ROOM = 2.6; // seconds, for a "roomSize" that holds no number

    juce::String snap;    // the snapshot text, exactly as stored
    bool hasSnap = false; // the page has stored a snapshot (or a loaded blob says it had)

    // The blob for the host.
    void write(juce::MemoryBlock& destination) const
    {
        destination.reset();
        destination.append("HV1", 4);
        destination.append(snap.toRawUTF8(), snap.getNumBytesAsUTF8() + 1);
        const char flag = hasSnap ? 1 : 0;
        destination.append(&flag, 1);
    }

    // Takes a blob from the host. False, with nothing changed, when it is not an "HV1" blob. Each
    // text runs to its zero byte or to the end of the data; ill-formed UTF-8 is stored as U+FFFD.
    bool read(const void* data, int sizeInBytes)
    {
        const auto* bytes = static_cast<const char*>(data);
        const std::size_t size =
            (bytes != nullptr && sizeInBytes > 0) ? static_cast<std::size_t>(sizeInBytes) : 0;
        const auto textAt = [bytes, size](std::size_t from)
        {
            std::size_t end = from;
            while (end < size && bytes[end] != 0) ++end;
            return end;
        };

        const std::size_t magicEnd = textAt(0);
        if (magicEnd != 3 || std::memcmp(bytes, "HV1", 3) != 0) return false;

        const std::size_t snapStart = std::min(size, magicEnd + 1);
        const std::size_t snapEnd = textAt(snapStart);
        const std::string text = sanitiseUtf8(bytes + snapStart, snapEnd - snapStart);
        snap = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
        const std::size_t flagAt = snapEnd + 1;
        hasSnap = flagAt < size && bytes[flagAt] != 0;
        return true;
    }

    // The page's "snap" message: the snapshot as compact JSON text. A missing one stores "null".
    void store(const juce::var& s)
    {
        const std::string json = (s.isVoid() || s.isUndefined()) ? std::string("null") : json::write(s);
        snap = json::toString(json);
        hasSnap = true;
    }

    // The stored snapshot as a var, with whatever could not be read left out (and listed in
    // `report`). Void when the text is not JSON.
    juce::var parse(json::Report& report) const { return json::read(snap, report); }

    // The sound a parsed snapshot sets.
    static SnapshotSound soundOf(const juce::var& snapshot)
    {
        SnapshotSound s;
        s.cfg = snapshot.getProperty("cfg", juce::var());
        if (auto* o = snapshot.getDynamicObject(); o != nullptr && o->hasProperty("roomSize"))
        {
            s.hasRoomSize = true;
            s.roomSize = number(o->getProperty("roomSize"), DEFAULT_ROOM);
        }
        const juce::var params = snapshot.getProperty("params", juce::var());
        if (auto* values = params.getDynamicObject())
        {
            s.params.reserve(static_cast<std::size_t>(values->getProperties().size()));
            for (const auto& p : values->getProperties())
            {
                const juce::String name = p.name.toString();
                if (name != "calib") // the processor measures this one itself
                    s.params.emplace_back(name.toStdString(), number(p.value, 0.0));
            }
        }
        return s;
    }
};

} // namespace hv
