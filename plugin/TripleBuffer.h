#pragma once
// The newest of a stream of values, from one writing thread to one reading thread, neither of
// which ever waits: the writer fills its own slot and swaps it with the middle one; the reader,
// when the middle one is newer than its own, swaps that with its own. Each side always holds a
// whole value that the other does not touch, and a value is copied in place (a slot's vectors
// keep their capacity), so publishing allocates nothing once the slots have grown.

#include <atomic>

namespace hv
{

template <typename T> class TripleBuffer
{
  public:
    // Each slot made ready by `prepare(slot)` (for instance given the capacity values will need).
    template <typename Prepare> explicit TripleBuffer(Prepare prepare)
    {
        for (T& slot : slots) prepare(slot);
    }
    TripleBuffer(const TripleBuffer&) = delete;
    TripleBuffer& operator=(const TripleBuffer&) = delete;

    // The writer's slot, to fill before `publish`.
    T& writing() { return slots[back]; }
    // Makes the writer's slot the newest value; the writer gets another slot to fill.
    void publish() { back = middle.exchange(back | NEWER, std::memory_order_acq_rel) & INDEX; }

    // The reader: takes the newest value if one was published since; true when it did.
    bool refresh()
    {
        if ((middle.load(std::memory_order_relaxed) & NEWER) == 0) return false;
        front = middle.exchange(front, std::memory_order_acq_rel) & INDEX;
        return true;
    }
    // The reader's value, unchanged until its next `refresh`.
    const T& reading() const { return slots[front]; }

  private:
    static constexpr unsigned INDEX = 3, NEWER = 4;

    T slots[3];
    unsigned back = 0, front = 2;      // each owned by its side
    std::atomic<unsigned> middle{1u}; // the slot between them, and whether it is newer than the reader's
};

} // namespace hv
