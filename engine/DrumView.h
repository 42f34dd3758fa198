#pragma once
// What can be read of a playing drum from outside the engine: what the page draws (the modes, their
// frequencies and energies, the strike), what a saved state and the tests ask about it, and nothing
// that only the render loop needs. A view is a few pointers: take a new one whenever needed, and
// read it only while the engine lives and nothing changes the engine.

#include "Config.h"
#include "Membrane.h"
#include "Params.h"

#include <cstddef>
#include <span>

namespace korvend
{

class Engine;

class DrumView
{
  public:
    // Counts up with every configure: the modes and their frequencies may have changed.
    int layoutVersion() const;

    // The membrane's modes, in mode order (the rows of MEMBRANE).
    int modeCount() const;
    static std::span<const MembraneMode> modeShapes() { return MEMBRANE; }
    // Each mode's frequency (Hz) as the head is tuned now, before any pitch glide.
    std::span<const double> modeFrequencies() const;
    // Each mode's 60 dB ring time (s) as tuned now.
    std::span<const double> modeRingTimes() const;
    // How strongly a stroke at the current strike point excites each mode, signed: a mode with a
    // nodal circle inside the point is excited the other way.
    std::span<const double> modeStrikeGains() const;
    // Each mode's energy follower: the peak of its swing, falling with a 69 ms time constant.
    std::span<const double> modeEnergies() const;

    int strikes() const;           // strokes played since the engine was built
    double glide() const;          // the pitch-glide factor applied now (1: at rest)
    double strikePosition() const; // the strike point: the last stroke's, or the position set since
    double boom() const;           // the air cavity's swing, as a magnitude
    double choke() const;          // the choke now (held, or set)
    bool rolling() const;          // a roll is held

    // The rate the engine renders at, Hz.
    double sampleRate() const;

    // The drum as configured (its size as played), and the table rows its names selected.
    const Config& drum() const;
    const Body& body() const;
    const Skin& skin() const;
    const Beater& beater() const;
    // Every sound parameter as held now.
    const Params& params() const;

    // Strokes and knocks waiting for their sample, and how many a full queue has lost.
    std::size_t pendingEvents() const;
    long long droppedEvents() const;

  private:
    friend class Engine;
    explicit DrumView(const Engine& e) : engine(&e) {}
    const Engine* engine;
};

} // namespace korvend
