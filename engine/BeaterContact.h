#pragma once
// The beater's force on the head. Each contact is a raised half sine over the time the beater
// touches the skin, more peaked for a harder contact, added into a ring of samples that the render
// loop reads one sample at a time.

#include <array>
#include <cstddef>

namespace korvend
{

class BeaterContact
{
  public:
    static constexpr int RING = 4096;    // samples of force ahead, a power of two
    static constexpr int LONGEST = 4000; // longest contact, samples (the softest fist up to 280 kHz)
    // Every contact carries the same impulse, IMPULSE x its force summed over its samples: a
    // longer contact only spreads it thinner.
    static constexpr double IMPULSE = 76.0;
    // How much more peaked a fully sharp contact is: the half sine raised to 1 + 2.5 sharpness.
    static constexpr double SHARPNESS_EXP = 2.5;
    static constexpr double SHORTEST_48K = 2.0; // no contact is shorter than two 48 kHz samples

    void prepare(double sampleRate) { sr = sampleRate; }
    void clear();

    // A contact of `seconds` starting with the next sample read, with `force` and `sharpness`
    // (0 a plain half sine .. 1 hard). It lasts a whole number of 48 kHz samples, at least two, as
    // the beaters were voiced; at other rates the same contact is sampled at the midpoints of the
    // rate's own samples, so its spectrum does not depend on the rate.
    void press(double force, double seconds, double sharpness);

    // The force on the head at the next sample.
    double next()
    {
        read = (read + 1) & (RING - 1);
        double& at = ring[static_cast<std::size_t>(read)];
        const double f = at;
        at = 0.0;
        return f;
    }

  private:
    double sr = 48000.0;
    std::array<double, RING> ring{}; // force ahead of the sample last read
    int read = 0;
    std::array<double, LONGEST> shape{}; // one contact's shape, each sine and power taken once
};

} // namespace korvend
