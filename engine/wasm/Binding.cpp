// The engine as a WebAssembly module for the page's audio worklet and calibration worker: a flat C
// interface over korvend::Engine, korvend::calibrationGain, the membrane table and the room's
// stone hall, so the script side needs nothing but numbers and pointers into the module's memory.
//
// Names and kinds travel as (pointer, length) pairs in the text buffer, so a name with a NUL in it
// stays the name it is. Rendering writes into two fixed blocks of the module's memory; the engine
// allocates only when it is built, configured or handed a burst of strokes, never per block.

#include "Calibration.h"
#include "Engine.h"
#include "StoneHall.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using korvend::Engine;

namespace
{
// Longest stretch one call renders: the audio worklet's render quantum.
constexpr int BLOCK = 128;

float outLeft[BLOCK];
float outRight[BLOCK];

// Where the script writes the UTF-8 text of names before a call; grown on request, outside rendering.
std::vector<char> text(1024);

std::string textAt(std::uint32_t offset, std::uint32_t length)
{
    if (offset > text.size() || length > text.size() - offset) return {};
    return std::string(text.data() + offset, length);
}

// A drum description: a field whose length is negative was absent or not text and keeps the
// engine's default; a size that was absent keeps the default size.
korvend::Config configOf(int bodyAt, int bodyLen, int skinAt, int skinLen, int surfaceAt, int surfaceLen,
                         int beaterAt, int beaterLen, double size, int hasSize)
{
    korvend::Config c;
    if (bodyLen >= 0) c.body = textAt(bodyAt, bodyLen);
    if (skinLen >= 0) c.skin = textAt(skinAt, skinLen);
    if (surfaceLen >= 0) c.surface = textAt(surfaceAt, surfaceLen);
    if (beaterLen >= 0) c.beater = textAt(beaterAt, beaterLen);
    if (hasSize) c.size = size;
    return c;
}
} // namespace

#define KORVEND_EXPORT extern "C" __attribute__((used, visibility("default")))

// ---- Memory shared with the script ----------------------------------------------------------------

KORVEND_EXPORT char* korvend_text(int bytes)
{
    if (bytes > 0 && static_cast<std::size_t>(bytes) > text.size())
        text.resize(static_cast<std::size_t>(bytes));
    return text.data();
}
KORVEND_EXPORT float* korvend_out_left()
{
    return outLeft;
}
KORVEND_EXPORT float* korvend_out_right()
{
    return outRight;
}
KORVEND_EXPORT int korvend_block()
{
    return BLOCK;
}

// ---- One engine ------------------------------------------------------------------------------------

KORVEND_EXPORT Engine* korvend_new(double sampleRate)
{
    return new Engine(sampleRate);
}
KORVEND_EXPORT void korvend_delete(Engine* e)
{
    delete e;
}

KORVEND_EXPORT void korvend_configure(Engine* e, int bodyAt, int bodyLen, int skinAt, int skinLen,
                                      int surfaceAt, int surfaceLen, int beaterAt, int beaterLen, double size,
                                      int hasSize)
{
    e->configure(configOf(bodyAt, bodyLen, skinAt, skinLen, surfaceAt, surfaceLen, beaterAt, beaterLen, size,
                          hasSize));
}

KORVEND_EXPORT void korvend_set_param(Engine* e, int nameAt, int nameLen, double value)
{
    e->setParam(textAt(nameAt, nameLen), value);
}

KORVEND_EXPORT void korvend_trigger(Engine* e, int kindAt, int kindLen, double vel, double pos)
{
    e->trigger(textAt(kindAt, kindLen), vel, pos);
}

KORVEND_EXPORT void korvend_release(Engine* e, int kindAt, int kindLen)
{
    e->release(textAt(kindAt, kindLen));
}

// Renders n samples (at most one block) into the two output blocks.
KORVEND_EXPORT void korvend_process(Engine* e, int n)
{
    e->process(outLeft, outRight, n < BLOCK ? n : BLOCK);
}

// ---- What the page draws from: the engine's view of the drum ----------------------------------------

KORVEND_EXPORT int korvend_version(const Engine* e)
{
    return e->view().layoutVersion();
}
KORVEND_EXPORT int korvend_mode_count(const Engine* e)
{
    return e->view().modeCount();
}
KORVEND_EXPORT int korvend_mode_slots(const Engine* e)
{
    return static_cast<int>(e->view().modeFrequencies().size());
}
KORVEND_EXPORT const double* korvend_mode_freqs(const Engine* e)
{
    return e->view().modeFrequencies().data();
}
KORVEND_EXPORT const double* korvend_mode_energies(const Engine* e)
{
    return e->view().modeEnergies().data();
}
KORVEND_EXPORT double korvend_glide(const Engine* e)
{
    return e->view().glide();
}
KORVEND_EXPORT int korvend_hits(const Engine* e)
{
    return e->view().strikes();
}
KORVEND_EXPORT double korvend_pos(const Engine* e)
{
    return e->view().strikePosition();
}
KORVEND_EXPORT double korvend_boom(const Engine* e)
{
    return e->view().boom();
}
KORVEND_EXPORT double korvend_choke(const Engine* e)
{
    return e->view().choke();
}

// The membrane's mode table: row i as (m, n, j) at 3 * i.
KORVEND_EXPORT const double* korvend_membrane()
{
    return &korvend::MEMBRANE[0].m;
}
KORVEND_EXPORT int korvend_membrane_rows()
{
    return static_cast<int>(korvend::MEMBRANE.size());
}

// ---- Loudness calibration ----------------------------------------------------------------------------

namespace
{
// Where the script writes the sound a drum is calibrated with: one double per sound parameter, in
// the order of korvend::PARAM_NAMES; one that is not finite keeps the engine's default.
double voicing[korvend::Params::COUNT];
} // namespace

KORVEND_EXPORT double* korvend_voicing()
{
    return voicing;
}

KORVEND_EXPORT double korvend_calibration_gain(int bodyAt, int bodyLen, int skinAt, int skinLen,
                                               int surfaceAt, int surfaceLen, int beaterAt, int beaterLen,
                                               double size, int hasSize, double sampleRate)
{
    korvend::Params sound;
    for (int i = 0; i < korvend::Params::COUNT; ++i)
        if (std::isfinite(voicing[i])) sound[static_cast<korvend::ParamId>(i)] = voicing[i];
    return korvend::calibrationGain(
        configOf(bodyAt, bodyLen, skinAt, skinLen, surfaceAt, surfaceLen, beaterAt, beaterLen, size, hasSize),
        sound, sampleRate);
}

// ---- The stone hall --------------------------------------------------------------------------------

namespace
{
// The last hall made, until the next: the page copies it into its convolver's buffer.
std::optional<korvend::StoneHall> hall;
} // namespace

// Makes the hall for a room of `seconds` at `sampleRate` (korvend::StoneHall, the plug-in's own)
// and returns its length a channel; its channels are then at korvend_hall_left and _right.
KORVEND_EXPORT int korvend_hall(double seconds, double sampleRate)
{
    hall.reset(); // the previous hall's memory goes back before the next is made
    hall.emplace(seconds, sampleRate);
    return hall->length();
}
KORVEND_EXPORT const float* korvend_hall_left()
{
    return hall ? hall->leftSamples() : nullptr;
}
KORVEND_EXPORT const float* korvend_hall_right()
{
    return hall ? hall->rightSamples() : nullptr;
}
