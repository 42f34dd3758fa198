#pragma once
// The beater's force on the head, added into a ring of samples that the render loop reads one
// sample at a time. A stroke's contact is worked out when it lands: the beater, a mass, meets the
// head through its felt or tip, a spring that stiffens as it is compressed (force as the
// compression to a power above 1), while the head gives under it as its modes swing at the point.
// A faster stroke compresses the felt further, where it is stiffer: the contact is shorter and
// its spectrum reaches higher. The short spike of a hard beater is a raised half sine (press).

#include <array>
#include <complex>
#include <cstddef>
#include <span>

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

    // The contact is followed in steps of its own: STEPS_PER_CONTACT over its length on a rigid
    // head, a quarter of a 48 kHz sample at the finest, four 48 kHz samples at the coarsest (a
    // soft, long contact: 2 kHz, where its brightness is read, is still a sixth of a turn a step),
    // whatever the host's rate; and at most SIM_STEPS of them. The head's modes that turn more than
    // MODE_TURN radians a step are left out of the contact (semi-implicit Euler rings the others
    // within 5 % of their pitch).
    static constexpr double STEPS_PER_CONTACT = 160.0;
    static constexpr double FINEST_STEP = 1.0 / (4.0 * 48000.0); // s
    static constexpr double COARSEST_STEP = 4.0 / 48000.0;       // s
    static constexpr double MODE_TURN = 1.0;                     // radians a step
    static constexpr int SIM_STEPS = 2048;

    // One stroke's meeting of beater and head.
    struct Meeting
    {
        double force = 0.0;      // the stroke's impulse, as a share of IMPULSE
        double speed = 1.0;      // the beater's speed against the speed at which it was voiced
        double seconds = 0.0;    // the contact's length on a rigid head at that speed, s
        double stiffening = 2.0; // the felt's force grows as its compression to this power (>= 1)
        double massRatio = 0.0;  // the beater's mass over each mode's mass (0: a rigid head)
    };

    void prepare(double sampleRate) { sr = sampleRate; }
    void clear();

    // A stroke: its contact starts with the next sample read. The head is the modes at `modeHz`
    // with their shapes at the point struck, `shapes` (1 at a shape's peak), at rest: it carries
    // the stroke's impulse, spread over the contact as the beater and the head push each other.
    // Returns the contact's brightness: its spectrum at BRIGHT_HZ against its impulse.
    double strike(const Meeting& meeting, std::span<const double> modeHz, std::span<const double> shapes);
    // The brightness such a contact would have, writing no force.
    double brightness(const Meeting& meeting, std::span<const double> modeHz, std::span<const double> shapes);
    static constexpr double BRIGHT_HZ = 2000.0; // where a contact's brightness is read

    // The spectrum of the meeting's contact with something that does not give (the hoop: only the
    // beater's tip or felt yields), at each of `hz`, per unit impulse, its phase from the
    // contact's start: how strongly, and when, it drives a resonance there. Writes no force;
    // `spectrum` gets one value per frequency (as many as both hold).
    void rigidSpectrum(const Meeting& meeting, std::span<const double> hz, std::span<std::complex<double>> spectrum);
    // The same of the contact last worked out (by strike, brightness or rigidSpectrum), at up to
    // MOST_FREQUENCIES frequencies (any further ones get 0).
    static constexpr std::size_t MOST_FREQUENCIES = 32;
    void lastSpectrum(std::span<const double> hz, std::span<std::complex<double>> spectrum) const;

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
    // One contact worked out into pulse[]: the steps it took (0 if it carried no impulse), the
    // length of a step in seconds, and the contact's brightness.
    struct Simulated
    {
        int steps = 0;
        double step = 0.0;
        double brightness = 0.0;
    };
    Simulated simulate(const Meeting& meeting, std::span<const double> modeHz,
                       std::span<const double> shapes);

    double sr = 48000.0;
    Simulated last; // the contact last worked out into pulse[]
    std::array<double, RING> ring{}; // force ahead of the sample last read
    int read = 0;
    std::array<double, LONGEST> shape{};   // one contact's shape, each sine and power taken once
    std::array<double, SIM_STEPS> pulse{}; // the force of the contact worked out, step by step
};

} // namespace korvend
