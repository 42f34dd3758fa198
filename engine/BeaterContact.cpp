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

int BeaterContact::simulate(const Meeting& m, std::span<const double> modeHz, std::span<const double> shapes)
{
    constexpr int MAX_MODES = 32;
    const double dt = 1.0 / (4.0 * REF_RATE);
    const double p = std::max(1.0, m.stiffening);
    const double speed = std::max(1e-3, m.speed);
    const double seconds = std::max(SHORTEST_48K / REF_RATE, m.seconds);

    // On a rigid head a beater of unit mass meeting a spring K x^p at unit speed stays in contact
    // 2 In x / v, x its deepest compression, where In is the integral of (1 - u^(p+1))^-1/2 from 0
    // to 1; K is chosen so that this is `seconds`.
    const double n = p + 1.0;
    const double in = std::sqrt(std::numbers::pi) * std::tgamma(1.0 + 1.0 / n) / std::tgamma(0.5 + 1.0 / n);
    const double deepest = seconds / (2.0 * in);
    const double K = 0.5 * n / std::pow(deepest, n);

    // The head under the beater: each mode a mass-spring pushed by the contact in proportion to its
    // shape at the point, the head's displacement there their sum weighted the same way.
    const int modes = static_cast<int>(std::min<std::size_t>({modeHz.size(), shapes.size(), MAX_MODES}));
    double w2[MAX_MODES], phi[MAX_MODES], q[MAX_MODES] = {}, u[MAX_MODES] = {};
    for (int i = 0; i < modes; ++i)
    {
        const double w = 2.0 * std::numbers::pi * modeHz[static_cast<std::size_t>(i)];
        w2[i] = std::isfinite(w) ? w * w : 0.0;
        phi[i] = std::isfinite(shapes[static_cast<std::size_t>(i)]) ? shapes[static_cast<std::size_t>(i)] : 0.0;
    }
    const double mu = std::isfinite(m.massRatio) ? std::max(0.0, m.massRatio) : 0.0;

    // Semi-implicit Euler, a quarter of a 48 kHz sample a step, until the beater leaves the head.
    double x = 0.0, v = speed, impulse = 0.0;
    int steps = 0;
    while (steps < SIM_STEPS)
    {
        double w = 0.0;
        for (int i = 0; i < modes; ++i) w += phi[i] * q[i];
        const double squeeze = x - w;
        const double f = squeeze > 0.0 ? K * std::pow(squeeze, p) : 0.0;
        if (steps > 0 && !(squeeze > 0.0)) break;
        pulse[static_cast<std::size_t>(steps)] = f;
        impulse += f;
        ++steps;
        v -= f * dt;
        x += v * dt;
        for (int i = 0; i < modes; ++i)
        {
            u[i] += (mu * phi[i] * f - w2[i] * q[i]) * dt;
            q[i] += u[i] * dt;
        }
    }
    return impulse > 0.0 ? steps : 0;
}


double BeaterContact::brightnessOf(int steps) const
{
    // The pulse's spectrum at BRIGHT_HZ against its impulse.
    const double dt = 1.0 / (4.0 * REF_RATE);
    const double w = 2.0 * std::numbers::pi * BRIGHT_HZ * dt;
    double re = 0.0, im = 0.0, sum = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const double f = pulse[static_cast<std::size_t>(i)];
        re += f * std::cos(w * i);
        im -= f * std::sin(w * i);
        sum += f;
    }
    return sum > 0.0 ? std::sqrt(re * re + im * im) / sum : 0.0;
}

double BeaterContact::brightness(const Meeting& m, std::span<const double> modeHz, std::span<const double> shapes)
{
    return brightnessOf(simulate(m, modeHz, shapes));
}

double BeaterContact::strike(const Meeting& m, std::span<const double> modeHz, std::span<const double> shapes)
{
    const double dt = 1.0 / (4.0 * REF_RATE);
    const int steps = simulate(m, modeHz, shapes);
    if (steps == 0) return 0.0;

    // The force sampled at the midpoints of this rate's samples, so that the spectrum does not
    // depend on the rate, and normalised so that the stroke carries its impulse.
    const double lengthSeconds = steps * dt;
    const int count = std::clamp(static_cast<int>(std::ceil(lengthSeconds * sr)), 1, LONGEST);
    double norm = 0.0;
    for (int k = 0; k < count; ++k)
    {
        const double at = (k + 0.5) / (sr * dt) - 0.5; // in steps, each step's force at its middle
        const int i = static_cast<int>(std::floor(at));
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
    return brightnessOf(steps);
}

} // namespace korvend
