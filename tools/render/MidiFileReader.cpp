/*
 * Turns the bytes of a Standard MIDI File into one list of channel messages timed in seconds.
 * Parsing walks the chunks with a bounds-checked cursor and gathers two lists stamped in absolute
 * ticks, the channel messages and the tempo changes. Both are then sorted on the same key, and a
 * last pass steps through them together to convert ticks to seconds. That conversion relies on
 * both lists being sorted first. A format error found on the way returns at once with a message
 * and no events.
 */
#include "MidiFileReader.h"

#include <algorithm>

namespace korvend::render
{

namespace
{
// Reads from [at, end): every step says whether the bytes were there.
struct Cursor
{
    const std::uint8_t* at;
    const std::uint8_t* end;

    // Compare lengths with this count rather than advancing a pointer first: a claimed length may
    // be far larger than the buffer.
    std::size_t left() const { return static_cast<std::size_t>(end - at); }
    bool byte(std::uint8_t& v)
    {
        if (at == end) return false;
        v = *at++;
        return true;
    }
    // Big-endian read of up to four bytes. The length is tested before anything is consumed, so a
    // failed read leaves both the cursor and v as they were.
    bool big(int bytes, std::uint32_t& v)
    {
        if (left() < static_cast<std::size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | *at++;
        return true;
    }
    // A variable-length quantity: at most four bytes, seven bits each.
    bool vlq(std::uint32_t& v, bool& tooLong)
    {
        v = 0;
        for (int i = 0; i < 4; ++i)
        {
            std::uint8_t b;
            if (!byte(b)) return false;
            v = (v << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0) return true;
        }
        tooLong = true;
        return false;
    }
};

struct TickEvent
{
    // Absolute, summed from the deltas. One delta can fill 28 bits, so more than sixteen of the
    // largest would wrap a 32-bit count.
    std::uint64_t tick;
    int track;
    // Drawn from the same counter as the index of Tempo, and needed as the last sort key because
    // std::sort does not keep equal elements in order.
    std::size_t index; // order within the track
    TimedEvent event;
};

struct Tempo
{
    std::uint64_t tick;
    int track;
    std::size_t index;
    std::uint32_t microsPerQuarter;
};

// Data bytes of a channel message by its status.
int dataBytes(std::uint8_t status)
{
    const int type = status & 0xF0;
    return (type == 0xC0 || type == 0xD0) ? 1 : 2;
}

MidiFileContents fail(const std::string& why)
{
    MidiFileContents c;
    c.error = why;
    return c;
}
} // namespace

MidiFileContents parseMidiFile(const std::uint8_t* data, std::size_t size)
{
    Cursor file{data, data + size};
    std::uint32_t tag = 0, length = 0;
    if (!file.big(4, tag) || tag != 0x4D546864u) // "MThd"
        return fail("not a Standard MIDI File (it does not begin with an MThd header)");
    std::uint32_t format = 0, declaredTracks = 0, division = 0;
    // Requiring at least six bytes here is what lets the three two-byte reads below go without a
    // check of their results.
    if (!file.big(4, length) || length < 6 || length > file.left())
        return fail("truncated: its header runs past the end of the file");
    const std::uint8_t* headerEnd = file.at + length;
    file.big(2, format);
    file.big(2, declaredTracks);
    file.big(2, division);
    file.at = headerEnd; // a longer header may carry more, which is skipped
    if (format > 2) return fail("not a Standard MIDI File (format " + std::to_string(format) + ")");

    // Seconds per tick: either a share of a quarter note (with the tempo map) or of a SMPTE frame.
    double smpteTick = 0.0;
    std::uint32_t ticksPerQuarter = 0;
    if (division & 0x8000u)
    {
        // The high byte is the frame rate as a negative two's complement number: for 0xE728 it is
        // 0xE7 = 231, so 256 - 231 = 25 frames of 40 ticks, or 0.001 seconds a tick.
        const int fps = 256 - static_cast<int>((division >> 8) & 0xFFu);
        const int perFrame = static_cast<int>(division & 0xFFu);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || perFrame == 0)
            return fail("its SMPTE time division (" + std::to_string(fps) + " frames of " +
                        std::to_string(perFrame) + " ticks) is not one the format knows");
        smpteTick = 1.0 / (fps * perFrame);
    }
    else
    {
        ticksPerQuarter = division & 0x7FFFu;
        if (ticksPerQuarter == 0) return fail("its time division is zero ticks a quarter note");
    }

    std::vector<TickEvent> events;
    std::vector<Tempo> tempi;
    int tracks = 0;
    while (file.left() > 0)
    {
        if (!file.big(4, tag) || !file.big(4, length))
            return fail("truncated: a chunk header runs past the end of the file");
        if (length > file.left())
            return fail("truncated: a chunk claims " + std::to_string(length) + " bytes where " +
                        std::to_string(file.left()) + " are left");
        Cursor track{file.at, file.at + length};
        // The outer cursor passes the whole chunk before its content is parsed, so the next chunk
        // is found from the declared length even if the track ends early.
        file.at += length;
        if (tag != 0x4D54726Bu) continue; // "MTrk"; other chunks are skipped, as the format asks
        const int t = tracks++;
        const std::string where = "track " + std::to_string(t + 1);

        std::uint64_t tick = 0;
        std::uint8_t running = 0; // running status: the last channel status, 0 for none
        std::size_t index = 0;
        bool ended = false;
        while (!ended && track.left() > 0)
        {
            std::uint32_t delta = 0;
            bool tooLong = false;
            if (!track.vlq(delta, tooLong))
                return fail(where + (tooLong ? ": a delta time longer than four bytes"
                                             : ": truncated in a delta time"));
            tick += delta;

            std::uint8_t first = 0;
            if (!track.byte(first)) return fail(where + ": truncated after a delta time");
            if (first == 0xFF)
            {
                std::uint8_t type = 0;
                std::uint32_t len = 0;
                if (!track.byte(type) || !track.vlq(len, tooLong) || len > track.left())
                    return fail(where + ": a meta event runs past the end of its track");
                if (type == 0x51 && len == 3)
                {
                    // The length is exactly 3 and was compared with what is left, so these reads
                    // stay inside the track; the cursor itself moves further down.
                    const std::uint32_t us =
                        (std::uint32_t(track.at[0]) << 16) | (std::uint32_t(track.at[1]) << 8) | track.at[2];
                    if (us == 0) return fail(where + ": a tempo of zero microseconds a quarter note");
                    tempi.push_back({tick, t, index++, us});
                }
                if (type == 0x2F) ended = true;
                track.at += len;
                // A meta event cancels running status, so the next channel message must bring its
                // own status byte.
                running = 0;
                continue;
            }
            if (first == 0xF0 || first == 0xF7)
            {
                std::uint32_t len = 0;
                if (!track.vlq(len, tooLong) || len > track.left())
                    return fail(where + ": a system exclusive message runs past the end of its track");
                track.at += len; // not played: the drum answers none
                running = 0;
                continue;
            }
            if (first >= 0xF0)
                return fail(where + ": a system message (" + std::to_string(first) +
                            ") has no place in a file");

            TimedEvent ev;
            std::uint8_t status = first;
            int have = 0;
            // Below 0x80 this is already the first data byte under the running status: after 90 3C
            // 64, the bytes 40 64 following a delta mean 90 40 64.
            if (first < 0x80)
            {
                if (running == 0) return fail(where + ": a data byte with no status before it");
                status = running;
                ev.bytes[1] = first;
                have = 1;
            }
            running = status;
            ev.bytes[0] = status;
            const int need = dataBytes(status);
            for (int i = have; i < need; ++i)
            {
                std::uint8_t b = 0;
                if (!track.byte(b)) return fail(where + ": truncated inside a message");
                if (b >= 0x80) return fail(where + ": a message is cut short by a status byte");
                ev.bytes[1 + i] = b;
            }
            // Two or three bytes in all; with two, the last entry of bytes stays 0.
            ev.size = static_cast<std::uint8_t>(1 + need);
            events.push_back({tick, t, index++, ev});
        }
    }
    if (tracks == 0) return fail("holds no track");

    // All tracks on one time line; simultaneous events keep the order of their tracks and within.
    const auto byTime = [](const auto& a, const auto& b)
    {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.track != b.track) return a.track < b.track;
        return a.index < b.index;
    };
    std::sort(events.begin(), events.end(), byTime);
    std::sort(tempi.begin(), tempi.end(), byTime);

    // Ticks to seconds. The tempo starts at 120 beats a minute; a change at a tick applies after it.
    MidiFileContents out;
    out.events.reserve(events.size());
    const double tickLen = ticksPerQuarter > 0 ? 1.0 / ticksPerQuarter : 0.0;
    // Half a second a quarter note until the first tempo change. The variable done holds the
    // seconds elapsed up to doneTick, where the current tempo began.
    double secsPerTick = 0.5 * tickLen, done = 0.0;
    std::uint64_t doneTick = 0;
    std::size_t next = 0;
    for (const TickEvent& e : events)
    {
        TimedEvent ev = e.event;
        if (ticksPerQuarter == 0)
            ev.seconds = double(e.tick) * smpteTick;
        else
        {
            // Each change closes the stretch before it at the old tempo. With 480 ticks a quarter
            // and a change to 600000 microseconds at tick 960, done becomes 1.0, and an event at
            // tick 1440 falls at 1.0 + 480 * 0.6 / 480 = 1.6 seconds. Since next never goes back,
            // the events must come in tick order.
            while (next < tempi.size() && tempi[next].tick < e.tick)
            {
                done += double(tempi[next].tick - doneTick) * secsPerTick;
                doneTick = tempi[next].tick;
                secsPerTick = tickLen * (tempi[next].microsPerQuarter / 1.0e6);
                ++next;
            }
            ev.seconds = done + double(e.tick - doneTick) * secsPerTick;
        }
        out.events.push_back(ev);
    }
    out.ok = true;
    return out;
}

} // namespace korvend::render
