#include "StrokeScheduler.h"

#include "Clatter.h"
#include "Rate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvend
{

namespace
{
constexpr double MS = 0.001;            // one millisecond, s
constexpr double KNOCK_LEVEL_LOW = 0.5; // a knock is 0.5 to 1.5 times the stroke's knock level
} // namespace

void StrokeScheduler::prepare(double sampleRate)
{
    sr = sampleRate;
    strokeInterval = std::max<std::int64_t>(1, roundSamples(STROKE_SECONDS * sr));
}

bool StrokeScheduler::takeStroke()
{
    if (std::max(strokeFull, clock) - clock > (BURST - 1) * strokeInterval) return false;
    strokeFull = std::max(strokeFull, clock) + strokeInterval;
    return true;
}

void StrokeScheduler::scheduleStrike(std::int64_t delay, double vel, double pos, StrokeKind kind)
{
    Event ev;
    ev.type = EventType::STRIKE;
    ev.at = clock + delay;
    ev.pos = pos;
    ev.vel = vel;
    ev.kind = kind;
    events.push_back(ev);
}

void StrokeScheduler::scheduleKnocks(Xorshift32& random, double level, int count, double spreadMs)
{
    for (int c = 0; c < count; ++c)
    {
        const double r1 = random.uniform();
        Event ev;
        ev.type = EventType::CLATTER;
        ev.resonator = static_cast<int>(std::floor(static_cast<double>(Clatter::RESONATORS) * r1));
        const double r2 = random.uniform();
        // At least one 48 kHz sample later, the same time in seconds at every rate: the knocks ring
        // against the head, and a sample's difference in their phase would change what is heard.
        ev.at = clock + std::max<std::int64_t>(1, roundSamples((spreadMs * r2 * MS + 1.0 / REF_RATE) * sr));
        const double r3 = random.uniform();
        ev.amp = level * (KNOCK_LEVEL_LOW + r3);
        ev.pos = std::numeric_limits<double>::quiet_NaN();
        events.push_back(ev);
    }
}

void StrokeScheduler::startRoll(double vel)
{
    roll = true;
    rollVel = vel;
    rollNext = clock;
}

StrokeScheduler::RollStroke StrokeScheduler::nextRollStroke(Xorshift32& random, double heldPos)
{
    rollSide = -rollSide;
    const double r1 = random.uniform();
    const double r2 = random.uniform();
    const double v =
        rollVel * (ROLL_VELOCITY_LOW + (1.0 - ROLL_VELOCITY_LOW) * r1) * (rollSide > 0 ? 1.0 : WEAK_HAND);
    double p = heldPos + (r2 - 0.5) * (2.0 * ROLL_SCATTER) + rollSide * ROLL_HANDS;
    p = std::min(p, ROLL_MAX_POS);
    p = std::max(p, 0.0);
    return {v, p};
}

void StrokeScheduler::scheduleNextRollStroke(Xorshift32& random, double rate)
{
    const double r3 = random.uniform();
    // Fewer than one stroke a second is no roll: the rate is held to its range, 1 to 100.
    const double held = rate >= 1.0 ? boundParam(ParamId::ROLL_RATE, rate) : 1.0;
    rollNext =
        clock + roundSamples(sr / held * ((1.0 - ROLL_SPACING_SPREAD) + (2.0 * ROLL_SPACING_SPREAD) * r3));
}

void StrokeScheduler::suspend()
{
    std::swap(events, parked);
    suspendedAt = clock;
    suspendedRoll = roll;
    roll = false;
}

void StrokeScheduler::resume()
{
    std::swap(events, parked);
    clock = suspendedAt;
    roll = suspendedRoll;
}

} // namespace korvend
