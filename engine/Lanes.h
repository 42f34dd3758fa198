#pragma once
// Lanes of doubles for the banks of resonators: four modes side by side in one vector (two SSE2
// halves on the baseline build, one AVX2 register on the wide one), and a left-right pair for the
// output stage. The parts' render kernels, which use them, are all inlined into the render loop
// of each build (Render.cpp), so no vector crosses a function boundary.

#include "Portability.h"
#include "Segment.h"

#include <cstddef>
#include <cstring>
#include <utility>

// The lane helpers are always inlined: a four-lane vector never crosses a function boundary, so
// the ABI a vector argument or return would take without AVX never comes into play.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace korvend
{

// Four doubles; on the baseline build the compiler runs each as two SSE2 halves.
typedef KORVEND_VECTOR(double, 32) V4;
typedef KORVEND_VECTOR(long long, 32) V4i;
// A stereo pair, left and right.
typedef KORVEND_VECTOR(double, 16) V2;
typedef KORVEND_VECTOR(long long, 16) V2i;

KORVEND_INLINE V4 load4(const double* p)
{
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

KORVEND_INLINE void store4(double* p, V4 v)
{
    std::memcpy(p, &v, sizeof v);
}

KORVEND_INLINE V4 abs4(V4 v)
{
    const V4i mask = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    return (V4)((V4i)v & mask);
}

KORVEND_INLINE V2 abs2(V2 v)
{
    const V2i mask = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    return (V2)((V2i)v & mask);
}

// The four lanes summed in a fixed order, the same on every build.
KORVEND_INLINE double sum4(V4 v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// One step of a two-pole resonator (or four side by side): y[n] = a1 y[n-1] - a2 y[n-2] + x[n],
// the held samples shifted along. A damped resonator first loses the factor dm from both held
// samples, the way a hand on the head drains the stored swing. The input is added only when
// `driven`, so a resonator left alone rings on exactly as it would without the term.
template <bool Damped, class T, class In, class D = double>
KORVEND_INLINE T twoPoleStep(T& y1, T& y2, T a1, T a2, D dm, bool driven, In x)
{
    T p1 = y1;
    T p2 = y2;
    if constexpr (Damped)
    {
        p1 = p1 * dm;
        p2 = p2 * dm;
    }
    T y = a1 * p1 - a2 * p2;
    if (driven) y = y + x;
    y2 = p1;
    y1 = y;
    return y;
}

// How a bank runs its groups of four lanes over a segment: in passes of at most `most` groups, each
// pass with its groups' state in registers across the segment's samples, the passes as even as
// possible (the larger first). A pass adds its groups onto the sums of the passes before it, so the
// split changes no sum's order: it is derived from the counts, never written out.
struct Pass
{
    int first, groups;
};
constexpr int passCount(int groups, int most)
{
    return (groups + most - 1) / most;
}
constexpr Pass passOf(int groups, int most, int p)
{
    const int passes = passCount(groups, most);
    const int base = groups / passes, larger = groups % passes;
    return {p * base + (p < larger ? p : larger), base + (p < larger ? 1 : 0)};
}
static_assert(passOf(14, 4, 0).groups == 4 && passOf(14, 4, 2).first == 8 && passOf(14, 4, 3).groups == 3);

// Groups of four lanes a pass holds in registers on each build: the baseline build's sixteen
// 128-bit registers hold one group at a time; AVX2's sixteen 256-bit ones hold `wide`.
template <Build B> constexpr int groupsPerPass(int wide)
{
    return B == Build::AVX2 ? wide : 1;
}

} // namespace korvend

#pragma GCC diagnostic pop
