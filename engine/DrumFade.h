#pragma once
// When the drum is changed while it rings, the old drum is not cut off: its next few milliseconds
// are rendered ahead, faded out with a raised cosine, and added under the new drum's first samples.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace korvend
{

class DrumFade
{
  public:
    static constexpr double SECONDS = 0.006;
    static constexpr int LONGEST = 2560; // samples: 6 ms up to 384 kHz and more

    void prepare(double sr)
    {
        length = std::min(LONGEST, std::max(1, static_cast<int>(std::lround(SECONDS * sr))));
    }

    // Renders the old drum on for the fade's length, through render(left, right, n) in pieces of at
    // most 256 samples, and keeps it faded out, to be added from the next sample on.
    template <typename Render> void capture(Render&& render)
    {
        constexpr int chunk = 256;
        float left[chunk];
        float right[chunk];
        for (int done = 0; done < length; done += chunk)
        {
            const int len = std::min(chunk, length - done);
            render(left, right, len);
            std::copy(left, left + len, scratchL.begin() + done);
            std::copy(right, right + len, scratchR.begin() + done);
        }
        // A raised cosine from the last level down to nothing.
        bool sounding = false;
        for (int i = 0; i < length; ++i)
        {
            const auto at = static_cast<std::size_t>(i);
            const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * (i + 1) / (length + 1));
            fadeL[at] = static_cast<float>(scratchL[at] * w);
            fadeR[at] = static_cast<float>(scratchR[at] * w);
            sounding = sounding || fadeL[at] != 0.0f || fadeR[at] != 0.0f;
        }
        pending = sounding ? length : 0;
        position = 0;
    }

    bool active() const { return position < pending; }

    // Adds what is left of the fade to outL[0..n-1] and outR[0..n-1] (a null pointer skips that
    // channel), each sum held within ±bound.
    void addTo(float* outL, float* outR, int n, float bound)
    {
        for (int i = 0; i < n && position < pending; ++i, ++position)
        {
            const auto at = static_cast<std::size_t>(position);
            if (outL != nullptr) outL[i] = std::clamp(outL[i] + fadeL[at], -bound, bound);
            if (outR != nullptr) outR[i] = std::clamp(outR[i] + fadeR[at], -bound, bound);
        }
    }

  private:
    int length = 1;
    std::array<float, LONGEST> fadeL{}, fadeR{}, scratchL{}, scratchR{};
    int pending = 0, position = 0;
};

} // namespace korvend
