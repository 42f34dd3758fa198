#pragma once
// The air inside the shell: a Helmholtz-like cavity below the fundamental (the "boom"), pumped by
// the head's volume-changing modes and a little by the beater's force itself. Deeper shells sound
// lower and longer; it follows the head's tuning and is damped through it.

#include "Portability.h"
#include "Resonator.h"
#include "Segment.h"

namespace korvend
{

class AirCavity
{
  public:
    // The beater's own force pumps the air a little too, at this share.
    static constexpr double FORCE_PUMP = 0.05;

    void prepare(double sampleRate);
    void clear() { y1 = y2 = 0.0; }
    // Tunes the cavity to a head whose fundamental is `fundamentalHz`, in a shell `depth` (as a
    // fraction of the diameter) deep, under a skin ringing `skinT` and damped by `handDamp` (1 none).
    void tune(double fundamentalHz, double depth, double skinT, double handDamp);

    // Writes segment.boom[] from segment.airDrive[] and segment.force[], damped by
    // segment.damping[].
    template <Build B> void render(Segment& segment);

    // The cavity's swing at the last sample rendered.
    double swing() const { return y1; }
    // Its ring time (s, to -60 dB) from its pole radius; 0 for one that does not ring.
    double ringSeconds() const;
    Resonance resonance() const { return Resonance::of(coefs.a1, coefs.a2, sr); }

  private:
    friend struct AirCavityRender;

    double sr = 48000.0;
    double couple = 0.0; // from the volume-changing modes, per sample
    double radius = 0.0;
    TwoPole coefs;
    double y1 = 0.0, y2 = 0.0;
};

struct AirCavityRender
{
    static KORVEND_INLINE void render(AirCavity& air, Segment& s)
    {
        double p1 = air.y1, p2 = air.y2;
        const double a1 = air.coefs.a1, a2 = air.coefs.a2, b = air.coefs.b, c = air.couple;
        for (int k = 0; k < s.length; ++k)
        {
            // The damping scales the products rather than the held samples (a different rounding
            // from the membrane's, kept as the drum has always sounded).
            const double dm = s.damping[k];
            const double y =
                a1 * p1 * dm - a2 * p2 * dm + b * (c * s.airDrive[k] + AirCavity::FORCE_PUMP * s.force[k]);
            p2 = p1 * dm;
            p1 = y;
            s.boom[k] = y;
        }
        air.y1 = p1;
        air.y2 = p2;
    }
};

template <Build B> KORVEND_INLINE void AirCavity::render(Segment& segment)
{
    AirCavityRender::render(*this, segment);
}

} // namespace korvend
