#include "StoneHall.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvend
{
namespace
{

constexpr double REFERENCE_RATE = 48000.0;
constexpr double PI = 3.141592653589793;
constexpr double SQRT2 = 1.4142135623730951;
constexpr double LN10 = 2.302585092994046;

// What takes the energy out of the diffuse field, band by band, as decay rates (dB a second).
//   stone: the walls' share, relative to the mid band. Dressed stone takes next to nothing more
//          below 1 kHz and a growing share above, its pores and tooling marks taking the highs.
//   air:   absorption on the way between reflections: a few dB a second at 4 kHz, 8 at 8 kHz.
// The rates grow smoothly, by at most about half from one octave to the next, so that within any
// octave the decay stays one slope.
struct Absorption
{
    double stone; // times the walls' rate at the mid band
    double air;   // dB a second
};
constexpr std::array<Absorption, StoneHall::BANDS> ABSORPTION{{
    {1.00, 0.0},
    {1.00, 0.01},
    {1.00, 0.04},
    {1.00, 0.12},
    {1.00, 0.4},
    {1.10, 1.2},
    {1.35, 3.5},
    {1.80, 8.0},
    {2.30, 16.0},
}};
// The air's rate at 707 Hz, where the room's length is its ring time: the walls take the rest.
constexpr double AIR_AT_MID = 0.25;

// The diffuse field's colour as it starts: stone reflects the highs well, so the early tail is
// nearly as bright as the drum, rolling off gently above 6 kHz (a first-order shelf).
constexpr double COLOUR_HZ = 6000.0;

// The diffuse field's amplitude, for noise of unit power a sample at 48 kHz: with it the 2.6 s hall
// gives a drum back as much energy, octave by octave, as the hall has always done. It builds up
// over its first 60 ms (scaled as the reflections are spread), as the reflections multiply,
// rising as the square of the time at first: the early reflections stand out of it.
constexpr double DIFFUSE_LEVEL_DB = -40.6;
constexpr double ONSET_SECONDS = 0.06;

// The bands up to 500 Hz are held to a steady level over STEADY_SECONDS (see Steady); above, an
// octave holds enough independent noise in that time that its level hardly wanders.
constexpr double STEADY_SECONDS = 0.02;
constexpr std::size_t STEADY_STEP = 32;
constexpr double STEADY_UP_TO_HZ = 500.0;

// The tail follows its decay down to 80 dB below its start, then fades out over the next 10 dB.
constexpr double FADE_FROM_DB = 80.0, END_DB = 90.0;

// The first reflections at a listener a few metres from the drum in a hall of 2.6 s: floor, the
// near and far side walls, the vault, floor-and-wall, the end wall, and two of second order. The
// times are what the reflected path adds to the direct one (ms), at the left and right ear; the
// gains are pressure relative to DIFFUSE_LEVEL_DB's amplitude (each a single tap, so its energy
// is the same at every rate). A larger hall spreads them a little wider (as the fourth root of its
// length, within 0.83 to 1.15 times), every one staying between 10 and 80 ms, and their level
// follows the square root of the length, so they keep their share of the hall's energy.
struct Reflection
{
    double leftMs, rightMs;
    double leftGain, rightGain;
};
constexpr std::array<Reflection, 8> REFLECTIONS{{
    {12.1, 12.5, 18.0, 16.8},
    {19.0, 23.6, 16.0, 11.5},
    {27.7, 24.1, 11.0, 14.5},
    {35.9, 36.8, 13.0, 12.2},
    {43.2, 47.6, 9.5, 11.0},
    {55.1, 53.5, 11.0, 10.0},
    {61.8, 65.9, 8.0, 9.0},
    {68.9, 67.2, 7.0, 7.5},
}};
constexpr double SPREAD_MIN = 0.83, SPREAD_MAX = 1.15;
// The stone and the air dull each reflection a little: a fourth-order low-pass.
constexpr double REFLECTION_HZ = 6000.0;

constexpr std::uint64_t SEED = 24301;

// Plain arithmetic in place of the maths library's exp and tan: the page's WebAssembly build links
// another library, and these make both builds of the hall agree bit for bit.
double exponential(double x)
{
    // exp(x) = exp(x / 2^k)^(2^k), the reduced argument small enough for nine terms of the series.
    int halvings = 0;
    while (std::abs(x) > 1.0 / 1024.0 && halvings < 60)
    {
        x *= 0.5;
        ++halvings;
    }
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 9; ++k)
    {
        term *= x / k;
        sum += term;
    }
    for (int k = 0; k < halvings; ++k) sum *= sum;
    return sum;
}

double dbToGain(double db)
{
    return exponential(db * LN10 / 20.0);
}

// tan(x) for 0 <= x < pi / 2 from the series of sine and cosine.
double tangent(double x)
{
    double s = 0.0, c = 0.0, term = 1.0;
    for (int k = 0; k < 30; ++k)
    {
        // term = x^k / k!
        switch (k % 4)
        {
        case 0: c += term; break;
        case 1: s += term; break;
        case 2: c -= term; break;
        default: s -= term; break;
        }
        term *= x / (k + 1);
    }
    return s / c;
}

// A second-order section, transposed direct form II.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double step(double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// Highest corner a section is given: above it the band reaches the Nyquist frequency unfiltered.
double highestCorner(double sampleRate)
{
    return 0.45 * sampleRate;
}

// Up to four second-order sections in a row.
struct Cascade
{
    std::array<Biquad, 4> sections;
    int count = 0;

    template <int N> double step(double x)
    {
        for (int s = 0; s < N; ++s) x = sections[static_cast<std::size_t>(s)].step(x);
        return x;
    }
};

// A Butterworth low- or high-pass of `order` 2 or 4 (one or two second-order sections) by the
// bilinear transform, warped so the corner sits at `hz` at every rate, added to the cascade;
// nothing when the corner is out of reach. A Butterworth low-pass and high-pass of one order at
// one corner sum to unit power, so the bands of independent noise they cut add up to a flat
// spectrum.
void butterworth(Cascade& into, bool highPass, int order, double hz, double sampleRate)
{
    if (!(hz < highestCorner(sampleRate))) return;
    const double k = tangent(PI * hz / sampleRate);
    // The sections' damping: sqrt(2) for the second order; 2 cos(pi/8) and 2 cos(3 pi/8), the
    // poles of the fourth.
    const double second[1] = {SQRT2}, fourth[2] = {1.8477590650225735, 0.7653668647301796};
    for (int s = 0; s < order / 2; ++s)
    {
        const double damping = order == 2 ? second[0] : fourth[s];
        Biquad& q = into.sections[static_cast<std::size_t>(into.count++)];
        const double norm = 1.0 / (1.0 + damping * k + k * k);
        q.a1 = 2.0 * (k * k - 1.0) * norm;
        q.a2 = (1.0 - damping * k + k * k) * norm;
        if (highPass)
        {
            q.b0 = norm;
            q.b1 = -2.0 * norm;
            q.b2 = norm;
        }
        else
        {
            q.b0 = k * k * norm;
            q.b1 = 2.0 * q.b0;
            q.b2 = q.b0;
        }
    }
}

// Uniform noise in [-1, 1): a 64-bit counter through a mixing function of shifts and multiplies.
class Noise
{
  public:
    explicit Noise(std::uint64_t seed) : state(seed) {}

    double next()
    {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

  private:
    std::uint64_t state;
};

bool usableRate(double sampleRate)
{
    return sampleRate >= StoneHall::MIN_RATE && sampleRate <= StoneHall::MAX_RATE;
}

// The longest ring of any band: the tail's length follows it.
double longestRing(double seconds)
{
    double t = 0.0;
    for (int b = 0; b < StoneHall::BANDS; ++b) t = std::max(t, StoneHall::ringTime(seconds, b));
    return t;
}

// How far the reflections spread as the hall's size goes: the fourth root of its length against
// the default hall's.
double sizeFactor(double seconds)
{
    return std::sqrt(std::sqrt(seconds / StoneHall::DEFAULT_SECONDS));
}

// One band of the diffuse field: a high-pass at its lower edge and a low-pass at its upper edge.
// The lowest band has no lower edge; a band whose lower edge is out of reach at this rate is not
// made, and one whose upper edge is out of reach runs up to the Nyquist frequency. The edges are
// of the fourth order: it keeps each band's decay out of its neighbours' octaves, and each band
// apart enough for its own steady level (see Steady) to hold in the octave it is heard in.
struct Band
{
    Band(int band, double sampleRate)
    {
        const double hz = StoneHall::BAND_HZ[static_cast<std::size_t>(band)];
        const double lower = hz / SQRT2, upper = hz * SQRT2;
        reachable = band == 0 || lower < highestCorner(sampleRate);
        if (!reachable) return;
        if (band > 0) butterworth(cut, true, 4, lower, sampleRate);
        butterworth(cut, false, 4, upper, sampleRate);
    }

    // Cuts the band from n samples of the noise, handing each to `each` with its index.
    template <typename Each> void fill(std::size_t n, Noise& noise, Each&& each)
    {
        switch (cut.count)
        {
        case 1: run<1>(n, noise, each); break;
        case 2: run<2>(n, noise, each); break;
        case 3: run<3>(n, noise, each); break;
        default: run<4>(n, noise, each); break;
        }
    }

    bool reachable = false;

  private:
    template <int N, typename Each> void run(std::size_t n, Noise& noise, Each& each)
    {
        Cascade c = cut;
        for (std::size_t i = 0; i < n; ++i) each(i, c.step<N>(noise.next()));
    }

    Cascade cut;
};

// Holds a band of noise to a steady level: each sample divided by the rms of its surroundings,
// the power smoothed forwards and then backwards by a one-pole of STEADY_SECONDS (so without
// delay), the gain taken every STEADY_STEP samples and drawn straight between. Noise cut to an
// octave fades in and out at random, by several dB over tens of milliseconds in the low bands;
// a tail whose bass swells and sags like that sounds unsteady rather than large, and it throws
// the early decay of a short hall about. What is left is the band's fine structure at unit power.
class Steady
{
  public:
    Steady(std::size_t n, double sampleRate)
        : power(n), gains(n / STEADY_STEP + 2), c(1.0 - exponential(-1.0 / (STEADY_SECONDS * sampleRate)))
    {
    }

    // The band's samples, one by one, with the power it is expected to have.
    void start(double expected) { p = expected; }
    void add(std::size_t i, double x)
    {
        p += c * (x * x - p);
        power[i] = p;
    }

    // Once every sample is in: the gains, from the end backwards.
    void finish()
    {
        const std::size_t n = power.size();
        for (std::size_t i = n; i-- > 0;)
        {
            p += c * (power[i] - p);
            if (i % STEADY_STEP == 0) gains[i / STEADY_STEP] = 1.0 / std::sqrt(p + 1e-300);
        }
        gains[(n + STEADY_STEP - 1) / STEADY_STEP] = gains[(n - 1) / STEADY_STEP];
    }

    // The gain at sample i, drawn straight between the gains taken.
    double gain(std::size_t i) const
    {
        const std::size_t node = i / STEADY_STEP;
        const double u = static_cast<double>(i - node * STEADY_STEP) / static_cast<double>(STEADY_STEP);
        return gains[node] + u * (gains[node + 1] - gains[node]);
    }

  private:
    std::vector<double> power, gains;
    const double c;
    double p = 0.0;
};

} // namespace

double StoneHall::clampSeconds(double seconds)
{
    if (std::isnan(seconds)) return DEFAULT_SECONDS;
    return std::max(MIN_SECONDS, std::min(seconds, MAX_SECONDS));
}

double StoneHall::ringTime(double seconds, int band)
{
    const double walls = 60.0 / clampSeconds(seconds) - AIR_AT_MID; // dB a second at the mid band
    const auto& a = ABSORPTION[static_cast<std::size_t>(band)];
    return 60.0 / (walls * a.stone + a.air);
}

int StoneHall::lengthFor(double seconds, double sampleRate)
{
    if (!usableRate(sampleRate)) return 0;
    return static_cast<int>(std::floor(longestRing(seconds) * END_DB / 60.0 * sampleRate));
}

StoneHall::StoneHall(double seconds, double sampleRate)
{
    const int n = lengthFor(seconds, sampleRate);
    if (n <= 0) return;
    seconds = clampSeconds(seconds);
    left.resize(static_cast<std::size_t>(n));
    right.resize(static_cast<std::size_t>(n));

    const double spread = std::clamp(sizeFactor(seconds), SPREAD_MIN, SPREAD_MAX);
    const double reflectionLevel = dbToGain(DIFFUSE_LEVEL_DB) * std::sqrt(seconds / DEFAULT_SECONDS);
    const double onset = ONSET_SECONDS * spread * sampleRate; // samples
    const double fadeFrom = longestRing(seconds) * FADE_FROM_DB / 60.0 * sampleRate;
    const double fadeLength = static_cast<double>(n) - fadeFrom;
    // The noise's density is held to that of 48 kHz, so the energy a drum's band gets back is the
    // same at every rate.
    const double diffuse = dbToGain(DIFFUSE_LEVEL_DB) * std::sqrt(REFERENCE_RATE / sampleRate);

    std::vector<double> work(static_cast<std::size_t>(n)), band(static_cast<std::size_t>(n));
    Steady steady(static_cast<std::size_t>(n), sampleRate);
    Noise noise(SEED);
    for (int ch = 0; ch < 2; ++ch)
    {
        // The diffuse field, band by band: independent noise, held to a steady level, under the
        // band's own exponential decay. Bands of independent noise add up to the spectrum of one
        // noise; each ringing at its own rate, they darken the tail as it dies.
        std::fill(work.begin(), work.end(), 0.0);
        for (int b = 0; b < BANDS; ++b)
        {
            Band cut(b, sampleRate);
            if (!cut.reachable) break;
            const double hz = BAND_HZ[static_cast<std::size_t>(b)];
            const double colour = 1.0 / std::sqrt(1.0 + (hz / COLOUR_HZ) * (hz / COLOUR_HZ));
            // 60 dB in the ring time, as a factor a sample.
            const double perSample = dbToGain(-60.0 / (ringTime(seconds, b) * sampleRate));
            if (hz > STEADY_UP_TO_HZ)
            {
                // Uniform noise has a power of 1/3; the band cut from it, its share of that.
                double level = diffuse * colour * std::sqrt(3.0);
                cut.fill(work.size(), noise,
                         [&](std::size_t i, double x)
                         {
                             work[i] += level * x;
                             level *= perSample;
                         });
                continue;
            }
            // Held steady at unit power, the band is given its share of the noise's power again:
            // its width over the Nyquist frequency.
            const double upper = hz * SQRT2 < highestCorner(sampleRate) ? hz * SQRT2 : 0.5 * sampleRate;
            const double share = (b == 0 ? upper : upper - hz / SQRT2) / (0.5 * sampleRate);
            double level = diffuse * colour * std::sqrt(share);
            steady.start(share / 3.0);
            cut.fill(band.size(), noise,
                     [&](std::size_t i, double x)
                     {
                         band[i] = x;
                         steady.add(i, x);
                     });
            steady.finish();
            for (std::size_t i = 0; i < band.size(); ++i)
            {
                work[i] += level * steady.gain(i) * band[i];
                level *= perSample;
            }
        }

        // A smooth rise while the reflections build the field up; a smooth fade at the end.
        for (int i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(i);
            double& x = work[static_cast<std::size_t>(i)];
            if (t < onset)
            {
                const double u = t / onset;
                x *= u * u * (3.0 - 2.0 * u);
            }
            else if (t > fadeFrom)
            {
                const double u = std::min(1.0, (t - fadeFrom) / fadeLength);
                x *= 1.0 - u * u * (3.0 - 2.0 * u);
            }
        }

        // The reflections: single taps, dulled by the low-pass, at each ear's own times.
        Cascade dull;
        butterworth(dull, false, 4, REFLECTION_HZ, sampleRate);
        std::array<int, REFLECTIONS.size()> at{};
        std::array<double, REFLECTIONS.size()> gain{};
        int reach = 0;
        for (std::size_t r = 0; r < REFLECTIONS.size(); ++r)
        {
            const auto& f = REFLECTIONS[r];
            const double ms = ch == 0 ? f.leftMs : f.rightMs;
            at[r] = static_cast<int>(std::floor(ms * 0.001 * spread * sampleRate + 0.5));
            gain[r] = (ch == 0 ? f.leftGain : f.rightGain) * reflectionLevel;
            reach = std::max(reach, at[r]);
        }
        reach = std::min(n, reach + static_cast<int>(0.01 * sampleRate)); // the low-pass has rung out
        for (int i = 0; i < reach; ++i)
        {
            double tap = 0.0;
            for (std::size_t r = 0; r < REFLECTIONS.size(); ++r)
                if (at[r] == i) tap += gain[r];
            work[static_cast<std::size_t>(i)] += dull.step<4>(tap);
        }

        float* out = ch == 0 ? left.data() : right.data();
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(work[static_cast<std::size_t>(i)]);
    }
}

} // namespace korvend
