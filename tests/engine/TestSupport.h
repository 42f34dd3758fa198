#pragma once
// Helpers shared by the engine tests.

#include "Engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace korvend::test
{

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();

// The largest magnitude the output stage can write: the limiter holds every pair at or below 0.89
// before the soft clip. Half a float step on top for the written single-precision sample.
inline double outputBound(double)
{
    return 0.89 / (1.0 + 0.12 * 0.89) + 1e-7;
}

// The level that reached the limiter for a written peak below the bound: the soft clip
// y = x / (1 + 0.12 |x|) undone. Below the limiter's ceiling (0.89) this is the limiter's envelope.
inline double limiterLevel(double writtenPeak)
{
    return writtenPeak / (1.0 - 0.12 * writtenPeak);
}

// Allocations made on this thread since the start, counted by the replaced operator new.
std::size_t allocationCount();

struct Stereo
{
    std::vector<float> left, right;
};

inline Stereo render(Engine& e, int n, int block = 128)
{
    Stereo out;
    out.left.resize(n);
    out.right.resize(n);
    for (int i = 0; i < n; i += block)
    {
        const int len = std::min(block, n - i);
        e.process(out.left.data() + i, out.right.data() + i, len);
    }
    return out;
}

// The largest magnitude in a rendered stereo stretch.
inline double peakOf(const Stereo& s)
{
    double peak = 0.0;
    for (const auto* ch : {&s.left, &s.right})
        for (float v : *ch) peak = std::max(peak, std::abs(static_cast<double>(v)));
    return peak;
}

// Whether two read-only lists hold the same values, element for element.
template <typename A, typename B> bool same(const A& a, const B& b)
{
    return std::ranges::equal(a, b);
}

inline Config drum(const char* body, const char* skin, const char* beater, double size = 36.0)
{
    Config c;
    c.body = body;
    c.skin = skin;
    c.beater = beater;
    c.size = size;
    return c;
}

} // namespace korvend::test
