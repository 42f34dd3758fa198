#pragma once
// Room-acoustic measurements on an impulse response, the way a hall is measured: decay times by
// octave band from Schroeder's backward integration, the interaural cross-correlation, and the
// envelope of the tail. They see samples only.
//
// The method (after ISO 3382):
//   1. Octave band: the response filtered in the frequency domain by the magnitude of a
//      sixth-order Butterworth band-pass one octave wide (edges at the centre times 2^(-1/2) and
//      2^(1/2)), with zero phase, padded by half a second so nothing wraps round.
//   2. Decay curve: Schroeder's backward integral of the band's squared pressure, E(t) = the sum
//      of h^2 from t to the end, in dB relative to E(0). For an ideal exponential decay it is the
//      same straight line as the energy itself, without the noise of a single response.
//   3. Decay times: a least-squares line through the curve over a range of levels, extrapolated to
//      60 dB. EDT from 0 to -10 dB (the early decay that the ear judges reverberance by), T30 from
//      -5 to -35 dB. A decay that is exponential has EDT = T30; a power-law decay or a plunge at
//      the end pulls them apart.
// The response has no direct sound (the dry path carries it), so its sample 0 is the time the
// direct sound arrives.

#include "Acoustics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace korvend::test
{

// The response filtered into the octave bands centred on `centres` (Hz), one signal a band.
inline std::vector<std::vector<double>> octaveBands(const float* x, int n, double sampleRate,
                                                    const std::vector<double>& centres)
{
    std::size_t size = 1;
    while (size < static_cast<std::size_t>(n) + static_cast<std::size_t>(0.5 * sampleRate)) size <<= 1;
    std::vector<std::complex<double>> spectrum(size);
    for (int i = 0; i < n; ++i) spectrum[static_cast<std::size_t>(i)] = x[i];
    fft(spectrum);

    std::vector<std::vector<double>> bands;
    std::vector<std::complex<double>> band(size);
    for (double centre : centres)
    {
        // |H|^2 = 1 / (1 + (Q (f/f0 - f0/f))^6), Q = f0 / bandwidth = 1 / (2^(1/2) - 2^(-1/2)).
        const double q = 1.0 / (std::sqrt(2.0) - 1.0 / std::sqrt(2.0));
        for (std::size_t k = 0; k < size; ++k)
        {
            const std::size_t kk = k <= size / 2 ? k : size - k;
            const double f = static_cast<double>(kk) * sampleRate / static_cast<double>(size);
            double gain = 0.0;
            if (f > 0.0)
            {
                const double d = q * (f / centre - centre / f);
                gain = 1.0 / std::sqrt(1.0 + d * d * d * d * d * d);
            }
            band[k] = std::conj(spectrum[k] * gain); // inverse through the forward transform
        }
        fft(band);
        std::vector<double> y(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            y[static_cast<std::size_t>(i)] = band[static_cast<std::size_t>(i)].real() / static_cast<double>(size);
        bands.push_back(std::move(y));
    }
    return bands;
}

// Schroeder's backward integral of h^2, in dB relative to the whole energy.
inline std::vector<double> schroederDb(const std::vector<double>& h)
{
    std::vector<double> curve(h.size());
    double tail = 0.0;
    for (std::size_t i = h.size(); i-- > 0;)
    {
        tail += h[i] * h[i];
        curve[i] = tail;
    }
    const double total = curve.empty() ? 0.0 : curve[0];
    for (auto& e : curve) e = 10.0 * std::log10(e / total + 1e-300);
    return curve;
}

// A least-squares line through levels (dB) against time (s), and the time it takes to fall 60 dB.
class DecayLine
{
  public:
    void add(double t, double db)
    {
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        count += 1.0;
    }

    double ringTime() const
    {
        if (count < 3) return 0.0;
        const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx); // dB a second
        return slope < 0.0 ? -60.0 / slope : 1e9;
    }

  private:
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
};

// The 60 dB time of the line through the curve where it lies between `fromDb` and `toDb` below 0
// (both positive), from its first crossing of `fromDb` to its first of `toDb`.
inline double decayTime(const std::vector<double>& curveDb, double sampleRate, double fromDb, double toDb)
{
    DecayLine line;
    bool in = false;
    for (std::size_t i = 0; i < curveDb.size(); ++i)
    {
        const double level = -curveDb[i];
        if (level >= toDb) break;
        if (!in && level < fromDb) continue;
        in = true;
        line.add(static_cast<double>(i) / sampleRate, curveDb[i]);
    }
    return line.ringTime();
}

struct Decay
{
    double hz;
    double edt, t30;
};

// EDT and T30 in each octave band of one channel of a response.
inline std::vector<Decay> octaveDecays(const float* x, int n, double sampleRate, const std::vector<double>& centres)
{
    const auto bands = octaveBands(x, n, sampleRate, centres);
    std::vector<Decay> out;
    for (std::size_t b = 0; b < centres.size(); ++b)
    {
        const auto curve = schroederDb(bands[b]);
        out.push_back({centres[b], decayTime(curve, sampleRate, 0.0, 10.0), decayTime(curve, sampleRate, 5.0, 35.0)});
    }
    return out;
}

// EDT and T30 of both ears together: the decay curves averaged over the two positions (their
// energies summed before the backward integration), as a hall is measured at several seats. A
// single position's early decay in a low octave rests on a few dozen independent stretches of
// noise and scatters by 10 % and more from one seat to the next; two seats halve its variance.
inline std::vector<Decay> octaveDecays(const float* left, const float* right, int n, double sampleRate,
                                       const std::vector<double>& centres)
{
    const auto l = octaveBands(left, n, sampleRate, centres);
    const auto r = octaveBands(right, n, sampleRate, centres);
    std::vector<Decay> out;
    for (std::size_t b = 0; b < centres.size(); ++b)
    {
        std::vector<double> both(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < both.size(); ++i) both[i] = std::hypot(l[b][i], r[b][i]);
        const auto curve = schroederDb(both);
        out.push_back({centres[b], decayTime(curve, sampleRate, 0.0, 10.0), decayTime(curve, sampleRate, 5.0, 35.0)});
    }
    return out;
}

// The octave bands a hall is judged by.
inline const std::vector<double>& hallOctaves()
{
    static const std::vector<double> centres{125, 250, 500, 1000, 2000, 4000, 8000};
    return centres;
}

// The interaural cross-correlation coefficient of samples [from, to): the largest magnitude of
// the normalised cross-correlation of left and right within a lag of +-1 ms.
inline double interauralCorrelation(const float* l, const float* r, int from, int to, double sampleRate)
{
    const int lag = static_cast<int>(std::lround(0.001 * sampleRate));
    double el = 0.0, er = 0.0;
    for (int i = from; i < to; ++i)
    {
        el += static_cast<double>(l[i]) * l[i];
        er += static_cast<double>(r[i]) * r[i];
    }
    double best = 0.0;
    for (int d = -lag; d <= lag; ++d)
    {
        double s = 0.0;
        for (int i = std::max(from, from - d); i < std::min(to, to - d); ++i)
            s += static_cast<double>(l[i]) * r[i + d];
        best = std::max(best, std::abs(s));
    }
    return best / std::sqrt(el * er + 1e-300);
}

// Discrete reflections: samples that are the largest within +-0.3 ms and stand `times` above the
// rms of the +-3 ms around them (those 0.3 ms left out), as seconds from the start. Dense noise
// of a smooth envelope has no such peaks; a tap in it does.
inline std::vector<double> standingPeaks(const float* x, int n, double sampleRate, double times)
{
    const int around = static_cast<int>(0.003 * sampleRate), hole = static_cast<int>(0.0003 * sampleRate);
    std::vector<double> at;
    for (int i = around; i + around < n; ++i)
    {
        const double a = std::abs(x[i]);
        bool largest = true;
        for (int j = i - hole; j <= i + hole && largest; ++j) largest = std::abs(x[j]) <= a;
        if (!largest || a == 0.0) continue;
        double e = 0.0;
        int count = 0;
        for (int j = i - around; j <= i + around; ++j)
            if (std::abs(j - i) > hole)
            {
                e += static_cast<double>(x[j]) * x[j];
                ++count;
            }
        if (a > times * std::sqrt(e / count)) at.push_back(i / sampleRate);
    }
    return at;
}

// The 60 dB time of the line through the windowed level (windows of `windowSeconds`, dB) from its
// first window `fromDb` below the loudest to its first `toDb` below.
inline double envelopeRing(const std::vector<double>& levelDb, double windowSeconds, double fromDb, double toDb)
{
    const double top = *std::max_element(levelDb.begin(), levelDb.end());
    DecayLine line;
    bool in = false;
    for (std::size_t i = 0; i < levelDb.size(); ++i)
    {
        const double below = top - levelDb[i];
        if (below >= toDb) break;
        if (!in && below < fromDb) continue;
        in = true;
        line.add(static_cast<double>(i) * windowSeconds, levelDb[i]);
    }
    return line.ringTime();
}

} // namespace korvend::test
