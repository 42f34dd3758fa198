#pragma once
// The engine's random numbers: a 32-bit xorshift generator (shifts 13, 17, 5). Cheap, and the same
// sequence on every build, so a drum sounds the same natively and in the page.

#include <cstdint>

namespace korvend
{

class Xorshift32
{
  public:
    explicit Xorshift32(std::uint32_t seed) : state(seed) {}

    std::uint32_t next()
    {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // A double in [0, 1).
    double uniform() { return next() / 4294967296.0; }

  private:
    std::uint32_t state;
};

} // namespace korvend
