#pragma once
// The last stage of the output: a look-ahead peak limiter with a ceiling of -1 dBFS.
//
// Every input sample asks for the gain that would bring it to the ceiling on its own. The gain
// applied is a moving average, over the look-ahead window, of the running minimum of those
// requests: when a peak enters the delay the gain starts to fall and reaches exactly the peak's
// own need when the peak leaves the delay, a straight line with no step, so the drum's attack is
// turned down rather than clipped. After the peak the gain recovers with a 100 ms one-pole.

#include <algorithm>
#include <cmath>
#include <vector>

namespace hv
{

class PeakLimiter
{
  public:
    // 1.5 ms: long enough to catch the contact transient of a stick, short enough not to smear.
    static int lookaheadFor(double sampleRate)
    {
        return std::max(1, static_cast<int>(std::lround(0.0015 * sampleRate)));
    }

    void prepare(double sampleRate)
    {
        lookahead = lookaheadFor(sampleRate);
        size = lookahead + 1;
        ceiling = 0.8912509f; // -1 dBFS
        releaseCoef = 1.0f - std::exp(-1.0f / (static_cast<float>(sampleRate) * 0.1f));
        delayL.assign(static_cast<std::size_t>(size), 0.0f);
        delayR.assign(static_cast<std::size_t>(size), 0.0f);
        gains.assign(static_cast<std::size_t>(size), 1.0f);
        mins.assign(static_cast<std::size_t>(size), 1.0f);
        writePos = 0;
        below = 0;
        gain = 1.0f;
    }

    // In place over n samples; `right` is null for a mono bus. Does nothing until prepared.
    void process(float* left, float* right, int n)
    {
        if (size == 0) return;

        double sum = 0.0; // recomputed per block so rounding cannot creep across blocks
        for (int k = 0; k < size; ++k) sum += mins[static_cast<std::size_t>(k)];

        for (int i = 0; i < n; ++i)
        {
            float l = left[i];
            float r = right != nullptr ? right[i] : l;
            // A pair that is not finite would poison the envelope for the whole window: it leaves
            // as silence instead.
            if (!std::isfinite(l) || !std::isfinite(r)) l = r = 0.0f;

            const float a = std::max(std::abs(l), std::abs(r));
            const float g = a > ceiling ? ceiling / a : 1.0f;

            const auto w = static_cast<std::size_t>(writePos);
            if (gains[w] < 1.0f) --below;
            if (g < 1.0f) ++below;
            gains[w] = g;
            delayL[w] = l;
            delayR[w] = r;

            float m = 1.0f;
            if (below >= 1)
            {
                const float smallest = *std::min_element(gains.begin(), gains.end());
                if (smallest < 1.0f) m = smallest;
            }

            sum += static_cast<double>(m - mins[w]);
            mins[w] = m;

            const float target = std::min(static_cast<float>(sum / size), 1.0f);
            if (target < gain)
                gain = target;
            else
                gain = gain + (target - gain) * releaseCoef;

            if (++writePos == size) writePos = 0;

            const auto rd = static_cast<std::size_t>(writePos);
            left[i] = std::clamp(gain * delayL[rd], -ceiling, ceiling);
            if (right != nullptr) right[i] = std::clamp(delayR[rd] * gain, -ceiling, ceiling);
        }
    }

    int lookahead = 0; // samples; also the latency reported to the host
    int size = 0;      // ring length, lookahead + 1
    int writePos = 0;  // ring index of the current sample
    int below = 0;     // how many entries of `gains` are below 1
    float ceiling = 1.0f;
    float releaseCoef = 0.0f;
    float gain = 1.0f; // gain applied now
    std::vector<float> delayL, delayR;
    std::vector<float> gains; // gain each sample in the window needs on its own
    std::vector<float> mins;  // running minimum of `gains` as it was at each sample
};

} // namespace hv
