// korvend-wavcheck: judges a WAV file that a host (or the renderer) wrote from the drum, and
// writes the small MIDI files the host tests play. Plain C++, no framework, so that it reads
// exactly what is on disk and not what a library makes of it.
//
//   korvend-wavcheck check FILE [--min-peak X] [--max-peak X] [--f0 HZ] [--tol FRACTION] [--min-seconds S]
//                              [--end-below DBFS]
//   korvend-wavcheck midi FILE [--note N] [--count N] [--every SECONDS] [--velocity V]
//
// "check" prints the length, peak, rms, the number of non-finite and clipped samples and the
// strongest low partial near --f0, and exits 1 when the file is silent, clipped, non-finite,
// louder than --max-peak, shorter than --min-seconds or pitched away from --f0 by more than --tol.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Audio
{
    int channels = 0;
    double rate = 0;
    std::vector<double> samples; // interleaved
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

bool fail(const std::string& message)
{
    std::fprintf(stderr, "korvend-wavcheck: %s\n", message.c_str());
    return false;
}

// RIFF/WAVE with integer PCM (8 to 32 bits), float (32 or 64 bits) or the extensible header
// around either; anything else is refused rather than guessed at.
bool readWav(const std::string& path, Audio& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail(path + " is not a WAV file");

    int format = 0, bits = 0;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const unsigned char* chunk = bytes.data() + pos;
        const size_t size = le32(chunk + 4);
        const size_t body = pos + 8;
        const size_t avail = std::min(size, bytes.size() - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && avail >= 16)
        {
            format = le16(chunk + 8);
            out.channels = le16(chunk + 10);
            out.rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            if (format == 0xFFFE && avail >= 26) format = le16(chunk + 8 + 24);
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            data = bytes.data() + body;
            dataSize = avail;
        }
        pos = body + size + (size & 1);
    }
    if (data == nullptr || out.channels <= 0 || out.rate <= 0) return fail(path + " has no audio data");

    const int bytesPer = bits / 8;
    const bool isFloat = format == 3;
    if (!((format == 1 && bits >= 8 && bits <= 32 && bits % 8 == 0) ||
          (isFloat && (bits == 32 || bits == 64))))
        return fail(path + ": unsupported sample format " + std::to_string(format) + "/" +
                    std::to_string(bits));

    const size_t count = dataSize / size_t(bytesPer);
    out.samples.resize(count - count % size_t(out.channels));
    for (size_t i = 0; i < out.samples.size(); ++i)
    {
        const unsigned char* p = data + i * size_t(bytesPer);
        double v = 0;
        if (isFloat && bits == 32)
        {
            float f;
            uint32_t u = le32(p);
            std::memcpy(&f, &u, 4);
            v = f;
        }
        else if (isFloat)
        {
            uint64_t u = uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
            std::memcpy(&v, &u, 8);
        }
        else if (bits == 8)
            v = (double(p[0]) - 128.0) / 128.0;
        else
        {
            int64_t s = 0;
            for (int b = 0; b < bytesPer; ++b) s |= int64_t(p[b]) << (8 * b);
            const int64_t sign = int64_t(1) << (bits - 1);
            s = (s ^ sign) - sign;
            v = double(s) / double(sign);
        }
        out.samples[i] = v;
    }
    return true;
}

// Magnitude of one frequency in a Hann-windowed stretch (a single DFT bin at any frequency).
double magnitudeAt(const std::vector<double>& x, double freq, double rate)
{
    const double w = 2.0 * kPi * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n - 1));
        const double s0 = x[i] * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2));
}

double argValue(int& i, int argc, char** argv)
{
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "korvend-wavcheck: %s needs a value\n", argv[i]);
        std::exit(2);
    }
    char* end = nullptr;
    const double v = std::strtod(argv[++i], &end);
    if (end == argv[i] || *end != 0 || !std::isfinite(v))
    {
        std::fprintf(stderr, "korvend-wavcheck: %s is not a number\n", argv[i]);
        std::exit(2);
    }
    return v;
}

int check(const std::string& path, int argc, char** argv)
{
    double minPeak = 1e-3, maxPeak = 0.8913 + 1e-3, f0 = 0, tol = 0.05, minSeconds = 0, endBelow = 0;
    for (int i = 3; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--min-peak")
            minPeak = argValue(i, argc, argv);
        else if (a == "--max-peak")
            maxPeak = argValue(i, argc, argv);
        else if (a == "--f0")
            f0 = argValue(i, argc, argv);
        else if (a == "--tol")
            tol = argValue(i, argc, argv);
        else if (a == "--min-seconds")
            minSeconds = argValue(i, argc, argv);
        else if (a == "--end-below") // the last 50 ms stay below this level: the sound had died
            endBelow = argValue(i, argc, argv);
        else
        {
            std::fprintf(stderr, "korvend-wavcheck: unknown option %s\n", a.c_str());
            return 2;
        }
    }

    Audio audio;
    if (!readWav(path, audio)) return 1;

    double peak = 0, sumsq = 0;
    size_t nonFinite = 0, clipped = 0, finite = 0;
    for (double v : audio.samples)
    {
        if (!std::isfinite(v))
        {
            ++nonFinite;
            continue;
        }
        ++finite;
        peak = std::max(peak, std::abs(v));
        sumsq += v * v;
        if (std::abs(v) >= 0.999) ++clipped;
    }
    const double rms = finite > 0 ? std::sqrt(sumsq / double(finite)) : 0.0;
    std::printf("%s: %zu frames, %d ch, %.0f Hz (%.3f s); peak %.4f, rms %.5f, %zu non-finite, %zu clipped\n",
                path.c_str(), audio.frames(), audio.channels, audio.rate, double(audio.frames()) / audio.rate,
                peak, rms, nonFinite, clipped);

    bool ok = true;
    if (audio.frames() == 0) ok = fail("no samples");
    if (double(audio.frames()) < minSeconds * audio.rate)
        ok = fail("shorter than " + std::to_string(minSeconds) + " s");
    if (nonFinite > 0) ok = fail("non-finite samples");
    if (peak < minPeak)
        ok = fail("silent: peak " + std::to_string(peak) + " below " + std::to_string(minPeak));
    if (peak > maxPeak)
        ok = fail("too loud: peak " + std::to_string(peak) + " above " + std::to_string(maxPeak));
    if (clipped > 0) ok = fail("clipped samples");
    if (endBelow < 0)
    {
        const size_t last = std::min(audio.samples.size(), size_t(0.05 * audio.rate) * size_t(audio.channels));
        double endPeak = 0;
        for (size_t i = audio.samples.size() - last; i < audio.samples.size(); ++i)
            endPeak = std::max(endPeak, std::abs(double(audio.samples[i])));
        const double db = 20.0 * std::log10(std::max(endPeak, 1e-12));
        if (db >= endBelow)
            ok = fail("cut while sounding: the last 50 ms peak at " + std::to_string(db) + " dBFS");
    }

    if (f0 > 0 && ok)
    {
        // The drum's pitch: the strongest partial of the mono sum between 0.7 and 1.6 times the
        // expected fundamental, which keeps out the air boom (about 0.55 of it) below and lets the
        // next membrane mode (about 1.7 of it) compete only if the fundamental is missing.
        const size_t frames = audio.frames();
        size_t onset = 0;
        for (size_t f = 0; f < frames; ++f)
        {
            double m = 0;
            for (int c = 0; c < audio.channels; ++c)
                m = std::max(m, std::abs(audio.samples[f * size_t(audio.channels) + size_t(c)]));
            if (m > 0.1 * peak)
            {
                onset = f;
                break;
            }
        }
        const size_t length = std::min(frames - onset, size_t(audio.rate * 2.0));
        std::vector<double> mono(length);
        for (size_t f = 0; f < length; ++f)
        {
            double s = 0;
            for (int c = 0; c < audio.channels; ++c)
                s += audio.samples[(onset + f) * size_t(audio.channels) + size_t(c)];
            mono[f] = s / audio.channels;
        }
        double best = 0, bestMag = -1;
        for (double f = 0.7 * f0; f <= 1.6 * f0; f += 0.1)
        {
            const double m = magnitudeAt(mono, f, audio.rate);
            if (m > bestMag)
            {
                bestMag = m;
                best = f;
            }
        }
        std::printf("strongest partial near %.2f Hz: %.2f Hz (%+.1f %%)\n", f0, best,
                    100.0 * (best / f0 - 1.0));
        if (std::abs(best / f0 - 1.0) > tol)
            ok = fail("pitched at " + std::to_string(best) + " Hz, expected " + std::to_string(f0) + " Hz");
    }
    return ok ? 0 : 1;
}

void put32(std::string& s, uint32_t v)
{
    for (int b = 3; b >= 0; --b) s += char((v >> (8 * b)) & 0xFF);
}

void putVarLen(std::string& s, uint32_t v)
{
    unsigned char buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while ((v >>= 7) != 0) buf[n++] = 0x80 | (v & 0x7F);
    while (n > 0) s += char(buf[--n]);
}

// A type-0 Standard MIDI File at 120 beats per minute (480 ticks a beat): `count` strokes of
// one note, `every` seconds apart, each held for half the gap.
int writeMidi(const std::string& path, int argc, char** argv)
{
    int note = 48, count = 4, velocity = 100;
    double every = 0.5;
    for (int i = 3; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--note")
            note = int(argValue(i, argc, argv));
        else if (a == "--count")
            count = int(argValue(i, argc, argv));
        else if (a == "--every")
            every = argValue(i, argc, argv);
        else if (a == "--velocity")
            velocity = int(argValue(i, argc, argv));
        else
        {
            std::fprintf(stderr, "korvend-wavcheck: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (note < 0 || note > 127 || velocity < 1 || velocity > 127 || count < 1 || every <= 0)
    {
        std::fprintf(stderr, "korvend-wavcheck: note, velocity, count or spacing out of range\n");
        return 2;
    }
    const uint32_t gap = uint32_t(std::lround(every * 960.0)); // 960 ticks a second at 120 bpm
    const uint32_t hold = std::max<uint32_t>(1, gap / 2);
    std::string track;
    for (int k = 0; k < count; ++k)
    {
        putVarLen(track, k == 0 ? 0 : gap - hold);
        track += char(0x90);
        track += char(note);
        track += char(velocity);
        putVarLen(track, hold);
        track += char(0x80);
        track += char(note);
        track += char(0);
    }
    putVarLen(track, 0);
    track += "\xFF\x2F";
    track += char(0);

    std::string file = "MThd";
    put32(file, 6);
    file += std::string("\x00\x00\x00\x01\x01\xE0", 6); // format 0, one track, 480 ticks a beat
    file += "MTrk";
    put32(file, uint32_t(track.size()));
    file += track;

    std::ofstream out(path, std::ios::binary);
    out.write(file.data(), std::streamsize(file.size()));
    if (!out)
    {
        std::fprintf(stderr, "korvend-wavcheck: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "check") == 0) return check(argv[2], argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "midi") == 0) return writeMidi(argv[2], argc, argv);
    std::fprintf(stderr,
                 "usage: korvend-wavcheck check FILE [--min-peak X] [--max-peak X] [--f0 HZ] [--tol F]\n"
                 "       korvend-wavcheck midi FILE [--note N] [--count N] [--every S] [--velocity V]\n");
    return 2;
}
