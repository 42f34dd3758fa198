#include "BeaterContact.h"

#include "Rate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvend
{

void BeaterContact::clear()
{
    ring.fill(0.0);
    read = 0;
}

void BeaterContact::press(double force, double seconds, double sharpness)
{
    double len48 = std::floor(seconds * REF_RATE + 0.5);
    if (!(len48 >= SHORTEST_48K)) len48 = SHORTEST_48K;
    double len = len48 * (sr / REF_RATE);
    if (len > LONGEST) len = LONGEST;
    const int n = std::max(1, static_cast<int>(std::ceil(len - 0.5)));

    // A raised half sine, normalised so that every contact carries the same impulse.
    const double ex = 1.0 + SHARPNESS_EXP * sharpness;
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s = std::pow(std::sin(std::numbers::pi * (i + 0.5) / len), ex);
        shape[i] = s;
        norm += s;
    }
    for (int i = 0; i < n; ++i) ring[(read + 1 + i) & (RING - 1)] += force * shape[i] / norm * IMPULSE;
}

BeaterContact::Simulated BeaterContact::simulate(const Meeting& m, std::span<const double> modeHz,
                                                 std::span<const double> shapes)
{
    constexpr int MAX_MODES = 32;
    const double p = std::max(1.0, m.stiffening);
    const double speed = std::max(1e-3, m.speed);
    const double seconds = std::max(SHORTEST_48K / REF_RATE, m.seconds);

    // On a rigid head a beater of unit mass meeting a spring K x^p at speed v stays in contact
    // 2 In x / v, x its deepest compression (K x^n / n = v^2 / 2), where In is the integral of
    // (1 - u^(p+1))^-1/2 from 0 to 1; K is chosen so that at unit speed this is `seconds`.
    const double n = p + 1.0;
    const double in = std::sqrt(std::numbers::pi) * std::tgamma(1.0 + 1.0 / n) / std::tgamma(0.5 + 1.0 / n);
    const double deepest = seconds / (2.0 * in);
    const double K = 0.5 * n / std::pow(deepest, n);
    const double rigidSeconds = seconds * std::pow(speed, 2.0 / n - 1.0);

    // The head under the beater: each mode a mass-spring pushed by the contact in proportion to its
    // shape at the point, the head's displacement there their sum weighted the same way.
    const int modes = static_cast<int>(std::min<std::size_t>({modeHz.size(), shapes.size(), MAX_MODES}));
    const double mu = std::isfinite(m.massRatio) ? std::max(0.0, m.massRatio) : 0.0;

    // The step follows the contact: STEPS_PER_CONTACT over its rigid length, never coarser than
    // COARSEST_STEP (BRIGHT_HZ well resolved) nor finer than FINEST_STEP. It depends on the stroke
    // alone, not on the host's rate.
    const double dt = std::clamp(rigidSeconds / STEPS_PER_CONTACT, FINEST_STEP, COARSEST_STEP);

    // A mode that turns more than MODE_TURN a step is left out: so stiff against a contact this
    // slow that it hardly gives (its give goes as 1 / its frequency squared), and the step could
    // not follow it. In lanes of four, the unused lanes at rest and pushed by nothing.
    double w2dt[MAX_MODES] = {}, phi[MAX_MODES] = {}, push[MAX_MODES] = {}, q[MAX_MODES] = {},
           u[MAX_MODES] = {};
    int lanes = 0;
    for (int i = 0; i < modes; ++i)
    {
        const double w = 2.0 * std::numbers::pi * modeHz[static_cast<std::size_t>(i)];
        const double shape = shapes[static_cast<std::size_t>(i)];
        if (!std::isfinite(w) || !std::isfinite(shape) || !(std::abs(w) * dt <= MODE_TURN)) continue;
        w2dt[lanes] = w * w * dt;
        phi[lanes] = shape;
        push[lanes] = mu * shape * dt;
        ++lanes;
    }
    lanes = (lanes + 3) & ~3;

    // The felt's force, K squeeze^p: a stiffening of a whole or half power needs no pow, any other
    // is taken through the logarithm (quicker than pow on this chain of steps).
    const double twiceP = 2.0 * p;
    const bool halfPower = twiceP == std::floor(twiceP) && twiceP <= 16.0;
    const int whole = static_cast<int>(std::floor(p));
    const bool withRoot = halfPower && twiceP != 2.0 * whole;
    const auto spring = [&](double squeeze)
    {
        if (!halfPower) return K * std::exp2(p * std::log2(squeeze));
        double f = K;
        for (int k = 0; k < whole; ++k) f *= squeeze;
        return withRoot ? f * std::sqrt(squeeze) : f;
    };

    // The pulse's spectrum at BRIGHT_HZ, read as it is worked out: a phasor turned once a step.
    const double turn = 2.0 * std::numbers::pi * BRIGHT_HZ * dt;
    const double turnCos = std::cos(turn), turnSin = std::sin(turn);
    double c = 1.0, s = 0.0, re = 0.0, im = 0.0;

    // Semi-implicit Euler until the beater leaves the head.
    double x = 0.0, v = speed, impulse = 0.0, w = 0.0;
    int steps = 0;
    while (steps < SIM_STEPS)
    {
        const double squeeze = x - w;
        if (steps > 0 && !(squeeze > 0.0)) break;
        const double f = squeeze > 0.0 ? spring(squeeze) : 0.0;
        pulse[static_cast<std::size_t>(steps)] = f;
        impulse += f;
        re += f * c;
        im -= f * s;
        const double cNext = c * turnCos - s * turnSin;
        s = s * turnCos + c * turnSin;
        c = cNext;
        ++steps;
        v -= f * dt;
        x += v * dt;
        // The head's displacement at the point for the next step, in four partial sums.
        double sum[4] = {};
        for (int i = 0; i < lanes; i += 4)
            for (int l = 0; l < 4; ++l)
            {
                u[i + l] += push[i + l] * f - w2dt[i + l] * q[i + l];
                q[i + l] += u[i + l] * dt;
                sum[l] += phi[i + l] * q[i + l];
            }
        w = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
    Simulated out;
    if (impulse > 0.0)
    {
        out.steps = steps;
        out.step = dt;
        out.brightness = std::sqrt(re * re + im * im) / impulse;
    }
    last = out;
    return out;
}

double BeaterContact::brightness(const Meeting& m, std::span<const double> modeHz,
                                 std::span<const double> shapes)
{
    return simulate(m, modeHz, shapes).brightness;
}

void BeaterContact::rigidSpectrum(const Meeting& m, std::span<const double> hz,
                                  std::span<std::complex<double>> spectrum)
{
    simulate(m, {}, {});
    lastSpectrum(hz, spectrum);
}

void BeaterContact::lastSpectrum(std::span<const double> hz, std::span<std::complex<double>> spectrum) const
{
    const std::size_t n = std::min(hz.size(), spectrum.size());
    double impulse = 0.0;
    for (int i = 0; i < last.steps; ++i) impulse += pulse[static_cast<std::size_t>(i)];
    // A frequency above half the steps' rate is one the steps cannot tell from a lower one: the
    // contact, smooth over many of its steps, does not reach it. The others a few at a time, each
    // against a phasor turned once a step (each step's force at its middle), in plain real
    // arithmetic: the steps outside, the frequencies side by side.
    const double nyquist = 0.5 / last.step;
    std::size_t heard[MOST_FREQUENCIES];
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k)
    {
        spectrum[k] = 0.0;
        if (impulse > 0.0 && hz[k] < nyquist && count < MOST_FREQUENCIES) heard[count++] = k;
    }
    constexpr std::size_t AT_ONCE = 8;
    for (std::size_t from = 0; from < count; from += AT_ONCE)
    {
        const std::size_t group = std::min(AT_ONCE, count - from);
        double c[AT_ONCE] = {}, s[AT_ONCE] = {}, rc[AT_ONCE] = {}, rs[AT_ONCE] = {}, re[AT_ONCE] = {},
               im[AT_ONCE] = {};
        for (std::size_t k = 0; k < group; ++k)
        {
            const double turn = 2.0 * std::numbers::pi * hz[heard[from + k]] * last.step;
            rc[k] = std::cos(turn);
            rs[k] = -std::sin(turn);
            c[k] = std::cos(0.5 * turn);
            s[k] = -std::sin(0.5 * turn);
        }
        for (int i = 0; i < last.steps; ++i)
        {
            const double f = pulse[static_cast<std::size_t>(i)];
            for (std::size_t k = 0; k < AT_ONCE; ++k)
            {
                re[k] += f * c[k];
                im[k] += f * s[k];
                const double cNext = c[k] * rc[k] - s[k] * rs[k];
                s[k] = s[k] * rc[k] + c[k] * rs[k];
                c[k] = cNext;
            }
        }
        for (std::size_t k = 0; k < group; ++k)
            spectrum[heard[from + k]] = std::complex<double>(re[k] / impulse, im[k] / impulse);
    }
}

double BeaterContact::strike(const Meeting& m, std::span<const double> modeHz, std::span<const double> shapes)
{
    const Simulated sim = simulate(m, modeHz, shapes);
    const int steps = sim.steps;
    const double dt = sim.step;
    if (steps == 0) return 0.0;

    // The force sampled at the midpoints of this rate's samples, so that the spectrum does not
    // depend on the rate, and normalised so that the stroke carries its impulse.
    const double lengthSeconds = steps * dt;
    const int count = std::clamp(static_cast<int>(std::ceil(lengthSeconds * sr)), 1, LONGEST);
    double norm = 0.0;
    for (int k = 0; k < count; ++k)
    {
        const double at = (k + 0.5) / (sr * dt) - 0.5; // in steps, each step's force at its middle
        int i = static_cast<int>(at); // floor, without a call to the library's on every sample
        if (at < i) --i;
        const double frac = at - i;
        const double a = i >= 0 && i < steps ? pulse[static_cast<std::size_t>(i)] : 0.0;
        const double b = i + 1 >= 0 && i + 1 < steps ? pulse[static_cast<std::size_t>(i + 1)] : 0.0;
        shape[static_cast<std::size_t>(k)] = a + (b - a) * frac;
        norm += shape[static_cast<std::size_t>(k)];
    }
    if (!(norm > 0.0))
    {
        shape[0] = norm = 1.0; // a contact shorter than a sample: all of it in one
    }
    for (int k = 0; k < count; ++k)
        ring[static_cast<std::size_t>((read + 1 + k) & (RING - 1))] +=
            m.force * shape[static_cast<std::size_t>(k)] / norm * IMPULSE;
    return sim.brightness;
}

} // namespace korvend
