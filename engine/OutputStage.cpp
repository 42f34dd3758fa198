/*
 * Derives the output stage's coefficients from the sample rate and runs blocks through it. A Run
 * copies the state into locals, steps each stereo pair, and finish() stores it back; without that
 * call the next block would resume from old state.
 */
#include "OutputStage.h"

#include "Rate.h"

namespace korvend
{

namespace
{
constexpr double DC_POLE_48K = 0.9995; // the DC blocker's pole at 48 kHz: about 4 Hz, below the boom
} // namespace

void OutputStage::prepare(double sr)
{
    dcPole = perSample(DC_POLE_48K, sr);
    limiterRelease = std::exp(-1.0 / (RELEASE_SECONDS * sr));
    // The lift's older sample lies 1/48000 s back, between two taps at other rates.
    const double back = std::min(std::max(sr / REF_RATE, 0.01), LIFT_TAPS - 1.0);
    // At 44.1 kHz back is 0.91875, giving tap 0 and that fraction, between the current and
    // previous samples; at 48 kHz, tap 1 and fraction 0.
    liftTap = static_cast<int>(std::floor(back));
    liftFrac = back - liftTap;
}

// Coefficients and lift gain stay, so prepare() need not run again.
void OutputStage::clear()
{
    limiterEnvelope = 0.0;
    liftHistory.fill(0.0);
    dcIn.fill(0.0);
    dcOut.fill(0.0);
}

OutputStage::Run::Run(OutputStage& s)
    : stage(s), air(s.liftGain), pole(s.dcPole), release(s.limiterRelease), frac(s.liftFrac), tap(s.liftTap),
      env(s.limiterEnvelope), dcx(V2{s.dcIn[0], s.dcIn[1]}), dc(V2{s.dcOut[0], s.dcOut[1]})
{
    for (std::size_t k = 0; k < LIFT_TAPS; ++k) hist[k] = V2{s.liftHistory[2 * k], s.liftHistory[2 * k + 1]};
}

void OutputStage::Run::finish()
{
    stage.limiterEnvelope = env;
    for (std::size_t k = 0; k < LIFT_TAPS; ++k)
    {
        stage.liftHistory[2 * k] = hist[k][0];
        stage.liftHistory[2 * k + 1] = hist[k][1];
    }
    stage.dcIn = {dcx[0], dcx[1]};
    stage.dcOut = {dc[0], dc[1]};
}

void OutputStage::process(const double* mix, float* outL, float* outR, int n)
{
    Run run(*this);
    for (int i = 0; i < n; ++i) run.step(mix[2 * i], mix[2 * i + 1], outL, outR, i);
    run.finish();
}

} // namespace korvend
