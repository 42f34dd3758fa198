#include "Calibration.h"

#include "Denormals.h"
#include "Engine.h"

#include <cmath>
#include <limits>
#include <memory>

namespace korvend
{

double calibrationGain(const Config& cfg, double sampleRate)
{
    ScopedFlushDenormals noDenormals;

    // The measurement hears the drum only: every sound parameter at the engine's default, with
    // the master turned well down so the output stage stays linear.
    auto engine = std::make_unique<Engine>(sampleRate);
    engine->configure(cfg);
    engine->setParam("master", 0.02);

    constexpr int block = 128;
    const long blocks = static_cast<long>(std::ceil(2.0 * sampleRate / block));
    const long every = static_cast<long>(std::floor(sampleRate * 0.5 / block + 0.5));
    const double noPos = std::numeric_limits<double>::quiet_NaN();

    float left[block];
    float right[block];
    double sum = 0.0;
    for (long b = 0; b < blocks; ++b)
    {
        if (every > 0 ? b % every == 0 : b == 0) engine->trigger("hit", 0.8, noPos);
        engine->process(left, right, block);
        for (float x : left)
        {
            const double v = x / 0.02;
            sum += v * v;
        }
    }
    const double count = static_cast<double>(blocks * block);
    const double rms = std::sqrt(sum / std::max(1.0, count));
    // Aim for -14 dB, but correct only part of the way (exponent 0.7): drums of different
    // character keep some of their difference.
    const double g = std::pow(0.19952623149688797 / (rms + 1e-9), 0.7);
    return std::max(std::min(g, 80.0), 0.02) * std::pow(10.0, -CALIBRATION_HEADROOM_DB / 20.0);
}

} // namespace korvend
