#pragma once

// A fixed ring of text lines that many threads fill at once without a lock and one
// reader at a time empties (the caller keeps readers apart). Writing never waits and
// never allocates: a line that finds the ring full is dropped and counted, and the count
// travels with the next line that finds room, so the reader learns where lines are
// missing. The ring is constant-initialised and trivially destructible, so a ring of
// static storage is usable from any static constructor or destructor.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <size_t Slots, size_t LineBytes>
class CLineRing
{
    static_assert(Slots >= 2 && (Slots & (Slots - 1)) == 0, "Slots must be a power of two");

public:
    constexpr CLineRing() = default;

    // Copies len bytes (at most LineBytes) into the next free slot; false when the ring
    // is full and the line was dropped.
    bool push(const char* text, size_t len)
    {
        if (len > LineBytes)
            len = LineBytes;
        uint64_t pos = head.load(std::memory_order_relaxed);
        Slot* slot = nullptr;
        for (;;) {
            slot = &slots[pos & (Slots - 1)];
            // A slot is free for position pos when its stamp is 2 x (pos / Slots) and
            // holds the line of pos once the stamp is one more.
            const uint64_t stamp = slot->stamp.load(std::memory_order_acquire);
            const int64_t diff = static_cast<int64_t>(stamp - free_stamp(pos));
            if (diff == 0) {
                if (head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                    break;
            } else if (diff < 0) {
                unreported.fetch_add(1, std::memory_order_relaxed);
                dropped_count.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                pos = head.load(std::memory_order_relaxed);
            }
        }
        std::memcpy(slot->text, text, len);
        slot->len = static_cast<uint32_t>(len);
        slot->dropped_before = unreported.exchange(0, std::memory_order_relaxed);
        slot->stamp.store(free_stamp(pos) + 1, std::memory_order_release);
        return true;
    }

    // Hands the oldest line to take(text, len, dropped_before) and frees its slot; false
    // when no line is ready (the ring is empty or the oldest line is still being written).
    template <typename Take>
    bool pop(Take&& take)
    {
        Slot& slot = slots[tail & (Slots - 1)];
        if (slot.stamp.load(std::memory_order_acquire) != free_stamp(tail) + 1)
            return false;
        take(static_cast<const char*>(slot.text), static_cast<size_t>(slot.len), slot.dropped_before);
        slot.stamp.store(free_stamp(tail + Slots), std::memory_order_release);
        ++tail;
        return true;
    }

    // Positions claimed by writers so far; the reader has taken every line below
    // read_position().
    uint64_t claimed() const { return head.load(std::memory_order_acquire); }
    uint64_t read_position() const { return tail; }

    // Lines dropped that no later line has reported yet (taken: the count restarts).
    uint32_t take_unreported_drops() { return unreported.exchange(0, std::memory_order_relaxed); }
    uint64_t dropped_total() const { return dropped_count.load(std::memory_order_relaxed); }

private:
    static constexpr uint64_t free_stamp(uint64_t pos) { return 2 * (pos / Slots); }

    struct Slot
    {
        std::atomic<uint64_t> stamp{0};
        uint32_t len{0};
        uint32_t dropped_before{0};
        char text[LineBytes]{};
    };

    Slot slots[Slots]{};
    std::atomic<uint64_t> head{0};
    uint64_t tail{0};
    std::atomic<uint32_t> unreported{0};
    std::atomic<uint64_t> dropped_count{0};
};
