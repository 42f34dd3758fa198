#include "Clatter.h"

#include "Rate.h"

#include <algorithm>
#include <cmath>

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
// The hoop's upper bending modes, Hz, detuned and varied as the others: they ring a third as long
// as the hardware's own time (a lashed hoop loses its top to the lashing) and a blow drives them
// at UPPER_DRIVE of the lower ones (a stick's blow meets them with less of its force).
constexpr std::array<double, Clatter::UPPER_MODES> UPPER_HZ = {8300, 9700, 11300, 13100};
constexpr double UPPER_RING = 0.35;
constexpr double UPPER_DRIVE = 0.6;

static_assert(Clatter::MODES % 4 == 0, "the clatter renders in whole groups of four");
static_assert(2 * Clatter::UPPER_MODES <= Clatter::RESONATORS, "each upper mode reuses two knocked ones' draws");
} // namespace

void Clatter::clear()
{
    resonators.clear();
    knocks.fill(0.0);
}

void Clatter::tune(Xorshift32& random, double ringSeconds)
{
    // Two numbers drawn per knocked resonance, as they always were. The upper modes reuse them
    // crosswise (one knocked resonance's ring-time draw for their detune, another's detune draw
    // for their ring time), so that the generator's later draws (the knocks, the noises) are what
    // they were.
    std::array<double, RESONATORS> detune{}, ring{};
    for (int k = 0; k < MODES; ++k)
    {
        const bool upper = k >= RESONATORS;
        if (!upper)
        {
            detune[k] = random.uniform();
            ring[k] = random.uniform();
        }
        const int j = k - RESONATORS;
        const double u1 = upper ? ring[j] : detune[k];
        const double u2 = upper ? detune[j + UPPER_MODES] : ring[k];
        const double nominal = upper ? UPPER_HZ[j] : NOMINAL_HZ[k];
        const double f = std::min(nominal * (DETUNE_LOW + DETUNE_RANGE * u1), TOP_OF_BAND * sr);
        const double T = ringSeconds * (upper ? UPPER_RING : 1.0) * (RING_LOW + RING_RANGE * u2);
        resonators.set(k, TwoPole::ringing(f, T, sr));
        tunedHz[k] = f;
    }
}

void Clatter::strike(double level, std::span<const std::complex<double>> drive)
{
    if (!std::isfinite(level)) return;
    const int n = std::min<int>(MODES, static_cast<int>(drive.size()));
    for (int k = 0; k < n; ++k)
        resonators.ringAsStruck(k, drive[static_cast<std::size_t>(k)] * (level * (k >= RESONATORS ? UPPER_DRIVE : 1.0)));
}

} // namespace korvend
