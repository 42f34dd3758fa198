#include "DrumView.h"

#include "Engine.h"

#include <cmath>

namespace korvend
{

int DrumView::layoutVersion() const
{
    return engine->version;
}

int DrumView::modeCount() const
{
    return engine->N;
}

std::span<const double> DrumView::modeFrequencies() const
{
    return {engine->mF.data(), engine->mF.size()};
}

std::span<const double> DrumView::modeRingTimes() const
{
    return {engine->mT.data(), engine->mT.size()};
}

std::span<const double> DrumView::modeStrikeGains() const
{
    return {engine->mGain.data(), engine->mGain.size()};
}

std::span<const double> DrumView::modeEnergies() const
{
    return {engine->men.data(), engine->men.size()};
}

int DrumView::strikes() const
{
    return engine->hits;
}

double DrumView::glide() const
{
    return engine->glideF;
}

double DrumView::strikePosition() const
{
    return engine->curPos;
}

double DrumView::boom() const
{
    return std::abs(engine->by1);
}

double DrumView::choke() const
{
    return engine->params.choke;
}

bool DrumView::rolling() const
{
    return engine->roll != 0;
}

const Config& DrumView::drum() const
{
    return engine->cfg;
}

const Body& DrumView::body() const
{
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
    return engine->events.size();
}

long long DrumView::droppedEvents() const
{
    return engine->events.dropped;
}

} // namespace korvend
