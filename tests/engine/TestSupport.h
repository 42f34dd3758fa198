#pragma once
// Helpers shared by the engine tests.

#include "Engine.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace korvend::test
{

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();

// The largest magnitude the output stage can write. The limiter scales a peak to 0.89 / env, and
// its envelope, releasing, may sit one release step (exp(-1 / (0.08 sr))) below the peak it holds:
// so |L| <= 0.89 / release before the soft clip, a hair (0.03 % at 48 kHz) above 0.89. Half a float
// step on top for the written single-precision sample.
inline double outputBound(double sr)
{
    const double beforeClip = 0.89 / std::exp(-1.0 / (0.08 * sr));
    return beforeClip / (1.0 + 0.12 * beforeClip) + 1e-7;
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

inline double sumOf(const std::array<double, Engine::NPULSE>& ring)
{
    double s = 0.0;
    for (double v : ring) s += v;
    return s;
}

inline int nonZero(const std::array<double, Engine::NPULSE>& ring)
{
    int c = 0;
    for (double v : ring) c += v != 0.0;
    return c;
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
