/*
 * Works out a band's centre angle and bandwidth term, directly or by carrying its edges over from
 * REF_RATE, and evaluates a finished filter's gain.
 */
#include "BandPass.h"

#include "Rate.h"

#include <complex>
#include <numbers>

namespace korvend
{

namespace
{
constexpr double PI = std::numbers::pi;
} // namespace

BandPassDesign BandPassDesign::plain(double hz, double q, double sr)
{
    const double w0 = 2.0 * PI * hz / sr;
    return {w0, std::sin(w0) / (2.0 * q)};
}

BandPassDesign BandPassDesign::voiced(double fc, double q, double sr)
{
    BandPassDesign bp = plain(fc, q, sr);
    // The negated test also catches a NaN centre.
    if (sr == REF_RATE || !(fc > 0.0) || fc >= 0.5 * REF_RATE) return bp;
    const double half = std::tan(PI * fc / REF_RATE);
    // In tangent terms the edges multiply to half squared and differ by half / q: for q = 1, 0.618
    // and 1.618 times half.
    const double spread = std::sqrt(1.0 / (q * q) + 4.0);
    const double fLo = REF_RATE / PI * std::atan(half * 0.5 * (spread - 1.0 / q));
    const double fHi = REF_RATE / PI * std::atan(half * 0.5 * (spread + 1.0 / q));
    // Stops short of half the rate, where tan runs away.
    if (fHi >= 0.49 * sr) return bp;
    const double lo = std::tan(PI * fLo / sr);
    const double hi = std::tan(PI * fHi / sr);
    const double centre = std::sqrt(lo * hi);
    bp.w0 = 2.0 * std::atan(centre);
    // centre / (hi - lo) is the new quality.
    bp.al = std::sin(bp.w0) * (hi - lo) / (2.0 * centre);
    return bp;
}

double BandPassFilter::gainAt(double w) const
{
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return std::abs((b0 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

} // namespace korvend
