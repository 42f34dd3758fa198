#pragma once
// What the page needs to draw the drum, copied out of the engine by the instrument's glue on the
// thread that plays it (the audio thread publishes one after every block): the layout (the modes
// and their frequencies, sent when it changes) and the frame (energies and the strike, sent every
// tick). The editor builds its messages from this alone.

#include <array>
#include <vector>

namespace hv
{

struct DisplayState
{
    int version = 0;     // the engine's layout version
    int n = 0;           // number of modes
    bool layout = false; // the layout differs from the page's (its version does)

    // Layout.
    std::vector<double> freqs;                // mode frequencies in Hz, in mode order
    bool floor = false;                       // the page draws a floor model as well
    std::vector<std::array<double, 3>> modes; // each mode's table row: Bessel order, ring number, zero

    // Frame.
    std::vector<double> energies; // mode energies, in mode order
    double glide = 1.0;           // current pitch-glide factor
    int hits = 0;                 // strikes so far
    double pos = 0.0;             // current strike position
    double boom = 0.0;            // magnitude of the boom resonator's output
    double choke = 0.0;           // the choke parameter
};

} // namespace hv
