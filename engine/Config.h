#pragma once
// The drum description: which body, skin and beater, and how large the head is, plus the three
// constant material tables those names select rows of.

#include <array>
#include <cmath>
#include <string>

namespace korvend
{

// A drum as the page and the session describe it. The names are kept as given; they are resolved
// against the tables only when an engine is configured, so an unknown name survives a round trip.
struct Config
{
    std::string body = "great";
    std::string skin = "cowhide";
    std::string surface = "oak"; // the floor the drum stands on: stored and echoed, never heard
    std::string beater = "stick";
    double size = 36.0; // head diameter, inches
};

// The head sizes the engine plays, in inches: the page offers 12 to 72. A size that is not a
// positive finite number plays the default 36-inch drum; any other is held to 4 to 144 inches,
// beyond which the tuning leaves the audible range (or a head of 1e-305 inches, finite arithmetic).
inline constexpr double MIN_SIZE = 4.0, MAX_SIZE = 144.0, DEFAULT_SIZE = 36.0;
inline double boundSize(double size)
{
    if (!(size > 0.0) || !std::isfinite(size)) return DEFAULT_SIZE;
    return size < MIN_SIZE ? MIN_SIZE : (size > MAX_SIZE ? MAX_SIZE : size);
}

struct Body
{
    const char* key;
    int heads;                   // 1 or 2; only a two-headed drum drives the far head
    double depth;                // shell depth as a fraction of the diameter: tunes the air boom
    double bulge;                // outward bulge of the shell at mid-height (drawn, not heard)
    double boom;                 // level of the air boom
    std::array<double, 4> shell; // shell resonances of a 36-inch drum, Hz
    double shellT;               // ring time of the first shell resonance, s
    double hardwareT;            // ring time of the hoop and tacks' clatter, s (a war drum's is tighter)
};

struct Skin
{
    const char* key;
    double T;     // ring-time scale of the head
    double hi;    // how fast the upper modes die: a mode r times the fundamental rings Tbase / r^hi
    double pitch; // the head's pitch against a bare hide: hair left on it loads the head, lower
};

struct Beater
{
    const char* key;
    double tc;    // contact time at a medium hit, s
    double click; // brightness of the click
    double hand;  // amount of hand noise, 0..1
    double hard;  // hardness, 0 soft .. 1 hard: contact snap, clatter
    // The felt or tip stiffens as it is compressed: its force grows as the compression to this
    // power. Felt is the softest at first and stiffens the most.
    double stiffening;
    double mass; // the beater's mass over the mass of each mode of a 36-inch head
};

// Row order matters: the first row of each table is what an unknown name falls back to.
inline constexpr std::array<Body, 3> BODIES = {{
    {"great", 2, 1.0, 0.12, 1.0, {380.0, 870.0, 1560.0, 2600.0}, 0.09, 0.06},
    {"war", 2, 0.7, 0.0, 0.6, {560.0, 1300.0, 2350.0, 3700.0}, 0.06, 0.03},
    {"frame", 1, 0.14, 0.0, 0.15, {900.0, 2100.0, 3500.0, 5200.0}, 0.05, 0.06},
}};

inline constexpr std::array<Skin, 5> SKINS = {{
    {"cowhide", 1.0, 0.9, 1.0},
    {"goat", 0.7, 0.7, 1.0},
    {"calf", 0.8, 0.8, 1.0},
    {"hair", 0.45, 1.4, 0.9},
    {"synthetic", 1.35, 0.5, 1.0},
}};

inline constexpr std::array<Beater, 5> BEATERS = {{
    {"felt", 0.0034, 0.12, 0.0, 0.0, 3.0, 0.2},
    {"stick", 0.0011, 0.7, 0.0, 1.0, 3.5, 0.02},
    {"hand", 0.0065, 0.05, 1.0, 0.12, 2.5, 0.1},
    {"fist", 0.0095, 0.04, 0.6, 0.05, 2.6, 0.2},
    {"rawhide", 0.0032, 0.5, 0.0, 0.85, 2.5, 0.1},
}};

// Lookup by exact, case-sensitive key; a name matching no key selects the first row.
const Body* findBody(const std::string& name);
const Skin* findSkin(const std::string& name);
const Beater* findBeater(const std::string& name);

} // namespace korvend
