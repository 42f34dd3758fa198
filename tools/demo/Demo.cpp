// Renders a short demonstration of every stroke kind from the engine alone (no room, no plug-in
// output stage) into a 24-bit stereo WAV file at 48 kHz.
//
//   korvend-demo out/demo.wav

#include "Calibration.h"
#include "Denormals.h"
#include "Engine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Every length in the file comes from this one rate: the engine is built with it, rest() turns
// seconds into samples with it, the calibration gain is worked out for it and the WAV header
// states it.
constexpr double SR = 48000.0;
// A NaN equals no number, so it cannot be mistaken for a real value of trigger's third argument.
constexpr double noPos = std::numeric_limits<double>::quiet_NaN();

// The growing recording, together with the engine that fills it. The engine is held by reference,
// so it must outlive the score. The two channels keep equal lengths because rest() extends both by
// the same amount; writeWav relies on that when it counts frames from the left one alone.
struct Score
{
    korvend::Engine& engine;
    std::vector<float> left, right;

    // Lets the drum ring for the given seconds.
    void rest(double seconds)
    {
        const int n = static_cast<int>(std::lround(seconds * SR));
        const std::size_t at = left.size();
        // Both vectors grow before any rendering, since a resize may move the samples; the
        // pointers below are taken afterwards.
        left.resize(at + n);
        right.resize(at + n);
        // The last block is cut to what is left: 1.1 s is 52800 samples, so 412 blocks of 128 are
        // followed by one of 64.
        for (int i = 0; i < n; i += 128)
            engine.process(left.data() + at + i, right.data() + at + i, std::min(128, n - i));
    }
};

void configureDrum(korvend::Engine& e, const korvend::Config& cfg)
{
    e.configure(cfg);
    // The gain is worked out from this configuration, so each change of drum needs its own;
    // setting up a drum through this function keeps the two together.
    e.setParam("calib", korvend::calibrationGain(cfg, SR));
}

// Appends 11.55 s to the score: seven single strokes of 1.1 s each, then a roll, then a hit that
// is choked. Three drums therefore give 34.65 s.
void strokes(Score& s)
{
    korvend::Engine& e = s.engine;
    for (const char* kind : {"hit", "centre", "off", "edge", "rim", "dead", "flam"})
    {
        e.trigger(kind, 0.9, noPos);
        s.rest(1.1);
    }
    // The roll is held: it sounds for 1.6 s between trigger and release, and one more second
    // records how it dies away.
    e.trigger("roll", 0.6, noPos);
    s.rest(1.6);
    e.release("roll");
    s.rest(1.0);
    e.trigger("hit", 1.0, noPos);
    s.rest(0.35);
    // The choke comes 0.35 s after a full hit, while the head is still ringing, so that the
    // damping can be heard. It has to be released, or it would still be held when the next drum
    // starts.
    e.trigger("choke", 1.0, noPos);
    s.rest(0.6);
    e.release("choke");
    s.rest(0.3);
}

bool writeWav(const std::string& path, const std::vector<float>& left, const std::vector<float>& right)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const std::uint32_t frames = static_cast<std::uint32_t>(left.size());
    // Two channels of three bytes each: one second takes 288000 bytes.
    const std::uint32_t dataBytes = frames * 2 * 3;
    // The bytes are shifted out lowest first, so the header is little-endian on any host.
    auto u32 = [f](std::uint32_t v)
    {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [f](std::uint16_t v)
    {
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make the 36.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1); // integer PCM
    u16(2);
    u32(static_cast<std::uint32_t>(SR));
    u32(static_cast<std::uint32_t>(SR) * 2 * 3);
    u16(2 * 3);
    u16(24);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::vector<unsigned char> bytes;
    bytes.reserve(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (float x : {left[i], right[i]})
        {
            const double clipped = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(x)));
            // Scaling by 8388607 keeps both ends within 24 bits: 1.0 becomes 0x7FFFFF and -1.0
            // becomes 0x800001. An input of 0.5 rounds to 0x400000, stored as 00 00 40.
            const std::int32_t v = static_cast<std::int32_t>(std::lround(clipped * 8388607.0));
            bytes.push_back(static_cast<unsigned char>(v));
            bytes.push_back(static_cast<unsigned char>(v >> 8));
            bytes.push_back(static_cast<unsigned char>(v >> 16));
        }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may not reach the disk until then.
    return std::fclose(f) == 0 && ok;
}
} // namespace

constexpr const char* USAGE = "usage: korvend-demo OUT.wav\n"
                              "Renders every stroke kind on three drums from the engine alone (no room,\n"
                              "no output stage) into a 24-bit stereo 48 kHz WAV file.\n";

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        std::fputs(USAGE, stdout);
        return 0;
    }
    // One output file and nothing else; a name that starts with '-' is an option this tool does
    // not have, never a file to write.
    if (argc != 2 || argv[1][0] == '-')
    {
        if (argc == 2) std::fprintf(stderr, "korvend-demo: unknown option %s\n", argv[1]);
        std::fputs(USAGE, stderr);
        return 2;
    }
    korvend::ScopedFlushDenormals noDenormals;
    korvend::Engine engine(SR);
    // The sound the page starts with.
    engine.setParam("crack", 0.6);
    engine.setParam("air", 0.3);
    Score score{engine, {}, {}};

    korvend::Config great; // great drum, cowhide, wood stick, 36 inches
    configureDrum(engine, great);
    strokes(score);

    korvend::Config frame;
    frame.body = "frame";
    frame.skin = "goat";
    frame.beater = "hand";
    frame.size = 22;
    configureDrum(engine, frame);
    strokes(score);

    korvend::Config war;
    war.body = "war";
    war.skin = "hair";
    war.beater = "felt";
    war.size = 48;
    configureDrum(engine, war);
    // Set after the other two drums have been played, so their strokes are not affected by it.
    engine.setParam("snare", 0.6);
    strokes(score);

    if (!writeWav(argv[1], score.left, score.right))
    {
        std::fprintf(stderr, "korvend-demo: cannot write %s\n", argv[1]);
        return 1;
    }
    // Taken from the floats before writeWav's clipping, so a figure above 1.000 means that samples
    // were cut off in the file.
    float peak = 0.0f;
    for (float x : score.left) peak = std::fmax(peak, std::fabs(x));
    std::printf("korvend-demo: wrote %s (%.1f s, peak %.3f)\n", argv[1], score.left.size() / SR, peak);
    return 0;
}
