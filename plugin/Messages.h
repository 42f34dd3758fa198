#pragma once
// Reading and building the JSON values that travel between the page, the session state and the
// processor. Everything here is forgiving: a field of the wrong kind reads as its default, never
// as an error.

#include "Json.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace hv
{

// The decimal number a text starts with, after leading white space: an optional sign, digits with
// an optional fraction, an optional exponent. A text that starts with no number reads as 0; a
// number too large for a double reads as an infinity of its sign.
inline double leadingNumber(const char* s, std::size_t len)
{
    std::size_t i = 0;
    while (i < len &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
        ++i;

    bool negative = false;
    if (i < len && (s[i] == '+' || s[i] == '-'))
    {
        negative = s[i] == '-';
        ++i;
    }

    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < len && s[i] >= '0' && s[i] <= '9')
    {
        ++i;
        ++digits;
    }
    if (i < len && s[i] == '.')
    {
        ++i;
        while (i < len && s[i] >= '0' && s[i] <= '9')
        {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return 0.0;

    // An exponent counts only when it has digits ("2e" is the number 2 followed by text).
    if (i < len && (s[i] == 'e' || s[i] == 'E'))
    {
        std::size_t j = i + 1;
        if (j < len && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < len && s[j] >= '0' && s[j] <= '9')
        {
            while (j < len && s[j] >= '0' && s[j] <= '9') ++j;
            i = j;
        }
    }

    double value = 0.0;
    const auto [end, ec] = std::from_chars(s + start, s + i, value, std::chars_format::general);
    juce::ignoreUnused(end);
    if (ec == std::errc::result_out_of_range)
    {
        // from_chars leaves the value alone when it is out of range: decide between overflow and
        // underflow from the exponent's sign as the text gives it.
        bool tiny = false;
        for (std::size_t k = start; k < i; ++k)
            if (s[k] == 'e' || s[k] == 'E') tiny = k + 1 < i && s[k + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

// number(v, d): a number or a boolean gives its value (true 1, false 0), a text the decimal
// number it starts with (0 when it starts with none), anything else, missing included, d.
inline double number(const juce::var& v, double d)
{
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool()) return static_cast<double>(v);
    if (v.isString())
    {
        const juce::String text = v.toString();
        return leadingNumber(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    return d;
}

// A field read as text: its text form, the empty text when it is missing.
inline juce::String text(const juce::var& v)
{
    return v.toString();
}

// A field used only when it really is a text; anything else gives `fallback`.
inline juce::String stringOr(const juce::var& v, const juce::String& fallback)
{
    return v.isString() ? v.toString() : fallback;
}

// A new engine reply object: `type`, then `version`.
inline juce::DynamicObject* msg(const char* name, int version)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("type", juce::String(name));
    o->setProperty("version", version);
    return o;
}

// A batch item carrying an engine reply; the reply object is shared, not copied.
inline juce::var engineMsg(juce::DynamicObject* m)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("t", "engine");
    o->setProperty("m", juce::var(m));
    return juce::var(o);
}

// An array of numbers, in order.
inline juce::var arrv(const std::vector<double>& values)
{
    juce::Array<juce::var> a;
    a.ensureStorageAllocated(static_cast<int>(values.size()));
    for (double x : values) a.add(x);
    return juce::var(std::move(a));
}

// Outside JSON as a var, read by hv::json (bounded nesting, linear in the text); void when the
// text is not JSON. What was left out goes to `report` when one is given.
inline juce::var parseJson(const juce::String& json, json::Report* report = nullptr)
{
    json::Report local;
    return json::read(json, report != nullptr ? *report : local);
}

// One plain line in the log when reading `what` left something out or failed.
inline void logUnread(const char* what, const json::Report& report)
{
    const std::string summary = report.summary();
    if (!summary.empty())
        juce::Logger::writeToLog(juce::String("Korvend Drums: ") + what + ": " +
                                 juce::String::fromUTF8(summary.c_str()));
}

// A page message or any other outside text, read and logged.
inline juce::var readJson(const juce::String& json, const char* what)
{
    json::Report report;
    juce::var v = json::read(json, report);
    logUnread(what, report);
    return v;
}

// A copy of the bytes with every byte that starts no well-formed UTF-8 sequence (json::detail::utf8Length:
// no overlong forms, no surrogates, nothing above U+10FFFF) replaced by U+FFFD. JUCE's UTF-8
// reader trusts lead bytes and would read past the end of a truncated sequence.
inline std::string sanitiseUtf8(const char* data, std::size_t len)
{
    std::string out;
    out.reserve(len);
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < len;)
    {
        const std::size_t n = json::detail::utf8Length(s + i, len - i);
        if (n > 0)
        {
            out.append(data + i, n);
            i += n;
        }
        else
        {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

} // namespace hv
