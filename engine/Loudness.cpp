#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvend
{

namespace
{
// Four steps of 100 ms make a 400 ms block.
constexpr auto stepsPerBlock =
    static_cast<std::size_t>(LoudnessMeter::BLOCK_SECONDS / LoudnessMeter::STEP_SECONDS + 0.5);

// The analogue prototypes of the two K-weighting stages: the corner, the quality and, for the
// shelf, its gain at high frequencies. At 48 kHz they give the recommendation's published
// coefficients to about 1e-14.
constexpr double SHELF_HZ = 1681.974450955533;
constexpr double SHELF_DB = 3.999843853973347;
constexpr double SHELF_Q = 0.7071752369554196;
// The shelf's gain at its corner, as a power of its high-frequency gain.
constexpr double SHELF_MID_EXPONENT = 0.4996667741545416;
constexpr double HIGH_PASS_HZ = 38.13547087602444;
constexpr double HIGH_PASS_Q = 0.5003270373238773;
} // namespace

KWeighting KWeighting::forRate(double sampleRate)
{
    KWeighting k{};
    {
        const double K = std::tan(std::numbers::pi * SHELF_HZ / sampleRate);
        const double high = std::pow(10.0, SHELF_DB / 20.0);
        const double mid = std::pow(high, SHELF_MID_EXPONENT);
        const double a0 = 1.0 + K / SHELF_Q + K * K;
        k.shelf = {(high + mid * K / SHELF_Q + K * K) / a0, 2.0 * (K * K - high) / a0,
                   (high - mid * K / SHELF_Q + K * K) / a0, 2.0 * (K * K - 1.0) / a0,
                   (1.0 - K / SHELF_Q + K * K) / a0};
    }
    {
        // The high-pass keeps its numerator unscaled, as published: its passband gain differs from
        // 1 by well under 0.01 dB, part of what the -0.691 dB offset accounts for.
        const double K = std::tan(std::numbers::pi * HIGH_PASS_HZ / sampleRate);
        const double a0 = 1.0 + K / HIGH_PASS_Q + K * K;
        k.highPass = {1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / HIGH_PASS_Q + K * K) / a0};
    }
    return k;
}

LoudnessMeter::LoudnessMeter(double sampleRate)
    : stepLength(std::max(1, static_cast<int>(std::lround(STEP_SECONDS * sampleRate))))
{
    const KWeighting k = KWeighting::forRate(sampleRate);
    for (Channel& c : channels)
    {
        c.shelf.c = k.shelf;
        c.highPass.c = k.highPass;
    }
}

void LoudnessMeter::add(const float* left, const float* right, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const double l = channels[0].highPass.step(channels[0].shelf.step(left[i]));
        const double r = channels[1].highPass.step(channels[1].shelf.step(right[i]));
        current += l * l + r * r;
        if (++filled == stepLength)
        {
            steps.push_back(current);
            current = 0.0;
            filled = 0;
        }
    }
}

double LoudnessMeter::lufsOf(double meanSquare)
{
    return meanSquare > 0.0 ? OFFSET_DB + 10.0 * std::log10(meanSquare)
                            : -std::numeric_limits<double>::infinity();
}

std::vector<double> LoudnessMeter::blocks() const
{
    std::vector<double> out;
    if (steps.size() < stepsPerBlock) return out;
    const double samples = static_cast<double>(stepsPerBlock) * stepLength;
    out.reserve(steps.size() - stepsPerBlock + 1);
    for (std::size_t j = 0; j + stepsPerBlock <= steps.size(); ++j)
    {
        double sum = 0.0;
        for (std::size_t s = j; s < j + stepsPerBlock; ++s) sum += steps[s];
        out.push_back(sum / samples);
    }
    return out;
}

double LoudnessMeter::latestBlock(double gain) const
{
    if (steps.size() < stepsPerBlock) return -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (std::size_t s = steps.size() - stepsPerBlock; s < steps.size(); ++s) sum += steps[s];
    return lufsOf(gain * gain * sum / (static_cast<double>(stepsPerBlock) * stepLength));
}

double LoudnessMeter::integrated(double gain) const
{
    const double power = gain * gain;
    std::vector<double> z = blocks();
    for (double& block : z) block *= power;
    // The mean square of the blocks louder than `gate` (LUFS), or 0 when there are none.
    const auto above = [&z](double gate)
    {
        double sum = 0.0;
        int count = 0;
        for (double block : z)
            if (lufsOf(block) > gate)
            {
                sum += block;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double ungated = above(ABSOLUTE_GATE_LUFS);
    if (ungated <= 0.0) return -std::numeric_limits<double>::infinity();
    return lufsOf(above(std::max(ABSOLUTE_GATE_LUFS, lufsOf(ungated) + RELATIVE_GATE_LU)));
}

} // namespace korvend
