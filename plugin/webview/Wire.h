#pragma once

// The frames that travel between the plug-in and its web view helper process over two pipes.
// Plain C++ with POSIX calls only, so that the helper (GTK, WebKit) and the plug-in (JUCE) share
// exactly one definition of the format.
//
// A frame is: kind (u32), field count (u32), then for each field its length (u32) and its bytes.
// Integers are in the machine's own byte order: both ends always run on the same machine.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace hv::wire
{

enum Kind : std::uint32_t
{
    // plug-in -> helper
    init = 1, // root, user script, data folder, allowed origin, flags ("n" native, "k" keep, "p" provider)
    navigate = 2, // url
    evaluate = 3, // script text
    resource = 4,     // request id, status ("200" or "404"), mime type, body length in bytes, decimal;
                      // the body follows in resourceData frames
    visible = 5,      // "1" or "0"
    resourceData = 6, // request id, the next part of the body
    scale = 7,        // device pixels per CSS pixel the editor is drawn at, decimal

    // helper -> plug-in
    plug = 100,    // X window id of the GtkPlug, decimal
    request = 101, // request id, path below the root (with any query part)
    message = 102, // the text a page script posted to the native side
    loaded = 103,  // the uri that finished loading
    geometry = 104, // the plug's width and height in X pixels, decimal, whenever they change
    seen = 105,     // "1" or "0": whether the view can be seen (shown, mapped and not covered)
};

// Bounds that keep a corrupt or hostile stream from making either side allocate without limit.
constexpr std::uint32_t maxFields = 16;
constexpr std::uint32_t maxFrameBytes = 64u << 20;

struct Frame
{
    std::uint32_t kind = 0;
    std::vector<std::string> fields;

    const std::string& field(std::size_t i) const
    {
        static const std::string none;
        return i < fields.size() ? fields[i] : none;
    }
};

inline void putU32(std::string& out, std::uint32_t v)
{
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

inline std::string encode(const Frame& f)
{
    std::string out;
    std::size_t total = 8;
    for (auto& s : f.fields) total += 4 + s.size();
    out.reserve(total);
    putU32(out, f.kind);
    putU32(out, static_cast<std::uint32_t>(f.fields.size()));
    for (auto& s : f.fields)
    {
        putU32(out, static_cast<std::uint32_t>(s.size()));
        out.append(s);
    }
    return out;
}

// Incremental reader: bytes go in as they arrive, whole frames come out. Once the stream breaks
// a bound it stays broken; the owner then drops the connection.
class Decoder
{
  public:
    void feed(const char* data, std::size_t n) { buf.append(data, n); }

    bool broken() const { return bad; }

    bool next(Frame& out)
    {
        if (bad) return false;
        std::size_t p = pos;
        std::uint32_t kind = 0, count = 0;
        if (!get(p, kind) || !get(p, count)) return false;
        if (count > maxFields) return fail();
        Frame f;
        f.kind = kind;
        std::size_t bytes = 8;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            std::uint32_t len = 0;
            if (!get(p, len)) return false;
            bytes += 4 + std::size_t(len);
            if (bytes > maxFrameBytes) return fail();
            if (buf.size() - p < len) return false;
            f.fields.emplace_back(buf, p, len);
            p += len;
        }
        pos = p;
        if (pos > 65536 && pos * 2 > buf.size())
        {
            buf.erase(0, pos);
            pos = 0;
        }
        out = std::move(f);
        return true;
    }

  private:
    bool get(std::size_t& p, std::uint32_t& v) const
    {
        if (buf.size() - p < 4) return false;
        std::memcpy(&v, buf.data() + p, 4);
        p += 4;
        return true;
    }

    bool fail()
    {
        bad = true;
        return false;
    }

    std::string buf;
    std::size_t pos = 0;
    bool bad = false;
};

// Writes all of it, retrying after signals and short writes. False once the other end is gone.
inline bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Blocks until one whole frame has been read. False on end of stream, error or a broken frame.
inline bool readFrame(int fd, Decoder& dec, Frame& out)
{
    char chunk[16384];
    while (!dec.next(out))
    {
        if (dec.broken()) return false;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dec.feed(chunk, std::size_t(n));
    }
    return true;
}

} // namespace hv::wire
