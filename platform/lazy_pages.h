#pragma once
// Zero-filled memory whose pages the system commits only when first written:
// the diagnostic rings are tens of MiB each and most of them stay untouched.
#include <cstddef>
#include <cstdint>

// Null when the mapping fails.
void *lazy_pages_alloc(std::size_t bytes);
void lazy_pages_free(void *memory, std::size_t bytes);

// A trace ring of `Capacity` records (a power of two) allocated on the first
// record, never at start. Record n lives in slot n mod Capacity. A ring whose
// allocation failed records nothing and reads as empty.
template <class T, uint32_t Capacity>
struct LazyRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "ring capacities are powers of two");
    static constexpr uint32_t kCapacity = Capacity;
    T *slots = nullptr;
    bool failed = false;
    uint64_t total = 0;  // records ever written

    // The slot of the next record (allocating on first use), or null.
    T *next() {
        if (!slots && !failed) {
            slots = static_cast<T *>(lazy_pages_alloc(sizeof(T) * Capacity));
            failed = !slots;
        }
        return slots ? &slots[total & (Capacity - 1)] : nullptr;
    }
    T *slot_of(uint64_t seq) const { return slots ? &slots[seq & (Capacity - 1)] : nullptr; }
    // Number of records still held.
    uint64_t held() const { return slots ? (total < Capacity ? total : Capacity) : 0; }
    void clear() {
        if (slots) {
            lazy_pages_free(slots, sizeof(T) * Capacity);
            slots = nullptr;
        }
        total = 0;
    }
};
