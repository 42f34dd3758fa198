#include "HandNoise.h"

#include "Rate.h"

namespace korvend
{

void HandNoise::prepare(double sr)
{
    dt = 1.0 / sr;
    length = static_cast<int>(roundSamples(SECONDS * sr));
    for (int b = 0; b < BANDS; ++b)
    {
        const double fb = HAND_BANDS[b].fc;
        // A band too near half the rate keeps its quality at a centre held below the top.
        const double fc = std::min(fb, NOISE_TOP * sr);
        const BandPassDesign bp = fb > NOISE_TOP * sr ? BandPassDesign::plain(fc, HAND_BANDS[b].q, sr)
                                                      : BandPassDesign::voiced(fc, HAND_BANDS[b].q, sr);
        filters[b] = BandPassFilter(bp);
        // A band above the usable range is silenced rather than folded down; white noise keeps its
        // level in every band with the square root of the rate.
        gains[b] = fb > TOP_OF_BAND * sr ? 0.0 : HAND_BAND_GAINS[b] * std::sqrt(sr / REF_RATE);
    }
}

void HandNoise::clear()
{
    for (BandPassFilter& f : filters) f.rest();
    remaining = 0;
    elapsed.fill(1.0);
    for (auto* a : {&peak, &peakT, &rise, &decay, &tail}) a->fill(0.0);
}

void HandNoise::start(double amount)
{
    for (int b = 0; b < BANDS; ++b)
    {
        const HandLevel& lv = HAND_LEVELS[b];
        peak[b] = std::pow(10.0, lv.peakDb / 20.0) * amount * LEVEL;
        peakT[b] = lv.peakT;
        rise[b] = std::max(RISE_MIN_SECONDS, lv.rise);
        decay[b] = lv.decay;
        tail[b] = std::pow(10.0, lv.tailDb / 20.0);
        elapsed[b] = 0.0;
    }
    remaining = length;
}

} // namespace korvend
