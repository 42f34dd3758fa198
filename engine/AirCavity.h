#pragma once
// The air inside the shell: a Helmholtz-like cavity below the fundamental (the "boom"), pumped by
// the head's volume changes and damped through the heads it moves, which radiate what it gives
// them. Only a shell closed by a second head encloses air that springs back; an open frame's air
// goes out the back, and it has no boom. Deeper shells sound lower and longer; it follows the
// head's tuning.

#include "Portability.h"
#include "Resonator.h"

namespace korvend
{

class AirCavity
{
  public:
    void prepare(double sampleRate);
    void clear() { y1 = y2 = 0.0; }
    // Tunes the cavity to a head whose fundamental is `fundamentalHz`, in a shell `depth` (as a
    // fraction of the diameter) deep, under a skin ringing `skinT` and damped by `handDamp` (1 none);
    // `enclosed` when a second head closes the shell.
    void tune(double fundamentalHz, double depth, double skinT, double handDamp, bool enclosed);

    // The cavity over one segment, its state held in locals from construction to finish():
    // step() is one sample, pumped by the volume-changing modes, damped by the head's damping.
    class Run;

    // The cavity's swing at the last sample rendered.
    double swing() const { return y1; }
    // Its ring time (s, to -60 dB) from its pole radius; 0 for one that does not ring.
    double ringSeconds() const;
    Resonance resonance() const { return Resonance::of(coefs.a1, coefs.a2, sr); }

  private:
    friend class Run;

    double sr = 48000.0;
    double couple = 0.0; // from the volume-changing modes, per sample; 0 in an open frame
    double couple48 = 0.0; // the same at 48 kHz
    double radius = 0.0;
    TwoPole coefs;
    double y1 = 0.0, y2 = 0.0;
};

class AirCavity::Run
{
  public:
    KORVEND_INLINE explicit Run(AirCavity& a)
        : air(a), p1(a.y1), p2(a.y2), a1(a.coefs.a1), a2(a.coefs.a2), b(a.coefs.b), couple(a.couple)
    {
    }

    KORVEND_INLINE double step(double drive, double dm)
    {
        // The damping scales the products rather than the held samples (a different rounding from
        // the membrane's, kept as the drum has always sounded).
        const double y = a1 * p1 * dm - a2 * p2 * dm + b * couple * drive;
        p2 = p1 * dm;
        p1 = y;
        return y;
    }

    KORVEND_INLINE void finish()
    {
        air.y1 = p1;
        air.y2 = p2;
    }

  private:
    AirCavity& air;
    double p1, p2;
    const double a1, a2, b, couple;
};

} // namespace korvend
