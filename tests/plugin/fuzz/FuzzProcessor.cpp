// Arbitrary session blobs and MIDI streams against the real processor. Whatever arrives, nothing
// may crash and every output sample must be finite and within the limiter's ceiling.
//
// Input layout:
//   byte 0      bit 0: mono bus; bits 1-3: block size 16 << k (k = 0..6); bit 4: prefix "HV1\0"
//   bytes 1-2   length N of the blob that follows (little endian, cut to what is there)
//   N bytes     handed to setStateInformation
//   the rest    MIDI, 4 bytes an event: position (minus 16, so some fall before the block and
//               some after it), status, two data bytes; a position byte of 0xFF ends the block
//               (at most 32 blocks).

#include <KorvendGlue.h>
#include <Processor.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using Proc = hv::Processor<KorvendGlue>;

Proc& processor()
{
    // Never shut down: the processor's timer makes JUCE's timer thread after the initialiser, so at
    // exit its list of objects to delete would go before the initialiser that deletes them.
    static const auto* gui = new juce::ScopedJuceInitialiser_GUI;
    (void)gui;
    static auto p = []
    {
        auto made = std::make_unique<Proc>();
        made->roomSize = 0.4; // the shortest hall: the convolution would otherwise take most of the time
        made->prepareToPlay(48000.0, 1024);
        return made;
    }();
    return *p;
}

void check(const juce::AudioBuffer<float>& buffer, int channels, int n)
{
    const float ceiling = processor().limiter.ceiling;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const float x = buffer.getSample(ch, i);
            if (!std::isfinite(x) || std::abs(x) > ceiling)
            {
                std::fprintf(stderr, "output sample %d of channel %d is %g\n", i, ch, static_cast<double>(x));
                std::abort();
            }
        }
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
    Proc& p = processor();
    if (size < 3) return 0;

    const bool mono = (data[0] & 1) != 0;
    const int block = 16 << std::min((data[0] >> 1) & 7, 6);
    const bool prefix = (data[0] & 16) != 0;
    std::size_t blobLength = static_cast<std::size_t>(data[1] | (data[2] << 8));
    std::size_t at = 3;
    blobLength = std::min(blobLength, size - at);

    std::string blob = prefix ? std::string("HV1\0", 4) : std::string();
    blob.append(reinterpret_cast<const char*>(data + at), blobLength);
    at += blobLength;
    p.setStateInformation(blob.data(), static_cast<int>(blob.size()));

    // What a host does right after: save the state again. The text is kept as it came.
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    if (prefix)
    {
        const std::size_t end = std::min(blob.find('\0', 4), blob.size());
        const std::string text = blob.substr(4, end - 4);
        const std::string back(static_cast<const char*>(saved.getData()) + 4, saved.getSize() - 6);
        if (hv::sanitiseUtf8(text.data(), text.size()) == text && back != text)
        {
            std::fprintf(stderr, "the saved snapshot differs from the one loaded\n");
            std::abort();
        }
    }

    // Whatever the text, the value read from it nests no deeper than the reader's limit: nothing
    // recursive downstream (writing, destroying) can be driven deeper.
    if (hv::json::depth(hv::parseJson(p.session.snap)) > hv::json::Limits{}.maxDepth)
    {
        std::fprintf(stderr, "a snapshot read deeper than the limit\n");
        std::abort();
    }

    const int channels = mono ? 1 : 2;
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    int blocks = 0;
    while (at < size && blocks < 32)
    {
        if (data[at] == 0xFF || at + 4 > size)
        {
            p.processBlock(buffer, midi);
            check(buffer, channels, block);
            midi.clear();
            ++blocks;
            at += data[at] == 0xFF ? 1 : size - at;
            continue;
        }
        const int pos = static_cast<int>(data[at]) - 16;
        midi.addEvent(data + at + 1, 3, pos);
        at += 4;
    }
    p.processBlock(buffer, midi);
    check(buffer, channels, block);
    p.mirror.take([](const char*, double) {}); // an editor would have taken them
    return 0;
}
