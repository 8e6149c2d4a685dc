/*
 * Keeps snapshot buffers in a table searched by tick, where an entry's position says nothing about
 * its age. A successful store hands the buffer over, and replacing, evicting, dropping or
 * destroying gives it back through snap_pool_release, which may keep it for a later save. The
 * count follows the number of used entries, and a store relies on it to choose between filling a
 * free entry and evicting one.
 */
#include "state/rollback/snap_ring.h"

#include <cstdlib>

#include "state/rollback/snap_pool.h"

namespace {

KytSnapEntry *find(const KytSnapRing *ring, uint32_t tick) {
    if (!ring) return nullptr;
    for (uint32_t i = 0; i < ring->capacity; i++)
        if (ring->entries[i].used && ring->entries[i].tick == tick) return &ring->entries[i];
    return nullptr;
}

// Resetting the whole entry clears used and data together, so neither find() nor the destroy loop
// can reach a buffer already given back.
void release(KytSnapRing *ring, KytSnapEntry &e) {
    snap_pool_release(e.data);
    e = KytSnapEntry{};
    if (ring->count) ring->count--;
}

}  // namespace

KytSnapRing *kyt_snap_ring_create(uint32_t capacity) {
    if (capacity == 0) capacity = kKytSnapRingDefault;
    if (capacity > kKytSnapRingMax) capacity = kKytSnapRingMax;
    auto *ring = static_cast<KytSnapRing *>(std::calloc(1, sizeof(KytSnapRing)));
    if (!ring) return nullptr;
    ring->entries = static_cast<KytSnapEntry *>(std::calloc(capacity, sizeof(KytSnapEntry)));
    if (!ring->entries) {
        std::free(ring);
        return nullptr;
    }
    ring->capacity = capacity;
    return ring;
}

// Unused entries hold a null buffer, which the release accepts. The final trim empties the pool's
// spare buffers for the whole process, including ones another ring gave back.
void kyt_snap_ring_destroy(KytSnapRing *ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->capacity; i++) snap_pool_release(ring->entries[i].data);
    std::free(ring->entries);
    std::free(ring);
    snap_pool_trim();
}

uint32_t kyt_snap_ring_depth(const KytSnapRing *ring) { return ring ? ring->capacity : 0; }
uint32_t kyt_snap_ring_count(const KytSnapRing *ring) { return ring ? ring->count : 0; }
bool kyt_snap_ring_has(const KytSnapRing *ring, uint32_t tick) { return find(ring, tick) != nullptr; }

bool kyt_snap_ring_store(KytSnapRing *ring, uint32_t tick, uint8_t *buffer, uint64_t size) {
    if (!buffer || size == 0 || !ring) return false;
    // Looking the tick up first keeps it from occupying two entries; count and next do not change
    // here.
    if (KytSnapEntry *same = find(ring, tick)) {
        snap_pool_release(same->data);
        same->data = buffer;
        same->size = size;
        return true;
    }
    if (ring->count < ring->capacity) {
        for (uint32_t k = 0; k < ring->capacity; k++) {
            // With capacity 4, next 3 and entry 3 used, k = 0 tries entry 3 and k = 1 wraps to
            // entry 0; if that is free, next becomes 1.
            const uint32_t i = (ring->next + k) % ring->capacity;
            KytSnapEntry &e = ring->entries[i];
            if (e.used) continue;
            e = {1, tick, buffer, size};
            ring->count++;
            ring->next = (i + 1) % ring->capacity;
            return true;
        }
    }
    // Full: evict the oldest tick (the highest index among equals).
    int64_t victim = -1;
    for (uint32_t i = 0; i < ring->capacity; i++) {
        const KytSnapEntry &e = ring->entries[i];
        // Ticks 7, 5, 9 give index 1. The new tick is not compared, so even one older than all of
        // them evicts tick 5.
        if (e.used && (victim < 0 || e.tick <= ring->entries[victim].tick)) victim = i;
    }
    if (victim < 0) {
        snap_pool_release(buffer);
        return false;
    }
    KytSnapEntry &e = ring->entries[victim];
    snap_pool_release(e.data);
    e = {1, tick, buffer, size};
    ring->next = uint32_t(victim + 1) % ring->capacity;
    return true;
}

// The pointer holds only until this tick is replaced, evicted or dropped, or the ring is
// destroyed.
const uint8_t *kyt_snap_ring_peek(const KytSnapRing *ring, uint32_t tick, uint64_t *size) {
    const KytSnapEntry *e = find(ring, tick);
    if (size) *size = e ? e->size : 0;
    return e ? e->data : nullptr;
}

bool kyt_snap_ring_drop_tick(KytSnapRing *ring, uint32_t tick) {
    KytSnapEntry *e = find(ring, tick);
    if (!e) return false;
    release(ring, *e);
    return true;
}

// With ticks 10, 11 and 12 held, a tick of 10 drops two. The holes stay where they are, and a
// later store finds them by its scan.
uint32_t kyt_snap_ring_drop_after(KytSnapRing *ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->capacity; i++) {
        if (!ring->entries[i].used || ring->entries[i].tick <= tick) continue;
        release(ring, ring->entries[i]);
        dropped++;
    }
    return dropped;
}

static uint32_t extreme_tick(const KytSnapRing *ring, bool newest) {
    bool any = false;
    uint32_t best = 0;
    for (uint32_t i = 0; ring && i < ring->capacity; i++) {
        const KytSnapEntry &e = ring->entries[i];
        if (!e.used) continue;
        // The first used entry is taken whatever its tick; compared with the initial 0 instead,
        // the oldest tick would always come out as 0.
        if (!any || (newest ? e.tick > best : e.tick < best)) best = e.tick;
        any = true;
    }
    return best;
}

uint32_t kyt_snap_ring_oldest_tick(const KytSnapRing *ring) { return extreme_tick(ring, false); }
uint32_t kyt_snap_ring_newest_tick(const KytSnapRing *ring) { return extreme_tick(ring, true); }
