#include "SoundSource.h"

#include "Json.h"

#include <cstring>
#include <string_view>

namespace korvend::render
{
namespace
{
SoundSource failure(const juce::String& message)
{
    SoundSource s;
    s.error = message;
    return s;
}

bool readText(const juce::File& file, juce::String& text, juce::String& error)
{
    juce::FileInputStream in(file);
    if (!file.existsAsFile() || !in.openedOk())
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
    text = in.readEntireStreamAsString();
    return true;
}

std::string_view utf8(const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

juce::String notJson(const juce::File& file, const hv::json::Report& report)
{
    return file.getFullPathName() + " is not valid JSON: " + juce::String(report.error.c_str()) +
           " at byte " + juce::String(static_cast<juce::int64>(report.errorAt));
}

// Parses text that must hold JSON, the way the plug-in reads it (bounded nesting, a value nested
// too deep left out); says why when it is not JSON.
bool parseJson(const juce::File& file, const juce::String& text, juce::var& value, juce::String& error)
{
    hv::json::Report report;
    value = hv::json::read(utf8(text), report);
    if (report.failed())
    {
        error = notJson(file, report);
        return false;
    }
    return true;
}
} // namespace

juce::MemoryBlock blobForSnapshot(const juce::String& snapshotText)
{
    juce::MemoryOutputStream out;
    out.write("HV1", 4); // the magic with its zero byte
    out.writeString(snapshotText);
    out.writeByte(1);
    return out.getMemoryBlock();
}

SoundSource snapshotFile(const juce::File& file)
{
    juce::String text, error;
    juce::var value;
    if (!readText(file, text, error) || !parseJson(file, text, value, error)) return failure(error);
    if (value.getDynamicObject() == nullptr)
        return failure(file.getFullPathName() + " is not a snapshot (expected an object with \"cfg\", "
                                                "\"params\" and \"roomSize\")");
    SoundSource s;
    s.ok = true;
    s.blob = blobForSnapshot(hv::json::toString(hv::json::write(value))); // compact, as the page stores it
    s.description = "snapshot " + file.getFileName();
    return s;
}

SoundSource stateFile(const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.existsAsFile() || !file.loadFileAsData(data))
        return failure("cannot read " + file.getFullPathName());

    // The processor ignores anything but an "HV1" blob without a word; here that silence would
    // render the default drum instead of the one asked for, so it is an error.
    const char* bytes = static_cast<const char*>(data.getData());
    if (data.getSize() < 4 || std::memcmp(bytes, "HV1", 4) != 0)
        return failure(file.getFullPathName() + " is not a saved Korvend Drums state (no \"HV1\" header)");

    const char* text = bytes + 4;
    const size_t avail = data.getSize() - 4;
    const size_t length = strnlen(text, avail);
    hv::json::Report report;
    const juce::var value = hv::json::read(std::string_view(text, length), report);
    if (value.getDynamicObject() == nullptr)
        return failure("the state in " + file.getFullPathName() + " holds no readable sound snapshot");

    SoundSource s;
    s.ok = true;
    s.blob = std::move(data);
    s.description = "state " + file.getFileName();
    return s;
}

SoundSource savedSound(const juce::File& file, const juce::String& name)
{
    juce::String text, error;
    juce::var value;
    if (!readText(file, text, error) || !parseJson(file, text, value, error)) return failure(error);

    // Like the page's import: the file is the list itself or an object with a "sounds" list.
    const juce::var list = value.isArray() ? value : value["sounds"];
    if (!list.isArray())
        return failure(file.getFullPathName() + " holds no saved sounds (expected a \"sounds\" list)");

    juce::StringArray names;
    for (const juce::var& sound : *list.getArray())
    {
        const juce::String soundName = sound["name"].toString();
        if (soundName.isNotEmpty()) names.add(soundName);
        if (soundName != name) continue;
        if (sound["c"].getDynamicObject() == nullptr)
            return failure("the sound \"" + name + "\" in " + file.getFullPathName() +
                           " has no drum (\"c\")");

        // A saved sound carries the fourteen sound keys; the page plays it with its own value of
        // the treble lift, 0.3, which a saved sound does not store.
        auto* params = new juce::DynamicObject();
        params->setProperty("air", 0.3);
        if (auto* s = sound["s"].getDynamicObject())
            for (const auto& p : s->getProperties()) params->setProperty(p.name, p.value);

        auto* snapshot = new juce::DynamicObject();
        snapshot->setProperty("cfg", sound["c"]);
        snapshot->setProperty("params", juce::var(params));
        SoundSource s;
        s.ok = true;
        s.blob = blobForSnapshot(hv::json::toString(hv::json::write(juce::var(snapshot))));
        s.description = "saved sound \"" + name + "\" from " + file.getFileName();
        return s;
    }
    return failure("no sound named \"" + name + "\" in " + file.getFullPathName() +
                   (names.isEmpty() ? juce::String(" (it holds no named sounds)")
                                    : "; it holds: " + names.joinIntoString(", ")));
}

} // namespace korvend::render
