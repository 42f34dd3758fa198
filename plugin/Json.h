#pragma once
// Reading and writing the JSON that comes from outside: the page's messages, the snapshot in a
// host's session blob, the renderer's files. JUCE's own parser descends recursively (a deep text
// runs the stack out), reads single-quoted strings and other things JSON does not allow, and
// builds objects with a linear search per key. This reader follows the JSON grammar exactly, keeps
// its nesting on the heap, and does a bounded amount of work per byte:
//
// - a value whose nesting goes deeper than `maxDepth` is left out whole: the member or element
//   that holds the deep part, together with every container around it that holds nothing else
//   (so "x": [[[[...]]]] goes as one member); the rest of the text is still read;
// - an object keeps at most `maxMembers` members and a document at most `maxTotalMembers`: every
//   kept key becomes a juce::Identifier (interned in JUCE's global pool) and each one is looked up
//   linearly among its object's members, so both are bounded to keep the work linear;
// - a member with the empty key is dropped (juce::Identifier cannot hold it);
// - \u0000 and unpaired surrogates become U+FFFD, ill-formed UTF-8 likewise;
// - an integer that fits 64 bits stays an integer, any other number is a double.
//
// Everything dropped is listed in a Report, so callers can say what was left out. A text that is
// not JSON at all reads as void, with the reason and the byte where reading stopped.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json
{

struct Limits
{
    int maxDepth = 64;           // arrays and objects inside one another
    int maxMembers = 1024;       // members kept per object
    int maxTotalMembers = 16384; // members kept per document
};

// What reading left out, and why reading failed when it did.
struct Report
{
    static constexpr std::size_t MAX_LISTED = 16;

    std::string error;                // empty when the text is JSON
    std::size_t errorAt = 0;          // byte offset where reading stopped
    std::vector<std::string> dropped; // JSON Pointer of each dropped value, with why, the first 16
    std::size_t droppedCount = 0;     // all dropped values, listed or not

    bool failed() const { return !error.empty(); }
    bool complete() const { return error.empty() && droppedCount == 0; }

    void drop(std::string what)
    {
        if (dropped.size() < MAX_LISTED) dropped.push_back(std::move(what));
        ++droppedCount;
    }

    // One line for a log: nothing when everything was read.
    std::string summary() const
    {
        if (failed()) return "not JSON: " + error + " at byte " + std::to_string(errorAt);
        if (droppedCount == 0) return {};
        std::string s =
            "dropped " + std::to_string(droppedCount) + (droppedCount == 1 ? " value:" : " values:");
        for (const auto& d : dropped) s += " " + d;
        if (droppedCount > dropped.size()) s += " ...";
        return s;
    }
};

namespace detail
{

inline void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at s[0] (no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0 when the byte there starts none.
inline std::size_t utf8Length(const unsigned char* s, std::size_t avail)
{
    const unsigned c = s[0];
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
    {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    }
    if (n == 0 || n > avail) return 0;
    for (std::size_t k = 1; k < n; ++k)
    {
        const unsigned b = s[k];
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return n;
}

inline std::uint32_t decodeUtf8(const unsigned char* s, std::size_t n)
{
    if (n == 1) return s[0];
    std::uint32_t c = s[0] & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (s[k] & 0x3F);
    return c;
}

// A JSON Pointer segment: "~" as "~0", "/" as "~1"; a long key is cut (it is only for reading).
inline std::string pointerSegment(std::string_view key)
{
    std::string s;
    const std::size_t keep = std::min<std::size_t>(key.size(), 40);
    for (std::size_t i = 0; i < keep; ++i)
    {
        if (key[i] == '~')
            s += "~0";
        else if (key[i] == '/')
            s += "~1";
        else if (static_cast<unsigned char>(key[i]) < 0x20)
            s += '?';
        else
            s += key[i];
    }
    if (keep < key.size()) s += "...";
    return s;
}

// The grammar, driven by a sink that receives the values. The nesting lives in `frames`, on the
// heap: a text of a million '[' costs memory in proportion, never stack.
template <typename Sink> class Reader
{
  public:
    Reader(std::string_view text, Sink& sinkIn, Report& reportIn, int maxDepthIn)
        : s(text), sink(sinkIn), report(reportIn), maxDepth(std::max(1, maxDepthIn))
    {
    }

    bool run()
    {
        skipSpace();
        if (!value()) return false;
        while (!frames.empty() || !tail.empty())
        {
            skipSpace();
            if (!step()) return false;
        }
        skipSpace();
        if (i != s.size()) return fail("text after the value");
        return true;
    }

  private:
    // A child of a container whose nesting went past the limit somewhere inside.
    struct Deep
    {
        std::string segment; // its key or index, for the report
        bool emitted;        // the sink holds (a part of) it, to be taken out again
        int index;           // its place among the children the sink holds (arrays)
        std::string key;     // its key (objects)
    };

    struct Frame
    {
        bool object = false;
        bool emitted = false;   // the sink saw this container open
        bool tooMany = false;   // its member limit was reached (reported once)
        std::size_t count = 0;  // members or elements so far
        int kept = 0;           // children handed to the sink
        int fine = 0;           // children handed to the sink with nothing too deep inside
        int indexInParent = 0;  // `kept` of the parent when this container opened
        std::string key;        // the current member's key, for the report
        std::vector<Deep> deep; // children with nesting past the limit
    };

    std::string_view s;
    Sink& sink;
    Report& report;
    int maxDepth;
    std::size_t i = 0;
    std::vector<Frame> frames;
    // Below the limit's skipped container only the grammar matters: one byte a level (bit 0 an
    // object, bit 1 a child seen), so a text of ten million '[' costs ten megabytes, not a
    // hundred frames' worth of each.
    std::vector<unsigned char> tail;
    std::size_t skipFrom = 0; // 0: every value goes to the sink; else frames deeper than this skip
    bool skipNext = false;    // the next value was refused (its key was dropped)
    std::string scratch;

    bool emitting() const { return skipFrom == 0; }

    bool fail(const char* why)
    {
        report.error = why;
        report.errorAt = i;
        return false;
    }

    void skipSpace()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }

    static std::string segmentOf(const Frame& f)
    {
        return f.object ? pointerSegment(f.key) : std::to_string(f.count);
    }

    // The JSON Pointer of the current child of frames[levels - 1].
    std::string pointer(std::size_t levels) const
    {
        std::string p;
        for (std::size_t k = 0; k < levels; ++k) p += '/' + segmentOf(frames[k]);
        return p.empty() ? std::string("/") : p;
    }

    std::string pointer() const { return pointer(frames.size()); }

    // Inside a container, after ',' or its opening: the next member or element, or its end.
    bool step()
    {
        if (!tail.empty()) return stepTail();
        Frame& f = frames.back();
        if (i >= s.size()) return fail("unexpected end");
        const char c = s[i];
        if (c == (f.object ? '}' : ']'))
        {
            ++i;
            return close();
        }
        if (f.count > 0)
        {
            if (c != ',') return fail(f.object ? "expected ',' or '}'" : "expected ',' or ']'");
            ++i;
            skipSpace();
        }
        if (f.object)
        {
            if (!memberKey()) return false;
            f.key = scratch;
            if (emitting())
            {
                const auto verdict = sink.key(scratch);
                if (verdict == Sink::DropEmpty)
                {
                    report.drop(pointer() + " (empty key)");
                    skipNext = true;
                }
                else if (verdict == Sink::DropMany)
                {
                    if (!f.tooMany)
                        report.drop(pointer() + " and later members (too many)");
                    else
                        ++report.droppedCount;
                    f.tooMany = true;
                    skipNext = true;
                }
            }
        }
        const bool ok = value();
        return ok;
    }

    // A member's key and its colon, into `scratch`.
    bool memberKey()
    {
        if (i >= s.size() || s[i] != '"') return fail("expected a key in double quotes");
        ++i;
        if (!string(scratch)) return false;
        skipSpace();
        if (i >= s.size() || s[i] != ':') return fail("expected ':'");
        ++i;
        skipSpace();
        return true;
    }

    // The grammar of a container below the limit: nothing reaches the sink.
    bool stepTail()
    {
        if (i >= s.size()) return fail("unexpected end");
        const bool object = (tail.back() & 1) != 0, seen = (tail.back() & 2) != 0;
        const char c = s[i];
        if (c == (object ? '}' : ']'))
        {
            ++i;
            tail.pop_back();
            valueDone(false, false);
            return true;
        }
        if (seen)
        {
            if (c != ',') return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
            ++i;
            skipSpace();
        }
        if (object)
        {
            if (!memberKey()) return false;
        }
        return value();
    }

    // After a value inside a container: count it, and end a skip that began here. `handed` says
    // the sink received it, `fine` that nothing inside it was too deep.
    void valueDone(bool handed, bool fine)
    {
        if (!tail.empty())
        {
            tail.back() |= 2;
            return;
        }
        if (!frames.empty())
        {
            Frame& parent = frames.back();
            ++parent.count;
            if (handed) ++parent.kept;
            if (handed && fine) ++parent.fine;
        }
        if (skipFrom != 0 && frames.size() < skipFrom) skipFrom = 0;
    }

    // A container with a child nested too deep. When it holds nothing else, it is itself part of
    // that deep value and its parent decides (a chain [[[[...]]]] goes whole, up to the member
    // that holds it); otherwise its deep children are taken out and the rest stays.
    bool close()
    {
        Frame& f = frames.back();
        bool fine = true;
        if (f.emitted && !f.deep.empty())
        {
            if (f.fine == 0 && frames.size() > 1)
            {
                fine = false;
                Frame& parent = frames[frames.size() - 2];
                parent.deep.push_back({segmentOf(parent), true, f.indexInParent, parent.key});
            }
            else
            {
                const std::string here = frames.size() > 1 ? pointer(frames.size() - 1) : std::string();
                for (const auto& d : f.deep) report.drop(here + "/" + d.segment + " (nested too deep)");
                for (auto d = f.deep.rbegin(); d != f.deep.rend(); ++d) // from the back: indices hold
                    if (d->emitted) f.object ? sink.removeMember(d->key) : sink.removeElement(d->index);
            }
        }
        const bool emitted = f.emitted;
        const bool object = f.object;
        frames.pop_back();
        if (emitted) object ? sink.endObject() : sink.endArray();
        valueDone(emitted, fine);
        return true;
    }

    bool open(bool object)
    {
        ++i;
        if (!emitting() && static_cast<int>(frames.size()) > maxDepth)
        {
            tail.push_back(object ? 1 : 0);
            return true;
        }
        Frame f;
        f.object = object;
        if (emitting() && static_cast<int>(frames.size()) >= maxDepth)
        {
            Frame& parent = frames.back();
            parent.deep.push_back({segmentOf(parent), false, parent.kept, parent.key});
            skipFrom = frames.size() + 1;
        }
        f.emitted = emitting();
        if (!frames.empty()) f.indexInParent = frames.back().kept;
        if (f.emitted) object ? sink.beginObject() : sink.beginArray();
        frames.push_back(std::move(f));
        return true;
    }

    bool value()
    {
        if (i >= s.size()) return fail("unexpected end");
        if (skipNext)
        {
            skipNext = false;
            skipFrom = frames.size() + 1; // this value, at any depth
        }
        const char c = s[i];
        if (c == '{') return open(true);
        if (c == '[') return open(false);
        bool ok = true;
        if (c == '"')
        {
            ++i;
            ok = string(scratch);
            if (ok && emitting()) sink.string(scratch);
        }
        else if (c == '-' || (c >= '0' && c <= '9'))
            ok = number();
        else if (s.substr(i, 4) == "true")
        {
            i += 4;
            if (emitting()) sink.boolean(true);
        }
        else if (s.substr(i, 5) == "false")
        {
            i += 5;
            if (emitting()) sink.boolean(false);
        }
        else if (s.substr(i, 4) == "null")
        {
            i += 4;
            if (emitting()) sink.null();
        }
        else
            return fail("expected a value");
        if (!ok) return false;
        const bool handed = emitting();
        // A value that was skipped because of its key ends the skip here.
        if (tail.empty() && skipFrom == frames.size() + 1) skipFrom = 0;
        valueDone(handed, true);
        return true;
    }

    bool number()
    {
        const std::size_t start = i;
        if (s[i] == '-') ++i;
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return fail("bad number");
        if (s[i] == '0')
            ++i;
        else
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        bool integral = true;
        if (i < s.size() && s[i] == '.')
        {
            integral = false;
            ++i;
            if (i >= s.size() || s[i] < '0' || s[i] > '9') return fail("bad number");
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
        {
            integral = false;
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= s.size() || s[i] < '0' || s[i] > '9') return fail("bad number");
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        }
        if (emitting()) sink.number(s.substr(start, i - start), integral);
        return true;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(std::uint32_t& v)
    {
        if (s.size() - i < 4) return fail("bad \\u escape");
        v = 0;
        for (int k = 0; k < 4; ++k)
        {
            const int h = hex(s[i + static_cast<std::size_t>(k)]);
            if (h < 0) return fail("bad \\u escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        i += 4;
        return true;
    }

    // The string after its opening quote, decoded into `out` as UTF-8.
    bool string(std::string& out)
    {
        out.clear();
        const auto* u = reinterpret_cast<const unsigned char*>(s.data());
        while (true)
        {
            // The plain run up to the next quote, backslash or byte outside ASCII.
            const std::size_t runStart = i;
            while (i < s.size() && u[i] >= 0x20 && u[i] < 0x80 && u[i] != '"' && u[i] != '\\') ++i;
            out.append(s.data() + runStart, i - runStart);
            if (i >= s.size()) return fail("unterminated string");
            const unsigned char c = u[i];
            if (c == '"')
            {
                ++i;
                return true;
            }
            if (c < 0x20) return fail("control character in a string");
            if (c >= 0x80)
            {
                const std::size_t n = utf8Length(u + i, s.size() - i);
                if (n == 0)
                {
                    out += "\xEF\xBF\xBD";
                    ++i;
                }
                else
                {
                    out.append(s.data() + i, n);
                    i += n;
                }
                continue;
            }
            // A backslash.
            ++i;
            if (i >= s.size()) return fail("unterminated string");
            const char e = s[i++];
            switch (e)
            {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
            {
                std::uint32_t c1 = 0;
                if (!hex4(c1)) return false;
                if (c1 >= 0xD800 && c1 <= 0xDBFF && s.substr(i, 2) == "\\u")
                {
                    const std::size_t back = i;
                    i += 2;
                    std::uint32_t c2 = 0;
                    if (!hex4(c2)) return false;
                    if (c2 >= 0xDC00 && c2 <= 0xDFFF)
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    else
                        i = back; // the second escape stands on its own
                }
                // NUL cannot live in a juce::String, nor can half of a surrogate pair.
                if (c1 == 0 || (c1 >= 0xD800 && c1 <= 0xDFFF)) c1 = 0xFFFD;
                appendUtf8(out, c1);
                break;
            }
            default:
                --i;
                return fail("bad escape");
            }
        }
    }
};

// Builds the juce::var, within the member limits.
class VarSink
{
  public:
    enum Verdict
    {
        Keep,
        DropEmpty,
        DropMany
    };

    explicit VarSink(const Limits& l) : limits(l) {}

    juce::var result;

    Verdict key(const std::string& k)
    {
        if (k.empty()) return DropEmpty;
        Level& top = stack.back();
        if (top.members >= limits.maxMembers || total >= limits.maxTotalMembers) return DropMany;
        ++top.members;
        ++total;
        top.key = juce::Identifier(juce::String::fromUTF8(k.data(), static_cast<int>(k.size())));
        return Keep;
    }

    void beginObject() { push(juce::var(new juce::DynamicObject())); }
    void beginArray() { push(juce::var(juce::Array<juce::var>())); }
    void endObject() { pop(); }
    void endArray() { pop(); }
    void removeMember(const std::string& k)
    {
        if (auto* o = stack.back().container.getDynamicObject())
            o->removeProperty(juce::Identifier(juce::String::fromUTF8(k.data(), static_cast<int>(k.size()))));
    }
    void removeElement(int index)
    {
        if (auto* a = stack.back().container.getArray()) a->remove(index);
    }
    void string(const std::string& v) { put(juce::String::fromUTF8(v.data(), static_cast<int>(v.size()))); }
    void boolean(bool v) { put(v); }
    void null() { put(juce::var()); }

    void number(std::string_view text, bool integral)
    {
        if (integral)
        {
            std::int64_t n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec == std::errc() && end == text.data() + text.size())
            {
                if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
                    put(static_cast<int>(n));
                else
                    put(static_cast<juce::int64>(n));
                return;
            }
        }
        double d = 0.0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        juce::ignoreUnused(end);
        if (ec == std::errc::result_out_of_range)
        {
            // from_chars leaves the value alone out of range: a large exponent is an infinity of
            // the number's sign, a small one a zero.
            const auto e = text.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
            d = tiny ? 0.0 : HUGE_VAL;
            if (text[0] == '-') d = -d;
        }
        put(d);
    }

  private:
    struct Level
    {
        juce::var container;
        juce::Identifier key;
        int members = 0;
    };

    const Limits& limits;
    std::vector<Level> stack;
    int total = 0;

    void push(juce::var v)
    {
        Level l;
        l.container = v;
        stack.push_back(std::move(l));
    }

    void pop()
    {
        juce::var done = std::move(stack.back().container);
        stack.pop_back();
        put(std::move(done));
    }

    void put(juce::var v)
    {
        if (stack.empty())
        {
            result = std::move(v);
            return;
        }
        Level& top = stack.back();
        if (auto* o = top.container.getDynamicObject())
            o->setProperty(top.key, std::move(v));
        else if (auto* a = top.container.getArray())
            a->add(std::move(v));
    }
};

// How strings are written: UTF-8 for storage, or ASCII only for a page's script (every character
// outside printable ASCII as a \u escape). U+2028 and U+2029 are escaped in both: older script
// engines end a string at them.
enum class Style
{
    Utf8,
    Script
};

inline void writeString(std::string& out, std::string_view v, Style style)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto escape = [&out](std::uint32_t c)
    {
        out += "\\u";
        out += digits[(c >> 12) & 0xF];
        out += digits[(c >> 8) & 0xF];
        out += digits[(c >> 4) & 0xF];
        out += digits[c & 0xF];
    };
    out += '"';
    const auto* u = reinterpret_cast<const unsigned char*>(v.data());
    for (std::size_t i = 0; i < v.size();)
    {
        const unsigned char c = u[i];
        if (c >= 0x80)
        {
            const std::size_t n = utf8Length(u + i, v.size() - i);
            if (n == 0)
            {
                if (style == Style::Script)
                    escape(0xFFFD);
                else
                    out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            const std::uint32_t cp = decodeUtf8(u + i, n);
            if (style == Style::Script || cp == 0x2028 || cp == 0x2029)
            {
                if (cp >= 0x10000)
                {
                    escape(0xD800 + ((cp - 0x10000) >> 10));
                    escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
                }
                else
                    escape(cp);
            }
            else
                out.append(v.data() + i, n);
            i += n;
            continue;
        }
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || (style == Style::Script && c == 0x7F))
                escape(c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

inline void writeNumber(std::string& out, double d)
{
    if (!std::isfinite(d))
    {
        out += "null"; // JSON has no infinities
        return;
    }
    if (d == std::floor(d) && std::abs(d) < 1e15)
    {
        out += std::to_string(static_cast<long long>(d));
        return;
    }
    char buf[40];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    juce::ignoreUnused(ec);
    out.append(buf, end);
}

inline void writeVar(std::string& out, const juce::var& v, Style style, int depth)
{
    if (depth > 256)
    {
        out += "null";
        return;
    }
    if (v.isVoid() || v.isUndefined() || v.isMethod() || v.isBinaryData())
        out += "null";
    else if (v.isBool())
        out += static_cast<bool>(v) ? "true" : "false";
    else if (v.isInt() || v.isInt64())
        out += std::to_string(static_cast<juce::int64>(v));
    else if (v.isDouble())
        writeNumber(out, static_cast<double>(v));
    else if (v.isString())
    {
        const juce::String s = v.toString();
        writeString(out, std::string_view(s.toRawUTF8(), s.getNumBytesAsUTF8()), style);
    }
    else if (const auto* a = v.getArray())
    {
        out += '[';
        for (int k = 0; k < a->size(); ++k)
        {
            if (k > 0) out += ',';
            writeVar(out, a->getReference(k), style, depth + 1);
        }
        out += ']';
    }
    else if (auto* o = v.getDynamicObject())
    {
        out += '{';
        bool firstMember = true;
        for (const auto& p : o->getProperties())
        {
            if (!firstMember) out += ',';
            firstMember = false;
            const juce::String k = p.name.toString();
            writeString(out, std::string_view(k.toRawUTF8(), k.getNumBytesAsUTF8()), style);
            out += ':';
            writeVar(out, p.value, style, depth + 1);
        }
        out += '}';
    }
    else
        out += "null";
}

} // namespace detail

using Style = detail::Style;

// Reads a JSON text (UTF-8) into a var within `limits`; void when it is not JSON.
inline juce::var read(std::string_view text, Report& report, const Limits& limits = {})
{
    detail::VarSink sink(limits);
    detail::Reader<detail::VarSink> reader(text, sink, report, limits.maxDepth);
    if (!reader.run()) return {};
    return sink.result;
}

inline juce::var read(const std::string& text, Report& report, const Limits& limits = {})
{
    return read(std::string_view(text), report, limits);
}

inline juce::var read(const juce::String& text, Report& report, const Limits& limits = {})
{
    return read(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), report, limits);
}

// How deeply arrays and objects nest in a var (0 for anything else), measured without recursion.
inline int depth(const juce::var& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::var*, int>> todo{{&root, 0}};
    while (!todo.empty())
    {
        const auto [v, d] = todo.back();
        todo.pop_back();
        if (const auto* a = v->getArray())
        {
            deepest = std::max(deepest, d + 1);
            for (const auto& e : *a) todo.push_back({&e, d + 1});
        }
        else if (auto* o = v->getDynamicObject())
        {
            deepest = std::max(deepest, d + 1);
            for (const auto& m : o->getProperties()) todo.push_back({&m.value, d + 1});
        }
    }
    return deepest;
}

// A var as compact, standard JSON text (non-finite numbers as null).
inline std::string write(const juce::var& v, Style style = Style::Utf8)
{
    std::string out;
    detail::writeVar(out, v, style, 0);
    return out;
}

inline juce::String toString(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

} // namespace hv::json
