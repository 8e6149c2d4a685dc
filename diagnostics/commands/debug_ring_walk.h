#pragma once
// The walk every record dump shares: entries oldest or newest first, at most
// `count` of them, ended once the answer nears its capacity, closed with
// "emitted" and sent.
#include <cstddef>
#include <cstdint>

#include "diagnostics/server/debug_server_internal.h"

// Walks entries 0 (the oldest) .. n - 1 from the newest when `newest`. `get`
// gives an entry (null: none held there); `emit(entry, separator)` appends it
// and returns false when it leaves the entry out. The walk ends at `count`
// entries, once the text reaches `stop_at` bytes, or when a piece did not
// fit (an emitter may set `failed` to end it). Returns the entries emitted and
// leaves the text open for the dump's own close; `last_at` (when given) gets
// where the last entry emitted starts, its separator included.
template <class Get, class Emit>
int64_t debug_walk(DebugText *t, uint64_t n, bool newest, int64_t count, std::size_t stop_at, Get get, Emit emit,
                   std::size_t *last_at = nullptr) {
    int64_t emitted = 0;
    for (uint64_t k = 0; k < n && emitted < count && t->len < stop_at && !t->failed; k++) {
        const auto *e = get(newest ? n - 1 - k : k);
        const std::size_t at = t->len;
        if (!e || !emit(*e, emitted ? "," : "")) continue;
        if (t->failed) break;
        emitted++;
        if (last_at) *last_at = at;
    }
    t->failed = false;
    return emitted;
}

// debug_walk closed with "emitted" and sent. An entry longer than its share of
// the text can leave too little room for the close: the last entry then gives
// way, so the answer always parses.
template <class Get, class Emit>
void debug_walk_entries(DebugText *t, uint64_t n, bool newest, int32_t count, std::size_t stop_at, Get get, Emit emit) {
    std::size_t last_at = t->len;
    int64_t emitted = debug_walk(t, n, newest, count, stop_at, get, emit, &last_at);
    debug_text_add(t, "],\"emitted\":%d}", (int)emitted);
    if (t->failed && emitted > 0) {
        t->failed = false;
        t->len = last_at;
        t->buf[last_at] = 0;
        debug_text_add(t, "],\"emitted\":%d}", (int)--emitted);
    }
    debug_text_send(t);
}

// The oldest sequence number a ring of `capacity` records still holds.
inline uint64_t debug_ring_oldest(uint64_t total, uint64_t capacity) { return total > capacity ? total - capacity : 0; }

// The records with sequence numbers from..total - 1 of a ring of `capacity`
// records stored at seq % capacity, as a `get` for debug_walk: slots
// overwritten since (their `seq` differs) are skipped; a null ring holds
// nothing. Its `n` is debug_ring_span(ring, from, total).
template <class R>
auto debug_ring_get(const R *ring, uint64_t capacity, uint64_t from) {
    return [=](uint64_t i) -> const R * {
        const R &r = ring[(from + i) % capacity];
        return r.seq == from + i ? &r : nullptr;
    };
}
template <class R>
uint64_t debug_ring_span(const R *ring, uint64_t from, uint64_t total) {
    return ring && total > from ? total - from : 0;
}

// debug_walk_entries over such a ring.
template <class R, class Emit>
void debug_walk_ring(DebugText *t, const R *ring, uint64_t capacity, uint64_t from, uint64_t total, bool newest,
                     int32_t count, std::size_t stop_at, Emit emit) {
    debug_walk_entries(t, debug_ring_span(ring, from, total), newest, count, stop_at,
                       debug_ring_get(ring, capacity, from), emit);
}
