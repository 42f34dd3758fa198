#pragma once
// The band-pass the noises are shaped with: a two-pole biquad in the bilinear form, unity gain at
// its centre, designed at any rate to keep the band it was voiced with at 48 kHz.

#include <cmath>

namespace korvend
{

// A band's centre angle w0 (rad per sample) and its bandwidth term al = sin(w0) / (2 Q).
struct BandPassDesign
{
    double w0, al;

    // The band as written: centre `hz` and quality `q` at `sr`.
    static BandPassDesign plain(double hz, double q, double sr);
    // A band voiced at 48 kHz with centre `hz` and quality `q`, at `sr`. The bilinear transform
    // squeezes a band toward half the rate, so at another rate the band is designed to have the
    // edges (in Hz) it has at 48 kHz, and with them the same share of a noise's power. An edge that
    // would lie at half the rate cannot be kept: such a band is left as written.
    static BandPassDesign voiced(double hz, double q, double sr);
};

// y = b0 x + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], with b2 = -b0 (the band-pass has no b1 term).
class BandPassFilter
{
  public:
    BandPassFilter() = default;
    explicit BandPassFilter(const BandPassDesign& d)
    {
        const double a0 = 1.0 + d.al;
        b0 = d.al / a0;
        b2 = -d.al / a0;
        a1 = -2.0 * std::cos(d.w0) / a0;
        a2 = (1.0 - d.al) / a0;
    }

    void rest() { x1 = x2 = y1 = y2 = 0.0; }

    // One sample in, one out.
    double step(double x)
    {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        shift(x, y);
        return y;
    }
    // One sample with no input: the filter rings out, and stops, exactly 0, once it is 400 dB
    // down (before its numbers become denormal).
    double ring()
    {
        double y = b2 * x2 - a1 * y1 - a2 * y2;
        if (std::abs(y) < 1e-20) y = 0.0;
        shift(0.0, y);
        return y;
    }

    // The gain at `w` rad per sample, from the coefficients.
    double gainAt(double w) const;

  private:
    void shift(double x, double y)
    {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }

    double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

} // namespace korvend
