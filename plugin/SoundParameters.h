#pragma once
// The value of each of an instrument's N sound parameters as the processor last set it on a drum
// (by index, in the engine's order), or none: a parameter nobody set is at the engine's default.
// A drum built off the audio thread is given the values of the drum it replaces from this; the
// audio thread keeps one for the drum that plays, so that the new one takes over what changed
// since it was built. Plain values: copying one allocates nothing.

#include <array>
#include <cmath>
#include <cstddef>

namespace hv
{

template <int N> class SoundParameters
{
  public:
    static constexpr int COUNT = N;

    // A value that is not finite is not kept: the engine ignores it, so it changes nothing.
    void set(int index, double value)
    {
        if (index < 0 || index >= N || !std::isfinite(value)) return;
        values[static_cast<std::size_t>(index)] = value;
        held[static_cast<std::size_t>(index)] = true;
    }
    bool isSet(int index) const { return held[static_cast<std::size_t>(index)]; }
    double value(int index) const { return values[static_cast<std::size_t>(index)]; }

    // Every parameter back to the engine's default, but `kept` (-1 for none).
    void resetAllBut(int kept)
    {
        for (int i = 0; i < N; ++i)
            if (i != kept) held[static_cast<std::size_t>(i)] = false;
    }

    // Whether parameter `index` holds the same in both: both unset, or both set to one value.
    bool same(const SoundParameters& other, int index) const
    {
        const auto i = static_cast<std::size_t>(index);
        return held[i] == other.held[i] && (!held[i] || values[i] == other.values[i]);
    }

  private:
    std::array<double, static_cast<std::size_t>(N)> values{};
    std::array<bool, static_cast<std::size_t>(N)> held{};
};

} // namespace hv
