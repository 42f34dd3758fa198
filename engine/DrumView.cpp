/*
 * Answers each query by reading the engine's live state through the one pointer the view holds, so
 * nothing is cached: a span or reference returned here refers to storage outside the view and
 * follows later changes.
 */
#include "DrumView.h"

#include "Engine.h"

#include <cmath>

namespace korvend
{

int DrumView::layoutVersion() const
{
    return engine->layoutVersion;
}

int DrumView::modeCount() const
{
    return MembraneBank::MODES;
}

std::span<const double> DrumView::modeFrequencies() const
{
    return engine->membrane.frequencies();
}

std::span<const double> DrumView::modeRingTimes() const
{
    return engine->membrane.ringTimes();
}

std::span<const double> DrumView::modeStrikeGains() const
{
    return engine->membrane.strikeGains();
}

std::span<const double> DrumView::modeEnergies() const
{
    return engine->membrane.energies();
}

int DrumView::strikes() const
{
    // Counted per stroke sounded, not per trigger: a flam adds one for its grace note and another
    // when its main stroke falls due.
    return engine->strikes;
}

double DrumView::glide() const
{
    return engine->glide.factor();
}

double DrumView::strikePosition() const
{
    // Includes the stroke's random scatter, so it can differ from params().pos.
    return engine->strikePoint;
}

double DrumView::boom() const
{
    return std::abs(engine->cavity.swing());
}

double DrumView::choke() const
{
    return engine->params.choke;
}

bool DrumView::rolling() const
{
    return engine->scheduler.rolling();
}

double DrumView::sampleRate() const
{
    return engine->sr;
}

const Config& DrumView::drum() const
{
    return engine->drum;
}

const Body& DrumView::body() const
{
    // Never null here, since the engine's constructor configures a default drum and unknown names
    // select the first row.
    return *engine->body;
}

const Skin& DrumView::skin() const
{
    return *engine->skin;
}

const Beater& DrumView::beater() const
{
    return *engine->beater;
}

const Params& DrumView::params() const
{
    return engine->params;
}

std::size_t DrumView::pendingEvents() const
{
    return engine->scheduler.pending();
}

long long DrumView::droppedEvents() const
{
    return engine->scheduler.dropped();
}

} // namespace korvend
