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

} // namespace korvend
