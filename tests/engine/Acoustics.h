#pragma once
// Measurements on rendered sound for the acoustic tests: spectra, band levels, ring times and the
// frequency of a spectral peak. Independent of the engine's internals: they see samples only.

#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace korvend::test
{

// In-place radix-2 FFT; the length must be a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double ang = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Power spectrum of x (zero-padded to a power of two at least `minLength`), with the frequency
// step of one bin.
struct Spectrum
{
    std::vector<double> power; // |X|^2 per bin, bins 0 .. n/2
    double binHz = 0.0;
    double sampleRate = 0.0;

    // Mean square of the signal that falls between lo and hi Hz (Parseval), as dB.
    double bandDb(double lo, double hi) const
    {
        double sum = 0.0;
        for (std::size_t k = 1; k + 1 < power.size(); ++k)
        {
            const double f = k * binHz;
            if (f >= lo && f < hi) sum += 2.0 * power[k];
        }
        return 10.0 * std::log10(sum / samples + 1e-30);
    }

    // The frequency of the strongest bin between lo and hi Hz, refined by a parabola through
    // the log power of its neighbours.
    double peakHz(double lo, double hi) const
    {
        std::size_t best = 0;
        for (std::size_t k = 1; k + 1 < power.size(); ++k)
        {
            const double f = k * binHz;
            if (f >= lo && f < hi && (best == 0 || power[k] > power[best])) best = k;
        }
        if (best == 0) return 0.0;
        const double a = std::log(power[best - 1] + 1e-300);
        const double b = std::log(power[best] + 1e-300);
        const double c = std::log(power[best + 1] + 1e-300);
        const double den = a - 2.0 * b + c;
        const double shift = den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
        return (static_cast<double>(best) + shift) * binHz;
    }

    double samples = 1.0; // length of the analysed signal
};

inline Spectrum spectrum(const std::vector<float>& x, double sampleRate, std::size_t minLength = 0)
{
    std::size_t n = 1;
    while (n < std::max(x.size(), minLength)) n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < x.size(); ++i) a[i] = x[i];
    fft(a);
    Spectrum s;
    s.power.resize(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) s.power[k] = std::norm(a[k]) / static_cast<double>(n);
    s.binHz = sampleRate / static_cast<double>(n);
    s.sampleRate = sampleRate;
    s.samples = static_cast<double>(x.size());
    return s;
}

// The signal band-passed between lo and hi Hz (brick wall in the frequency domain).
inline std::vector<float> bandPass(const std::vector<float>& x, double sampleRate, double lo, double hi)
{
    std::size_t n = 1;
    while (n < x.size()) n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < x.size(); ++i) a[i] = x[i];
    fft(a);
    for (std::size_t k = 0; k < n; ++k)
    {
        const std::size_t kk = k <= n / 2 ? k : n - k;
        const double f = kk * sampleRate / static_cast<double>(n);
        if (f < lo || f >= hi) a[k] = 0.0;
    }
    // Inverse through the forward transform of the conjugate.
    for (auto& v : a) v = std::conj(v);
    fft(a);
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = static_cast<float>(a[i].real() / static_cast<double>(n));
    return y;
}

// Level (dB) of x in windows of `windowSeconds`, as rms.
inline std::vector<double> envelopeDb(const std::vector<float>& x, double sampleRate,
                                      double windowSeconds = 0.01)
{
    const std::size_t w = std::max<std::size_t>(1, static_cast<std::size_t>(windowSeconds * sampleRate));
    std::vector<double> out;
    for (std::size_t i = 0; i + w <= x.size(); i += w)
    {
        double s = 0.0;
        for (std::size_t k = i; k < i + w; ++k) s += static_cast<double>(x[k]) * x[k];
        out.push_back(10.0 * std::log10(s / static_cast<double>(w) + 1e-30));
    }
    return out;
}

// Seconds from the loudest window until the level first stays `dropDb` below it (linear
// interpolation between windows); the whole length when it never gets there.
inline double timeToDrop(const std::vector<float>& x, double sampleRate, double dropDb,
                         double windowSeconds = 0.01)
{
    const std::vector<double> env = envelopeDb(x, sampleRate, windowSeconds);
    if (env.empty()) return 0.0;
    const std::size_t top = static_cast<std::size_t>(std::max_element(env.begin(), env.end()) - env.begin());
    const double target = env[top] - dropDb;
    for (std::size_t i = top + 1; i < env.size(); ++i)
        if (env[i] <= target)
        {
            const double frac = (env[i - 1] - target) / std::max(1e-9, env[i - 1] - env[i]);
            return (static_cast<double>(i - 1 - top) + frac) * windowSeconds;
        }
    return static_cast<double>(env.size() - top) * windowSeconds;
}

// The slope of the level between `fromDb` and `toDb` below the peak, as a 60 dB ring time (s):
// a least-squares line through the windows in that range.
inline double ringTime(const std::vector<float>& x, double sampleRate, double fromDb = 5.0,
                       double toDb = 35.0, double windowSeconds = 0.01)
{
    const std::vector<double> env = envelopeDb(x, sampleRate, windowSeconds);
    const std::size_t top = static_cast<std::size_t>(std::max_element(env.begin(), env.end()) - env.begin());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (std::size_t i = top; i < env.size(); ++i)
    {
        const double below = env[top] - env[i];
        if (below > toDb) break;
        if (below < fromDb) continue;
        const double t = static_cast<double>(i) * windowSeconds;
        sx += t;
        sy += env[i];
        sxx += t * t;
        sxy += t * env[i];
        ++count;
    }
    if (count < 3) return 0.0;
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx); // dB per second
    return slope < 0.0 ? -60.0 / slope : 1e9;
}

// Left channel and sample count of a render of n samples.
inline std::vector<float> renderLeft(Engine& e, int n)
{
    return render(e, n).left;
}

// The mono sum (L + R) / 2 of a render of n samples: the drum without the side microphone.
inline std::vector<float> renderMid(Engine& e, int n)
{
    const Stereo s = render(e, n);
    std::vector<float> mid(s.left.size());
    for (std::size_t i = 0; i < mid.size(); ++i) mid[i] = 0.5f * (s.left[i] + s.right[i]);
    return mid;
}

} // namespace korvend::test
