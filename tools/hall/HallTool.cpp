// korvend-hall: the stone hall's impulse response, measured as a hall is measured, and written out.
//
//   korvend-hall table [--rate HZ]            EDT and T30 by octave, level by octave, the
//                                             interaural cross-correlation and the length, for
//                                             rooms of 1, 2.6 and 5 s
//   korvend-hall measure FILE.wav ...         the same for impulse responses in WAV files
//   korvend-hall wav SECONDS RATE FILE.wav    writes the hall (stereo, 32-bit float)
//
// The measurements are the tests' own (tests/engine/Reverberation.h): octave bands, Schroeder's
// backward integration, EDT from 0 to -10 dB and T30 from -5 to -35 dB.

#include "Reverberation.h"
#include "StoneHall.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// The common form of a computed hall and one read from a file, so that measure() treats both
// alike. Both channels have the same length; measure() takes the sample count from the left one.
struct Response
{
    std::string name;
    double rate = 0.0;
    std::vector<float> left, right;
};

constexpr const char* USAGE =
    "usage: korvend-hall table [--rate HZ]\n"
    "       korvend-hall measure FILE.wav...\n"
    "       korvend-hall wav SECONDS RATE FILE.wav\n"
    "table: EDT and T30 by octave (125 Hz to 8 kHz, Schroeder's backward integration), the\n"
    "level by octave, the interaural cross-correlation and the length of the stone hall for\n"
    "rooms of 1, 2.6 and 5 s (at 48000 Hz unless --rate is given).\n"
    "measure: the same for the stereo impulse responses in WAV files (16, 24 or 32-bit).\n"
    "wav: writes the stone hall for a room of SECONDS at RATE Hz as a 32-bit float WAV file.\n";

// Gives back the exit status 2, so main can report a problem and leave in one statement. With null
// only the usage text is printed.
int usage(const char* problem)
{
    if (problem != nullptr) std::fprintf(stderr, "korvend-hall: %s\n", problem);
    std::fputs(USAGE, stderr);
    return 2;
}

// The whole text must be a finite number: "48000" passes, while "48k" stops at the k, an empty
// text converts nothing, and "inf" and "nan" fail the last test. The value is overwritten even on
// failure, so use it only after true.
bool number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

Response hall(double seconds, double rate)
{
    const korvend::StoneHall h(seconds, rate);
    Response r;
    char name[64];
    std::snprintf(name, sizeof name, "%.1f s at %.0f Hz", seconds, rate);
    r.name = name;
    r.rate = rate;
    // The samples are copied because the hall that owns them ends with this function.
    r.left.assign(h.leftSamples(), h.leftSamples() + h.length());
    r.right.assign(h.rightSamples(), h.rightSamples() + h.length());
    return r;
}

// Writes the low byte first whatever the host's byte order, as WAV headers require.
void put16(std::ofstream& out, std::uint16_t v)
{
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

void put32(std::ofstream& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Needs no check after opening: a stream that failed to open ignores the writes that follow, and
// the final test reports it.
bool writeWav(const Response& r, const char* path)
{
    std::ofstream out(path, std::ios::binary);
    const auto frames = static_cast<std::uint32_t>(r.left.size());
    out.write("RIFF", 4);
    // A frame is two 4-byte floats, hence the 8: 48000 frames give 384000 data bytes and a RIFF
    // size of 384036.
    put32(out, 36 + frames * 8);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 3); // IEEE float
    put16(out, 2);
    put32(out, static_cast<std::uint32_t>(r.rate));
    put32(out, static_cast<std::uint32_t>(r.rate) * 8);
    put16(out, 8);
    put16(out, 32);
    out.write("data", 4);
    put32(out, frames * 8);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // The samples go out unscaled and unclipped, so values beyond 1.0 survive in the file.
        out.write(reinterpret_cast<const char*>(&r.left[i]), 4);
        out.write(reinterpret_cast<const char*>(&r.right[i]), 4);
    }
    return static_cast<bool>(out);
}

// Reads a little-endian number of up to 4 bytes: 80 BB 00 00 gives 48000. It does not check the
// range, so the caller must know that the bytes exist.
std::uint32_t get(const std::vector<unsigned char>& b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
    return v;
}

// A stereo (or mono, heard on both sides) PCM or float WAV file.
bool readWav(const char* path, Response& r)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields no bytes and fails the length test below. The extra
    // parentheses keep this from being parsed as a function declaration.
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    // These stay zero until a format chunk has been read, which is how the data branch knows
    // whether it can interpret the samples.
    int format = 0, channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= b.size();)
    {
        const std::uint32_t size = get(b, at + 4, 4);
        const std::size_t body = at + 8;
        // Rejects a chunk that claims more bytes than the file holds. The reads inside the chunk
        // below depend on this bound.
        if (body + size > b.size()) return false;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16)
        {
            format = static_cast<int>(get(b, body, 2));
            channels = static_cast<int>(get(b, body + 2, 2));
            r.rate = get(b, body + 4, 4);
            bits = static_cast<int>(get(b, body + 14, 2));
            // 0xFFFE marks the extensible format, where the real code (1 for PCM, 3 for float) is
            // in the first two bytes of the subformat field, 24 bytes into the chunk.
            if (format == 0xFFFE && size >= 26) format = static_cast<int>(get(b, body + 24, 2));
        }
        else if (std::memcmp(b.data() + at, "data", 4) == 0 && channels > 0 && bits > 0)
        {
            const int bytes = bits / 8;
            // The division drops an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames
            // and leave 2 bytes unread.
            const std::size_t frames = size / static_cast<std::size_t>(bytes * channels);
            for (std::size_t f = 0; f < frames; ++f)
                for (int ch = 0; ch < std::min(channels, 2); ++ch)
                {
                    // Samples are interleaved: in 24-bit stereo, the right sample of frame 2
                    // starts (2 * 2 + 1) * 3 = 15 bytes into the chunk. Channels past the second
                    // are skipped.
                    const std::size_t p = body + (f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)) *
                                                     static_cast<std::size_t>(bytes);
                    float v = 0.0f;
                    if (format == 3 && bits == 32)
                    {
                        const std::uint32_t u = get(b, p, 4);
                        // Copies the bit pattern; a cast would convert the integer's value
                        // instead.
                        std::memcpy(&v, &u, 4);
                    }
                    else if (format == 1 && bits >= 16 && bits <= 32)
                    {
                        // Moving the sample to the top of the word puts its sign bit in place and
                        // gives every depth the same scale: 16-bit 0x8000 becomes 0x80000000,
                        // which is -1.0, and 24-bit 0x400000 becomes 0.5.
                        const std::uint32_t u = get(b, p, bytes) << (32 - bits);
                        v = static_cast<float>(static_cast<std::int32_t>(u) / 2147483648.0);
                    }
                    else
                        return false;
                    (ch == 0 ? r.left : r.right).push_back(v);
                }
            if (channels == 1) r.right = r.left;
            r.name = path;
            // Reading ends at the first data chunk it can use. A rate of zero is refused because
            // measure() divides by it.
            return r.rate > 0.0;
        }
        // Chunks are padded to an even length and the size does not count the pad byte: after a
        // 5-byte chunk the next header is 6 bytes on.
        at = body + size + (size & 1);
    }
    return false;
}

// Energy (dB) of one channel in the octave band.
double bandLevelDb(const std::vector<double>& band)
{
    double e = 0.0;
    for (double v : band) e += v * v;
    // The tiny addend keeps the logarithm finite: a silent band reads -3000 dB. The energy is a
    // sum, not a mean, so it is not normalised for length.
    return 10.0 * std::log10(e + 1e-300);
}

void measure(const Response& r)
{
    using namespace korvend::test;
    const auto& octaves = hallOctaves();
    const int n = static_cast<int>(r.left.size());
    std::printf("%s: %d samples a channel (%.3f s)\n", r.name.c_str(), n, n / r.rate);
    std::printf("  %-8s %8s %8s %8s %10s\n", "octave", "EDT s", "T30 s", "EDT/T30", "level dB");
    // Both ears: their decay curves averaged, their energies summed.
    const auto d = octaveDecays(r.left.data(), r.right.data(), n, r.rate, octaves);
    const auto bl = octaveBands(r.left.data(), n, r.rate, octaves);
    const auto br = octaveBands(r.right.data(), n, r.rate, octaves);
    for (std::size_t b = 0; b < octaves.size(); ++b)
    {
        // Decibels cannot be added directly, so each ear's level goes back to energy first: two
        // ears at -20 dB give 0.01 + 0.01, or about -17 dB.
        const double level = 10.0 * std::log10(std::pow(10.0, bandLevelDb(bl[b]) / 10.0) +
                                               std::pow(10.0, bandLevelDb(br[b]) / 10.0));
        std::printf("  %-8.0f %8.2f %8.2f %8.2f %10.2f\n", octaves[b], d[b].edt, d[b].t30, d[b].edt / d[b].t30,
                    level);
    }
    // 80 ms is 3840 samples at 48 kHz. The limit keeps the range inside a response shorter than
    // that, which leaves the part after it empty.
    const int early = std::min(n, static_cast<int>(0.08 * r.rate));
    std::printf("  IACC: whole %.3f, first 80 ms %.3f, after %.3f\n",
                interauralCorrelation(r.left.data(), r.right.data(), 0, n, r.rate),
                interauralCorrelation(r.left.data(), r.right.data(), 0, early, r.rate),
                interauralCorrelation(r.left.data(), r.right.data(), early, n, r.rate));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc < 2) return usage(nullptr);
    const std::string command = argv[1];
    if (command == "table")
    {
        double rate = 48000.0;
        for (int i = 2; i < argc; ++i)
        {
            // The checks run left to right, so the next argument is read only if there is one. A
            // rate outside the hall's limits counts as a bad argument, and if --rate is repeated
            // the last one holds.
            if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc && number(argv[i + 1], rate) &&
                rate >= korvend::StoneHall::MIN_RATE && rate <= korvend::StoneHall::MAX_RATE)
                ++i;
            else
                return usage((std::string("bad argument ") + argv[i]).c_str());
        }
        for (double seconds : {1.0, 2.6, 5.0}) measure(hall(seconds, rate));
        return 0;
    }
    if (command == "measure")
    {
        if (argc < 3) return usage("measure needs a file");
        for (int i = 2; i < argc; ++i)
        {
            // Arguments are checked as they are reached, so results of earlier files have already
            // been printed when a later one stops the run.
            if (argv[i][0] == '-') return usage((std::string("unknown option ") + argv[i]).c_str());
            // A fresh response for each file, because readWav appends its samples to what is
            // there.
            Response r;
            if (!readWav(argv[i], r))
            {
                std::fprintf(stderr, "korvend-hall: %s: not a WAV file this tool reads\n", argv[i]);
                return 1;
            }
            measure(r);
        }
        return 0;
    }
    if (command == "wav")
    {
        double seconds = 0.0, rate = 0.0;
        // The count is tested first, so the three arguments exist by the time they are read.
        if (argc != 5 || !number(argv[2], seconds) || !number(argv[3], rate) || argv[4][0] == '-')
            return usage("wav needs SECONDS RATE FILE.wav");
        if (rate < korvend::StoneHall::MIN_RATE || rate > korvend::StoneHall::MAX_RATE)
            return usage("the rate is out of range");
        // Trouble with a file ends with status 1, a wrong command line with 2, so scripts can tell
        // them apart.
        if (!writeWav(hall(seconds, rate), argv[4]))
        {
            std::fprintf(stderr, "korvend-hall: cannot write %s\n", argv[4]);
            return 1;
        }
        return 0;
    }
    return usage((std::string("unknown command or option ") + command).c_str());
}
