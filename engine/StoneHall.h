#pragma once
// The stone hall the drum plays in: a synthetic impulse response for the room's convolution, the
// same for the plug-in and for the page (its WebAssembly build of this file).
//
// What it models:
//   - a diffuse tail of dense noise that decays exponentially, each octave band at its own rate:
//     stone absorbs a little more of the highs at every reflection, and the air takes the highs
//     on every metre, so the tail darkens as it dies;
//   - a few early reflections from floor, walls and vault in the first 10 to 80 ms, discrete,
//     a little different at each ear;
//   - a tail that follows its exponential down to -80 dB and is then faded out over the next
//     10 dB, so it ends below -90 dB and no longer than that allows.
// The room's length is the ring time (60 dB) of the mid band, 707 Hz; the lowest bands ring
// about as long, the highest far shorter, and the response lasts about 1.5 times the room's
// length (the convolution's cost follows it). Every constant is a time, a frequency or a level,
// so a drum hears the same hall at every sample rate. Deterministic: fixed seeds, and only
// arithmetic that rounds the same in every build (no maths library but the square root).

#include <array>
#include <vector>

namespace korvend
{

class StoneHall
{
  public:
    static constexpr double MIN_SECONDS = 0.4, MAX_SECONDS = 5.0, DEFAULT_SECONDS = 2.6;
    // Rates at which a hall is made; at any other the hall is empty.
    static constexpr double MIN_RATE = 1000.0, MAX_RATE = 768000.0;

    // The diffuse tail's octave bands, by their centres (Hz); edges at the centres times 2^(-1/2)
    // and 2^(1/2). The lowest band takes everything below its upper edge, the highest everything
    // above its lower edge.
    static constexpr int BANDS = 9;
    static constexpr std::array<double, BANDS> BAND_HZ{62.5, 125.0, 250.0, 500.0, 1000.0,
                                                       2000.0, 4000.0, 8000.0, 16000.0};

    // The hall for a room of `seconds` (clamped to 0.4..5 s; not a number: 2.6 s) at `sampleRate`.
    StoneHall(double seconds, double sampleRate);

    // Samples a channel.
    int length() const { return static_cast<int>(left.size()); }
    const float* leftSamples() const { return left.data(); }
    const float* rightSamples() const { return right.data(); }

    // Samples a channel of the hall for `seconds` at `sampleRate`, without making it.
    static int lengthFor(double seconds, double sampleRate);

    // The 60 dB ring time (s) the diffuse tail is given in `band`, for a room of `seconds`.
    static double ringTime(double seconds, int band);

    static double clampSeconds(double seconds);

  private:
    std::vector<float> left, right;
};

} // namespace korvend
