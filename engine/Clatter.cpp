#include "Clatter.h"

#include "Rate.h"

#include <algorithm>

namespace korvend
{

namespace
{
// The resonances of hoop and tacks, Hz, each detuned by up to 10 % either way and its ring time
// varied by up to 30 %.
constexpr std::array<double, Clatter::RESONATORS> NOMINAL_HZ = {1800, 2300, 2900, 3500,
                                                                4200, 5100, 6000, 7200};
constexpr double DETUNE_LOW = 0.9, DETUNE_RANGE = 0.2;
constexpr double RING_LOW = 0.7, RING_RANGE = 0.6;

static_assert(Clatter::RESONATORS == 8, "the clatter renders as two groups of four");
} // namespace

void Clatter::clear()
{
    resonators.clear();
    knocks.fill(0.0);
}

void Clatter::tune(Xorshift32& random, double ringSeconds)
{
    for (int k = 0; k < RESONATORS; ++k)
    {
        const double u1 = random.uniform();
        const double u2 = random.uniform();
        const double f = std::min(NOMINAL_HZ[k] * (DETUNE_LOW + DETUNE_RANGE * u1), TOP_OF_BAND * sr);
        const double T = ringSeconds * (RING_LOW + RING_RANGE * u2);
        resonators.set(k, TwoPole::ringing(f, T, sr));
    }
}

} // namespace korvend
