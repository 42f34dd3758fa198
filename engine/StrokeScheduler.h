#pragma once
// The engine's clock and what waits on it: the main strokes of flams and the knocks of hoop and
// tacks in their queue, the strokes of a held roll, and the stroke limit that bounds the work any
// burst of notes can cause.

#include "EventQueue.h"
#include "Params.h"
#include "Random.h"
#include "Stroke.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace korvend
{

class StrokeScheduler
{
  public:
    // However it is played, the engine makes at most BURST strokes at once and, beyond that, one
    // every STROKE_SECONDS: a host sending thousands of notes at one instant costs a bounded amount
    // of work per block, while a drummer never comes near the limit. A stroke over the limit is not
    // played (nor a flam's main stroke). A roll is bounded by its own rate.
    static constexpr int BURST = 16;
    static constexpr double STROKE_SECONDS = 0.001;

    // A roll: every stroke's velocity 72 to 100 % of the held one, the weaker hand 10 % softer; the
    // two hands land ROLL_HANDS either side of the set position, varied by up to ROLL_SCATTER,
    // and no further out than ROLL_MAX_POS; the spacing varies by up to 10 % either way.
    static constexpr double ROLL_VELOCITY_LOW = 0.72;
    static constexpr double WEAK_HAND = 0.9;
    static constexpr double ROLL_HANDS = 0.04;
    static constexpr double ROLL_SCATTER = 0.06;
    static constexpr double ROLL_MAX_POS = 0.9;
    static constexpr double ROLL_SPACING_SPREAD = 0.1;

    void prepare(double sampleRate);

    // Samples rendered since the engine was built.
    std::int64_t now() const { return clock; }
    void advance() { clock += 1; }

    // Whether the stroke limit leaves room for one more stroke now, taking that room if so.
    bool takeStroke();

    // A stroke `delay` samples from now (the main stroke of a flam).
    void scheduleStrike(std::int64_t delay, double vel, double pos, StrokeKind kind);
    // `count` knocks of hoop and tacks within `spreadMs`, each at least a sample from now, on
    // resonators and at levels (0.5 to 1.5 of `level`) drawn from `random`.
    void scheduleKnocks(Xorshift32& random, double level, int count, double spreadMs);

    // Whether an event is waiting, and firing every one that is due now, newest first (see
    // EventQueue); events that firing schedules wait at least a sample.
    bool hasPending() const { return !events.empty(); }
    template <typename Fire> void fireDue(Fire&& fire) { events.fireDue(clock, fire); }

    // A held roll: the first stroke comes with the next sample.
    void startRoll(double vel);
    void stopRoll() { roll = false; }
    bool rolling() const { return roll; }
    bool rollDue() const { return roll && clock >= rollNext; }
    // The next stroke of the roll, from the other hand, around `heldPos`.
    struct RollStroke
    {
        double vel, pos;
    };
    RollStroke nextRollStroke(Xorshift32& random, double heldPos);
    // The time of the stroke after, at `rate` strokes a second (held to 1 to 100).
    void scheduleNextRollStroke(Xorshift32& random, double rate);

    // The clock value of the next event or roll stroke, or the largest value when none is coming.
    std::int64_t nextDue() const
    {
        const std::int64_t next = events.nextAt();
        return roll && rollNext < next ? rollNext : next;
    }

    // While the old drum fades after a configure, nothing scheduled fires and no roll plays, and
    // afterwards the clock is put back: suspend() and resume(), in pairs. Swapping queues moves
    // their buffers and allocates nothing.
    void suspend();
    void resume();

    std::size_t pending() const { return events.size(); }
    long long dropped() const { return events.dropped; }

  private:
    double sr = 48000.0;
    std::int64_t clock = 0;
    EventQueue events;
    EventQueue parked; // always empty but while suspended
    std::int64_t suspendedAt = 0;
    bool suspendedRoll = false;

    // Stroke limit: samples between strokes at the sustained rate, and the clock value at which
    // the limit has room for BURST strokes again.
    std::int64_t strokeInterval = 1;
    std::int64_t strokeFull = 0;

    bool roll = false;
    std::int64_t rollNext = 0;
    double rollVel = 0.0;
    int rollSide = 1; // the hand of the last roll stroke: 1 the stronger, -1 the weaker
};

// The stroke limit keeps the queue from filling: the main strokes of flams pending (one per
// stroke over the longest flam spacing) and the knocks of the last 3 ms (three per stroke).
static_assert(EventQueue::CAPACITY >=
              StrokeScheduler::BURST +
                  rangeOf(ParamId::FLAM_MS).hi * 0.001 / StrokeScheduler::STROKE_SECONDS +
                  3 * (StrokeScheduler::BURST + 0.004 / StrokeScheduler::STROKE_SECONDS));

} // namespace korvend
