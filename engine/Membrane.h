#pragma once
// The circular membrane: the modes the head rings in and the radial shape of each.

#include <array>
#include <vector>

namespace korvend
{

// One mode of an ideal circular membrane clamped at its rim: Bessel order m (nodal diameters),
// ring number n (nodal circles, counting the rim), and j, the n-th zero of J_m, which sets the
// mode's frequency relative to the fundamental (j / 2.4048). All stored as doubles.
struct MembraneMode
{
    double m;
    double n;
    double j;
};

// The 24 lowest modes in ascending order of j (zeros of J_m to four decimals, from the standard
// tables of Bessel function zeros). Row i is mode i of the engine.
inline constexpr std::array<MembraneMode, 24> MEMBRANE = {{
    {0, 1, 2.4048},  {1, 1, 3.8317},  {2, 1, 5.1356},  {0, 2, 5.5201},  {3, 1, 6.3802},  {1, 2, 7.0156},
    {4, 1, 7.5883},  {2, 2, 8.4172},  {0, 3, 8.6537},  {5, 1, 8.7715},  {3, 2, 9.7610},  {6, 1, 9.9361},
    {1, 3, 10.1735}, {4, 2, 11.0647}, {7, 1, 11.0864}, {2, 3, 11.6198}, {0, 4, 11.7915}, {8, 1, 12.2251},
    {5, 2, 12.3386}, {3, 3, 13.0152}, {1, 4, 13.3237}, {9, 1, 13.3543}, {6, 2, 13.5893}, {4, 3, 14.3725},
}};

// Bessel function of the first kind J_m(x) by its power series: at most 40 terms, stopping at
// the first term below 1e-14 in magnitude. Plenty for the arguments here (x < 15).
double besselJ(int m, double x);

// Peak magnitude of each mode's radial shape |J_m(j r)| over r in [0, 1], sampled at 201 points.
// Built once on first use (thread-safe) and read-only afterwards; shared by every engine.
const std::vector<double>& modeShapePeaks();

} // namespace korvend
