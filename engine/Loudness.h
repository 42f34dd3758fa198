#pragma once
// Loudness as a listener hears it, after ITU-R BS.1770: each channel K-weighted (a shelf that
// lifts what the head's diffraction lifts above about 1.5 kHz, and a high-pass near 38 Hz, since
// the ear hears little of a drum's lowest boom), mean squares over 400 ms blocks that step by
// 100 ms, and the integrated loudness of the blocks that pass an absolute gate at -70 LUFS and a
// relative gate 10 LU below the level of those.

#include <vector>

namespace korvend
{

// One second-order section, y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (a0 = 1).
struct Biquad
{
    double b0, b1, b2, a1, a2;
};

// The two stages of the K-weighting for a sample rate, from the analogue prototypes through the
// bilinear transform prewarped at each stage's corner, so the curve is the same at every rate
// (at 48 kHz the coefficients are those the recommendation publishes).
struct KWeighting
{
    Biquad shelf;    // stage 1: +4 dB above about 1.7 kHz
    Biquad highPass; // stage 2: the revised low-frequency B curve, 38 Hz

    static KWeighting forRate(double sampleRate);
};

class LoudnessMeter
{
  public:
    // The gates and the offset that makes a 1 kHz sine of 0 dBFS in both channels read 0 LUFS.
    static constexpr double ABSOLUTE_GATE_LUFS = -70.0;
    static constexpr double RELATIVE_GATE_LU = -10.0;
    static constexpr double OFFSET_DB = -0.691;
    static constexpr double BLOCK_SECONDS = 0.4, STEP_SECONDS = 0.1;

    explicit LoudnessMeter(double sampleRate);

    // Adds n samples of a stereo signal (both channels weigh 1).
    void add(const float* left, const float* right, int n);

    // The integrated loudness (LUFS) of everything added so far, as it would read played `gain`
    // times louder (an amplitude ratio); -infinity when no block passes the absolute gate
    // (silence, or less than one block). The gain is no mere offset: the absolute gate is fixed,
    // so a quiet ring that falls below it at one level is counted at a higher one.
    double integrated(double gain = 1.0) const;

    // The loudness (LUFS) of the latest complete block played `gain` times louder; -infinity
    // before the first block is complete.
    double latestBlock(double gain = 1.0) const;

    // A mean square (summed over the channels) as loudness, in LUFS.
    static double lufsOf(double meanSquare);

  private:
    struct Stage
    {
        Biquad c;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double step(double x)
        {
            const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    struct Channel
    {
        Stage shelf, highPass;
    };

    // Mean squares of the complete blocks so far.
    std::vector<double> blocks() const;

    Channel channels[2];
    int stepLength;            // samples in one 100 ms step
    int filled = 0;            // samples in the current step so far
    double current = 0.0;      // sum of squares of the current step
    std::vector<double> steps; // sum of squares of each complete step, both channels
};

} // namespace korvend
