#include "Shell.h"

#include "Rate.h"

#include <algorithm>

namespace korvend
{

namespace
{
// The body's resonances are given for a 36-inch drum; they scale with the inverse square root of
// the size. The upper ones ring shorter and are driven less.
constexpr double SIZE_OF_TABLE = 36.0;
constexpr double RING_FALL = 0.3;  // resonance k rings shellT / (1 + 0.3 k)
constexpr double DRIVE_FALL = 0.5; // and is kicked with 1 / (1 + 0.5 k)

static_assert(Shell::RESONANCES == 4, "the shell renders as one group of four");
} // namespace

void Shell::newDrum(const Body& body, double size)
{
    if (!std::isfinite(pendingKick)) pendingKick = 0.0;
    resonators.clear();
    const double scale = std::sqrt(SIZE_OF_TABLE / size);
    for (int k = 0; k < RESONANCES; ++k)
    {
        const double f = std::min(body.shell[k] * scale, TOP_OF_BAND * sr);
        const double T = body.shellT / (1.0 + RING_FALL * k);
        TwoPole c = TwoPole::ringing(f, T, sr);
        c.b = c.b / (1.0 + DRIVE_FALL * k);
        drive[k] = 1.0 / (1.0 + DRIVE_FALL * k);
        resonators.set(k, c);
        tunedHz[k] = f;
    }
}

void Shell::strike(double level, std::span<const std::complex<double>> blow)
{
    if (!std::isfinite(level)) return;
    const int n = std::min<int>(RESONANCES, static_cast<int>(blow.size()));
    for (int k = 0; k < n; ++k)
        resonators.ringAsStruck(k, blow[static_cast<std::size_t>(k)] * (level * drive[k]));
}

} // namespace korvend
