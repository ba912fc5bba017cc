/*
 * Each cell's sequence number says whose turn it is: the cell for ring position p is free for the
 * producer that claims p when its sequence equals p, holds that change for the consumer once it
 * reads p + 1, and is handed on to the next lap at p + capacity. Producers and the consumer claim
 * a position with a compare-and-swap on their own counter before touching the cell, so no two
 * pushes write one cell.
 */
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace brevanto
{
// A bounded queue of host parameter changes that any thread, the audio thread included, can
// push to without locking, waiting or allocating; one consumer at a time pops (the caller
// serialises consumers). A full queue refuses the push and the producer keeps its own record.
// (The sequence-numbered ring of D. Vyukov's bounded MPMC queue.)
class ParameterChangeQueue
{
public:
    struct Change
    {
        int parameterIndex = -1;
        float value = 0.0f;
    };

    static constexpr std::size_t capacity = 1024;

    ParameterChangeQueue() noexcept
    {
        // Seeding cell i with i makes every cell free for the first lap's producer at position i.
        for (std::size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    bool push (Change change) noexcept
    {
        auto position = enqueuePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            // Zero means the cell is free for this position; negative means the consumer has not
            // freed it from the previous lap, so the queue is full; positive means another
            // producer already took this position, so the counter is read again.
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;

            if (difference == 0)
            {
                // A failed weak exchange, spurious or because another producer moved the counter,
                // reloads position with the counter's value and the loop retries.
                if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.change = change;
                    // The release store pairs with the consumer's acquire load, so the change is
                    // visible before the cell reads as filled.
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = enqueuePosition.load (std::memory_order_relaxed);
            }
        }
    }

    bool pop (Change& change) noexcept
    {
        auto position = dequeuePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& cell = cells[position & mask];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            // Zero means this position's change is published; negative means no producer has
            // finished it, so the queue reads as empty, even when a push has claimed the position
            // but not yet stored its sequence.
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) (position + 1);

            if (difference == 0)
            {
                if (dequeuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    change = cell.change;
                    // Adding capacity (mask + 1) frees the cell for the producer one lap later:
                    // popping position 3 sets cell 3 to 1027.
                    cell.sequence.store (position + mask + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = dequeuePosition.load (std::memory_order_relaxed);
            }
        }
    }

private:
    static_assert ((capacity & (capacity - 1)) == 0, "capacity must be a power of two");
    static constexpr std::size_t mask = capacity - 1;

    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        Change change;
    };

    std::array<Cell, capacity> cells;
    // Each counter sits on its own 64-byte boundary, so producers and the consumer do not update
    // one cache line.
    alignas (64) std::atomic<std::size_t> enqueuePosition { 0 };
    alignas (64) std::atomic<std::size_t> dequeuePosition { 0 };
};
} // namespace brevanto
