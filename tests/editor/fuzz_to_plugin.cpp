// libFuzzer: arbitrary JSON values as "toPlugin" messages, straight into the editor's handler,
// with a tick now and then. After every message the processor must still render finite samples
// within the limiter's ceiling, and every batch the tick emits must be JSON the page can read.
//
// The first byte steers: its low two bits pick how the value travels (as the message itself, as
// the "m" of an "engine" message, or with one of the known types forced onto it), the next bits
// pick that type, the top bit asks for a tick. The rest of the input is the JSON text.
#include "KorvendGlue.h"
#include "Processor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{

using Proc = hv::Processor<KorvendGlue>;
using Ed = hv::Editor<KorvendGlue>;

struct Checker : hv::WebBrowserComponent::Peer
{
    void navigate(const juce::String&) override {}
    void evaluate(const juce::String&) override {}
    void setShown(bool) override {}
    void emit(const juce::String&, const juce::String& json) override
    {
        juce::var back;
        if (juce::JSON::parse(json, back).failed() || !back.isObject())
            std::abort(); // the page could not read this batch
    }
};

// Headless on purpose: a display that cannot exist (JUCE would try ":0" for an empty one).
bool noDisplay = (setenv("DISPLAY", ":99999", 1), true);

struct World
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<Proc> proc;
    std::unique_ptr<Ed> ed;
    juce::AudioBuffer<float> buffer{2, 128};

    World()
    {
        hv::WebBrowserComponent::setPeerFactoryForTesting([](hv::WebBrowserComponent&)
                                                          { return std::make_unique<Checker>(); });
        proc = std::make_unique<Proc>();
        proc->prepareToPlay(48000, 128);
        ed = std::make_unique<Ed>(*proc);
        ed->stopTimer();
    }
};

World& world()
{
    static World w;
    return w;
}

juce::var withType(const juce::var& v, const char* type, const char* field)
{
    if (auto* o = v.getDynamicObject())
    {
        o->setProperty("type", type);
        return v;
    }
    auto* o = new juce::DynamicObject();
    o->setProperty("type", type);
    o->setProperty(field, v);
    return juce::var(o);
}

} // namespace

namespace
{
// What the readers log about a bad input would be nearly all of a fuzzing run's output.
struct QuietLogger final : juce::Logger
{
    void logMessage(const juce::String&) override {}
};
QuietLogger quietLogger;
[[maybe_unused]] const bool quiet = (juce::Logger::setCurrentLogger(&quietLogger), true);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096) return 0;
    auto& w = world();
    const std::uint8_t steer = data[0];
    const juce::String text =
        juce::String::fromUTF8(hv::sanitiseUtf8(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
    const juce::var value = hv::parseJson(text);

    static const char* const types[] = {"hello", "wet", "roomSize", "snap", "copy", "engine"};
    static const char* const fields[] = {"x", "v", "v", "s", "text", "m"};
    static const char* const engineTypes[] = {"config", "params", "param", "trigger", "release", "layout"};
    const int pick = (steer >> 2) % 6;
    juce::var message;
    switch (steer & 3)
    {
    case 0:
        message = value;
        break;
    case 1:
        message = withType(juce::var(new juce::DynamicObject()), "engine", "m");
        message.getDynamicObject()->setProperty("m", withType(value, engineTypes[pick], "values"));
        break;
    default:
        message = withType(value, types[pick], fields[pick]);
        break;
    }

    if (hv::json::depth(value) > hv::json::Limits{}.maxDepth) std::abort(); // read past the limit

    if ((steer & 3) == 0)
        w.ed->web.receiveFromPage("{\"eventId\":\"toPlugin\",\"payload\":" + text + "}"); // as the page posts it
    else
        w.ed->onMessage(message);

    // The page served with whatever "snap" stored: its saved object is JSON within the limit.
    if (steer & 0x40)
    {
        hv::json::Report report;
        const juce::String saved = hv::savedScriptText(w.proc->session.snap, w.proc->session.hasSnap, &report);
        hv::json::Report back;
        const juce::var v = hv::json::read(saved.replace("<\\/", "</").replace("<\\!--", "<!--"), back);
        if (back.failed() || hv::json::depth(v) > hv::json::Limits{}.maxDepth) std::abort();
        if (!w.ed->serve("/").has_value()) std::abort();
    }
    if (steer & 0x80)
    {
        w.ed->ready = true;
        w.ed->timerCallback();
    }

    juce::MidiBuffer midi;
    w.proc->processBlock(w.buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < w.buffer.getNumSamples(); ++i)
        {
            const float x = w.buffer.getSample(ch, i);
            if (!std::isfinite(x) || std::abs(x) > 1.0f) std::abort();
        }
    return 0;
}
