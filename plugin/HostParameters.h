#pragma once
// What a host sees of the instrument: one parameter for every control the page shows, and the
// drum's materials and size as choices and a size. Each is named by the page's key, ranges over the
// page's range and reads as the page reads it ("-3.5 dB", "15%", "+3.0 st", "28 ms").
//
// A value reaches a parameter two ways, and the two are told apart: the host's (automation, its
// generic editor, a mapped knob) goes through setValue and is counted, so the audio thread and the
// message thread each see that the host moved it; the instrument's own (the page's slider, a
// loaded state, a chosen program) is stored without being counted, since it already went where it
// has to go. A host that hands back the value it was just told is no new change either.

#include "Messages.h"
#include "PageTableTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace hv
{

// JavaScript's Math.round: halves go up.
inline double roundHalfUp(double x) { return std::floor(x + 0.5); }

// A value as the page's control writes it.
inline std::string formatValue(const page::Reading& r, double v)
{
    char buf[64];
    const auto percent = [&buf](double x)
    {
        std::snprintf(buf, sizeof buf, "%.0f%%", roundHalfUp(x * 100.0) + 0.0);
        return std::string(buf);
    };
    switch (r.form)
    {
    case page::Form::decibels:
    {
        if (!(v > 0.0)) return "-\xE2\x88\x9E dB";
        const double db = 20.0 * std::log10(v);
        const bool fine = std::abs(db) < 9.95; // one decimal near unity, whole decibels below -10 dB
        const double r10 = fine ? roundHalfUp(db * 10.0) / 10.0 : roundHalfUp(db);
        if (r10 == 0.0) return "0.0 dB";
        std::snprintf(buf, sizeof buf, fine ? "%s%.1f dB" : "%s%.0f dB", r10 > 0.0 ? "+" : "", r10);
        return buf;
    }
    case page::Form::percent:
        return percent(v);
    case page::Form::position:
        if (v < r.centreBelow) return r.centreText;
        if (v > r.edgeAbove) return r.edgeText;
        return percent(v);
    case page::Form::fixed:
    {
        // Number.toFixed rounds halves away from zero; Math.round (no decimals) rounds them up.
        const double scale = std::pow(10.0, r.decimals);
        const double rounded = r.decimals == 0 ? roundHalfUp(v) : std::round(v * scale) / scale;
        std::snprintf(buf, sizeof buf, "%s%.*f%s", (r.sign && v > 0.0) ? "+" : "", r.decimals, rounded + 0.0,
                      r.suffix);
        return buf;
    }
    }
    return {};
}

// The value a text of that form stands for: the number it starts with, in the control's own
// units (decibels as a gain, percent as a fraction); the position's words as its ends.
inline double parseValue(const page::Reading& r, const juce::String& text, double lo, double hi)
{
    const juce::String t = text.trim();
    if (r.form == page::Form::position)
    {
        if (t.equalsIgnoreCase(r.centreText)) return lo;
        if (t.equalsIgnoreCase(r.edgeText)) return hi;
    }
    if (r.form == page::Form::decibels && t.startsWith("-\xE2\x88\x9E")) return 0.0;
    const double x = leadingNumber(t.toRawUTF8(), t.getNumBytesAsUTF8());
    switch (r.form)
    {
    case page::Form::decibels: return std::pow(10.0, x / 20.0);
    case page::Form::percent:
    case page::Form::position: return x / 100.0;
    case page::Form::fixed: return x;
    }
    return x;
}

// One host parameter. Its value is the normalised one JUCE's wrappers speak; `plain()` is the
// page's.
class HostParameter : public juce::RangedAudioParameter
{
  public:
    // What the value acts on.
    enum class Target
    {
        sound,    // an engine parameter of that name
        room,     // the room send (the page's "room", 0.9 of it reaching the hall)
        roomSize, // the hall's length, s
        body,     // the drum's materials: an index into the page's table
        skin,
        beater,
        size, // the drum's size, inches
    };

    // A continuous control of the page.
    HostParameter(const page::Control& control, Target target, double defaultPlain)
        : juce::RangedAudioParameter(juce::ParameterID(targetId(control), 1), control.name,
                                     juce::AudioProcessorParameterWithIDAttributes().withLabel(control.unit)),
          what(target), reading(control.reading),
          range(static_cast<float>(control.min), static_cast<float>(control.max),
                target == Target::size ? static_cast<float>(control.step) : 0.0f),
          defaultNormalised(range.convertTo0to1(static_cast<float>(defaultPlain)))
    {
        value.store(defaultNormalised);
    }

    // A choice among a material table's rows, shown by the page's names. Its range is 0 to 1, the
    // rows evenly along it, as JUCE's LV2 description places the rows' scale points.
    template <typename Table>
    HostParameter(const char* id, const char* name, Target target, const Table& rows, int defaultRow)
        : juce::RangedAudioParameter(juce::ParameterID(id, 1), name), what(target),
          reading{page::Form::fixed, 0, "", false, 0.0, "", 0.0, ""},
          range(0.0f, 1.0f, 1.0f / static_cast<float>(rows.size() - 1)),
          defaultNormalised(static_cast<float>(defaultRow) / static_cast<float>(rows.size() - 1))
    {
        for (const auto& row : rows)
        {
            keys.push_back(row.key);
            names.push_back(row.name);
        }
        value.store(defaultNormalised);
    }

    Target target() const { return what; }
    bool isChoice() const { return !keys.empty(); }

    // The value in the page's units (a row's index for a choice).
    double plain() const { return plainOf(value.load()); }
    double plainOf(float normalised) const
    {
        if (isChoice()) return static_cast<double>(rowAt(normalised));
        return range.convertFrom0to1(juce::jlimit(0.0f, 1.0f, normalised));
    }
    // The normalised value of `plainValue` (a row's index for a choice), held to the range.
    float normalisedOf(double plainValue) const
    {
        if (isChoice())
            return static_cast<float>(juce::jlimit(0.0, static_cast<double>(keys.size() - 1), std::round(plainValue)) /
                                      static_cast<double>(keys.size() - 1));
        return range.convertTo0to1(static_cast<float>(
            juce::jlimit(static_cast<double>(range.start), static_cast<double>(range.end), plainValue)));
    }
    // A choice's key ("great"); empty for the others.
    std::string choiceKey() const
    {
        if (keys.empty()) return {};
        return keys[static_cast<std::size_t>(rowAt(value.load()))];
    }
    // The row of a key, or -1.
    int rowOf(const std::string& key) const
    {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return static_cast<int>(i);
        return -1;
    }

    // Changes the host has made so far (the instrument's own are not counted).
    unsigned hostChanges() const { return changes.load(std::memory_order_acquire); }

    // The instrument's own value (plain), stored without counting it as the host's. With
    // `tellHost` the host is told too, as an edit (inside a gesture the caller opened, or one of
    // its own).
    void setFromInstrument(double plainValue, bool tellHost)
    {
        const float normalised = normalisedOf(plainValue);
        if (normalised == value.load() && !tellHost) return;
        value.store(normalised);
        if (tellHost) sendValueChangedMessageToListeners(normalised);
    }

    // --- what the wrappers call ------------------------------------------------------------
    float getValue() const override { return value.load(); }
    void setValue(float newValue) override
    {
        const float v = juce::jlimit(0.0f, 1.0f, newValue);
        if (v == value.load()) return; // nothing new: an echo of what the host was told
        value.store(v);
        changes.fetch_add(1, std::memory_order_acq_rel);
    }
    float getDefaultValue() const override { return defaultNormalised; }
    // The size moves in whole inches, as the page's slider, but is no list: a host shows it as
    // a slider, not as 61 named points.
    int getNumSteps() const override
    {
        if (isChoice()) return static_cast<int>(keys.size());
        if (what == Target::size) return static_cast<int>(range.end - range.start) + 1;
        return juce::AudioProcessor::getDefaultNumParameterSteps();
    }
    bool isDiscrete() const override { return isChoice(); }
    juce::String getText(float normalised, int maximumLength) const override
    {
        const double v = plainOf(normalised);
        juce::String t;
        if (isChoice())
            t = juce::String::fromUTF8(names[static_cast<std::size_t>(rowAt(normalised))].c_str());
        else
            t = juce::String::fromUTF8(formatValue(reading, v).c_str());
        return maximumLength > 0 ? t.substring(0, maximumLength) : t;
    }
    float getValueForText(const juce::String& text) const override
    {
        if (isChoice())
        {
            for (std::size_t i = 0; i < names.size(); ++i)
                if (text.trim().equalsIgnoreCase(juce::String::fromUTF8(names[i].c_str())) ||
                    text.trim() == juce::String(keys[i]))
                    return normalisedOf(static_cast<double>(i));
            return value.load();
        }
        const double v = parseValue(reading, text, range.start, range.end);
        if (!std::isfinite(v)) return value.load();
        return range.convertTo0to1(juce::jlimit(range.start, range.end, static_cast<float>(v)));
    }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

  private:
    int rowAt(float normalised) const
    {
        const int last = static_cast<int>(keys.size()) - 1;
        return juce::jlimit(0, last, static_cast<int>(std::lround(juce::jlimit(0.0f, 1.0f, normalised) * last)));
    }

    static juce::String targetId(const page::Control& control)
    {
        const std::string key = control.key;
        return key == "cfg_size" ? "size" : control.key;
    }

    Target what;
    page::Reading reading;
    juce::NormalisableRange<float> range;
    float defaultNormalised;
    std::vector<std::string> keys, names;
    std::atomic<float> value{0.0f};
    std::atomic<unsigned> changes{0};
};

} // namespace hv
