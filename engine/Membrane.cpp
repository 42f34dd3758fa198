/*
 * Sums the Bessel power series and scans it along the radius for each mode's peak, by which the
 * membrane bank divides its shapes.
 */
#include "Membrane.h"

#include <cmath>

namespace korvend
{

double besselJ(int m, double x)
{
    // The series' first term, (x/2)^m / m!: at x = 0 it is 1 for m = 0, otherwise 0.
    double t = std::pow(x / 2.0, m);
    for (int k = 1; k <= m; ++k) t /= k;
    double s = 0.0;
    for (int k = 1; k <= 40; ++k)
    {
        s += t;
        // For m = 0, x = 2 the terms run 1, -1, 0.25.
        t = t * (-x * x / 4.0) / (k * (m + k));
        if (std::abs(t) < 1e-14) break;
    }
    return s;
}

const std::vector<double>& modeShapePeaks()
{
    // A function-local static: built once, thread-safe in C++11 and later.
    static const std::vector<double> peak = []
    {
        std::vector<double> p(MEMBRANE.size(), 0.0);
        for (std::size_t i = 0; i < MEMBRANE.size(); ++i)
        {
            const int m = static_cast<int>(MEMBRANE[i].m);
            double best = 0.0;
            // For m = 0 the centre, q = 0, already gives the peak, 1.
            for (int q = 0; q <= 200; ++q)
            {
                const double v = std::abs(besselJ(m, MEMBRANE[i].j * q / 200.0));
                if (v > best) best = v;
            }
            p[i] = best;
        }
        return p;
    }();
    return peak;
}

} // namespace korvend
