#pragma once
// A ring of CAPACITY items between one thread that pushes and one that pops, neither of which
// ever waits for the other: a push into a full ring and a pop from an empty one return false at
// once. Items are moved in and out, so a ring of owning pointers hands objects over without the
// ring itself allocating or freeing anything after construction.

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace hv
{

template <typename T, std::size_t CAPACITY> class SpscQueue
{
    static_assert(CAPACITY > 0 && (CAPACITY & (CAPACITY - 1)) == 0, "a power of two");

  public:
    SpscQueue() = default;
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // The pushing thread: moves `item` in, or leaves it as it was when the ring is full.
    bool push(T& item)
    {
        const std::size_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) == CAPACITY) return false;
        slots[t & (CAPACITY - 1)] = std::move(item);
        tail.store(t + 1, std::memory_order_release);
        return true;
    }

    // The popping thread: moves the oldest item into `into`, which should hold nothing of its own
    // (whatever it held would be destroyed on this thread).
    bool pop(T& into)
    {
        const std::size_t h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire)) return false;
        into = std::move(slots[h & (CAPACITY - 1)]);
        head.store(h + 1, std::memory_order_release);
        return true;
    }

    // Items waiting, as either thread sees it (the other may be changing it).
    std::size_t size() const { return tail.load(std::memory_order_acquire) - head.load(std::memory_order_acquire); }

  private:
    std::array<T, CAPACITY> slots{};
    alignas(64) std::atomic<std::size_t> head{0}; // next to pop; the popping thread writes it
    alignas(64) std::atomic<std::size_t> tail{0}; // next to push; the pushing thread writes it
};

} // namespace hv
