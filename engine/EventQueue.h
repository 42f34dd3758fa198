#pragma once
// Strokes and clatter knocks waiting for their sample, in a fixed number of slots allocated when
// the engine is built: scheduling, finding the next one due and firing never allocate, and each
// costs a few steps of a binary heap whatever the queue holds.
//
// Firing order: at each sample every event whose time has come fires, the one added last first.
// The heap keeps events by time and, at equal times, newest first, which is that order whenever
// the events fire at their own sample; an event scheduled for a sample already past (only a
// caller writing events itself does that) is sorted in among the others by age.
//
// A full queue: the oldest pending clatter knock makes room for the new event. A queue holding
// strikes only (the main strokes of flams) refuses the new event instead; `dropped` counts both.
// The engine limits how many strokes it plays (StrokeScheduler::BURST), so an engine played through
// trigger() never fills its queue.

#include "Stroke.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace korvend
{

// What an event does when it falls due.
enum class EventType : int
{
    STRIKE,  // a stroke of the beater (the main stroke of a flam)
    CLATTER, // a knock of the hoop or one of the tacks
};

// A stroke or a clatter knock waiting for its sample.
struct Event
{
    EventType type = EventType::STRIKE;
    std::int64_t at = 0;                // clock value at which it fires
    int resonator = 0;                  // clatter: which of hoop and tacks, 0..7
    double amp = 0.0;                   // clatter: excitation
    double pos = 0.0;                   // strike: position (NaN: none)
    double vel = 0.0;                   // strike: velocity
    StrokeKind kind = StrokeKind::HEAD; // strike: how it meets the drum
};

class EventQueue
{
  public:
    static constexpr int CAPACITY = 2048;

    EventQueue()
        : slot(CAPACITY), seq(CAPACITY, 0), prev(CAPACITY, NONE), next(CAPACITY, NONE),
          heapAt(CAPACITY, NONE), heap(CAPACITY, NONE), freeSlots(CAPACITY, NONE), due(CAPACITY, NONE)
    {
        clear();
    }

    // Schedules `ev`. False when it was refused (a full queue of strikes).
    bool push_back(const Event& ev)
    {
        if (freeCount == 0 && !dropOldestKnock())
        {
            ++dropped;
            return false;
        }
        const int s = freeSlots[static_cast<std::size_t>(--freeCount)];
        slot[idx(s)] = ev;
        seq[idx(s)] = nextSeq++;
        // Append to the list in the order added.
        prev[idx(s)] = tail;
        next[idx(s)] = NONE;
        if (tail != NONE)
            next[idx(tail)] = s;
        else
            head = s;
        tail = s;
        ++count;
        heapPush(s);
        return true;
    }

    std::size_t size() const { return static_cast<std::size_t>(count); }
    bool empty() const { return count == 0; }

    void clear()
    {
        count = heapSize = 0;
        head = tail = NONE;
        freeCount = CAPACITY;
        // Slot 0 is handed out first.
        for (int i = 0; i < CAPACITY; ++i) freeSlots[idx(i)] = CAPACITY - 1 - i;
    }

    // The clock value of the next event due, or the largest clock value when none is pending.
    std::int64_t nextAt() const
    {
        return heapSize > 0 ? slot[idx(heap[0])].at : std::numeric_limits<std::int64_t>::max();
    }

    // Takes out every event due at `clock` and calls fire(event) for each, newest first. Events
    // that firing schedules are not fired by the same call.
    template <typename Fire> void fireDue(std::int64_t clock, Fire&& fire)
    {
        int n = 0;
        while (heapSize > 0 && slot[idx(heap[0])].at <= clock)
        {
            const int s = heap[0];
            heapRemove(0);
            unlink(s);
            due[idx(n++)] = s;
        }
        if (n == 0) return;
        bool newestFirst = true;
        for (int i = 1; i < n; ++i) newestFirst &= seq[idx(due[idx(i - 1)])] > seq[idx(due[idx(i)])];
        if (!newestFirst)
            std::sort(due.begin(), due.begin() + n,
                      [this](int a, int b) { return seq[idx(a)] > seq[idx(b)]; });
        for (int i = 0; i < n; ++i)
        {
            // The slot is free once copied: an event that firing schedules may take it.
            const int s = due[idx(i)];
            const Event ev = slot[idx(s)];
            freeSlots[static_cast<std::size_t>(freeCount++)] = s;
            fire(ev);
        }
    }

    // The pending events in the order they were added.
    class const_iterator
    {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Event;
        using difference_type = std::ptrdiff_t;
        using pointer = const Event*;
        using reference = const Event&;
        const_iterator(const EventQueue* q, int s) : queue(q), at(s) {}
        reference operator*() const { return queue->slot[idx(at)]; }
        pointer operator->() const { return &queue->slot[idx(at)]; }
        const_iterator& operator++()
        {
            at = queue->next[idx(at)];
            return *this;
        }
        bool operator==(const const_iterator& o) const { return at == o.at; }
        bool operator!=(const const_iterator& o) const { return at != o.at; }

      private:
        const EventQueue* queue;
        int at;
    };
    const_iterator begin() const { return {this, head}; }
    const_iterator end() const { return {this, NONE}; }
    const Event& back() const { return slot[idx(tail)]; } // the newest; the queue must not be empty
    const Event& operator[](std::size_t i) const          // the i-th oldest; walks the list
    {
        int s = head;
        while (i-- > 0) s = next[idx(s)];
        return slot[idx(s)];
    }

    long long dropped = 0; // events lost to a full queue since construction

  private:
    static constexpr int NONE = -1;
    static std::size_t idx(int i) { return static_cast<std::size_t>(i); }

    // Heap order: earlier first; at the same sample, newer first.
    bool before(int a, int b) const
    {
        const Event& x = slot[idx(a)];
        const Event& y = slot[idx(b)];
        return x.at < y.at || (x.at == y.at && seq[idx(a)] > seq[idx(b)]);
    }

    void place(int pos, int s)
    {
        heap[idx(pos)] = s;
        heapAt[idx(s)] = pos;
    }

    void siftUp(int pos)
    {
        const int s = heap[idx(pos)];
        while (pos > 0)
        {
            const int parent = (pos - 1) / 2;
            if (!before(s, heap[idx(parent)])) break;
            place(pos, heap[idx(parent)]);
            pos = parent;
        }
        place(pos, s);
    }

    void siftDown(int pos)
    {
        const int s = heap[idx(pos)];
        for (;;)
        {
            int child = 2 * pos + 1;
            if (child >= heapSize) break;
            if (child + 1 < heapSize && before(heap[idx(child + 1)], heap[idx(child)])) ++child;
            if (!before(heap[idx(child)], s)) break;
            place(pos, heap[idx(child)]);
            pos = child;
        }
        place(pos, s);
    }

    void heapPush(int s)
    {
        place(heapSize++, s);
        siftUp(heapSize - 1);
    }

    void heapRemove(int pos)
    {
        const int last = heap[idx(--heapSize)];
        if (pos == heapSize) return;
        place(pos, last);
        siftUp(pos);
        siftDown(heapAt[idx(last)]);
    }

    void unlink(int s)
    {
        const int p = prev[idx(s)], n = next[idx(s)];
        if (p != NONE)
            next[idx(p)] = n;
        else
            head = n;
        if (n != NONE)
            prev[idx(n)] = p;
        else
            tail = p;
        --count;
    }

    // Makes room by dropping the oldest pending clatter knock; false when none is pending.
    bool dropOldestKnock()
    {
        int s = head;
        while (s != NONE && slot[idx(s)].type != EventType::CLATTER) s = next[idx(s)];
        if (s == NONE) return false;
        heapRemove(heapAt[idx(s)]);
        unlink(s);
        freeSlots[static_cast<std::size_t>(freeCount++)] = s;
        ++dropped;
        return true;
    }

    std::vector<Event> slot;
    std::vector<std::uint64_t> seq; // order added, for firing newest first
    std::vector<int> prev, next;    // the list in the order added
    std::vector<int> heapAt;        // each slot's place in the heap
    std::vector<int> heap;          // slots by time due
    std::vector<int> freeSlots;
    std::vector<int> due; // scratch for one firing
    std::uint64_t nextSeq = 0;
    int count = 0, heapSize = 0, freeCount = 0;
    int head = NONE, tail = NONE;
};

} // namespace korvend
