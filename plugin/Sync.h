#pragma once
// The page's controls that MIDI moves (for this instrument only the strike position), each holding
// its newest value until the editor takes it: the page and the stored snapshot get where a control
// is, not where it has been. The audio thread records, the message thread takes; neither waits,
// and a record allocates nothing.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hv
{

template <std::size_t N> class Sync
{
  public:
    explicit Sync(const std::array<const char*, N>& mirrored) : names(mirrored) {}
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    // Audio thread: the control `name` is now at `value`. A name that is not mirrored is ignored.
    void record(const char* name, double value)
    {
        for (std::size_t i = 0; i < N; ++i)
            if (std::strcmp(names[i], name) == 0)
            {
                values[i].store(value, std::memory_order_relaxed);
                moves[i].fetch_add(1, std::memory_order_release);
                return;
            }
    }

    // Message thread: calls each(name, value) for every control moved since the last take, in
    // the order of the names. A move that lands while this runs may be reported now and once more
    // at the next take, never not at all.
    template <typename Fn> void take(Fn&& each)
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            const std::uint32_t m = moves[i].load(std::memory_order_acquire);
            if (m == taken[i]) continue;
            taken[i] = m;
            each(names[i], values[i].load(std::memory_order_relaxed));
        }
    }

    // Message thread: whether a take would report anything.
    bool pending() const
    {
        for (std::size_t i = 0; i < N; ++i)
            if (moves[i].load(std::memory_order_acquire) != taken[i]) return true;
        return false;
    }

  private:
    const std::array<const char*, N> names;
    std::array<std::atomic<double>, N> values{};
    std::array<std::atomic<std::uint32_t>, N> moves{}; // records so far, by the audio thread
    std::array<std::uint32_t, N> taken{};             // `moves` as of the last take
};

} // namespace hv
