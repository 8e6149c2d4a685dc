// The episode object's sealed-row table: sealing, extension, re-signing and
// the rows peers send for the same episode.
#include "state/vlox/vlox_rollback.h"

#include <algorithm>

namespace {

// Keeps a table of input rows, one column per seat, for a run of ticks starting at seal_base.
// Sealing and extension fill it through fill_index, which asks the host callback for rows;
// re-signing asks again for rows already in the span, and the peer path stores rows handed in by
// the caller. Beside the rows, peer_marks holds a bit mask per seat, indexed from seal_base, which
// the completeness checks compare with the span. Sealing must come first: until sealed is set, the
// other entry points answer false or 0.
bool phase_open(const VLoxRb *rb) {
    return rb->phase != VLOX_RB_LIVE && rb->phase != VLOX_RB_ABORT && rb->phase != VLOX_RB_ABORTED;
}

// Compares the distance from the base, since base + span could wrap in 32 bits. With base 100 and
// span 8, ticks 100 to 107 pass and 108 does not.
bool in_span(const VLoxRb *rb, uint32_t tick) {
    return rb->sealed && tick >= rb->seal_base && uint64_t(tick) - rb->seal_base < rb->seal_span;
}

// All seats of one tick lie side by side. Nothing is checked here, so callers must bound index and
// seat first.
KytInputRow &row_at(VLoxRb *rb, uint32_t index, int seat) {
    return rb->rows[size_t(index) * kVLoxRbSeatColumns + seat];
}
const KytInputRow &row_at(const VLoxRb *rb, uint32_t index, int seat) {
    return rb->rows[size_t(index) * kVLoxRbSeatColumns + seat];
}

// An index past the mask's width is dropped, because shifting by the full width or more is
// undefined; such ticks have no mark.
void set_mark(VLoxRb *rb, int seat, uint32_t index, bool on) {
    if (index >= kVLoxRbMarkedTicks) return;
    const uint64_t bit = uint64_t(1) << index;
    rb->peer_marks[seat] = on ? rb->peer_marks[seat] | bit : rb->peer_marks[seat] & ~bit;
}

bool get_row(VLoxRb *rb, int seat, uint32_t tick, KytInputRow *out) {
    *out = KytInputRow{};
    return rb->callbacks.get_input_row(rb->callbacks.user, seat, tick, out);
}

// Fills span index i (tick base + i) for every seat column: the local seat's
// row as the host gives it; another seat's only when confirmed, and then it
// is settled. A remote row that is predicted or missing stays cleared.
void fill_index(VLoxRb *rb, uint32_t i) {
    const uint32_t t = rb->seal_base + i;
    for (int s = 0; s < kVLoxRbSeatColumns; s++) {
        KytInputRow &stored = row_at(rb, i, s);
        // Clearing first keeps a row of an earlier seal from surviving where the host now has
        // nothing to give.
        stored = KytInputRow{};
        stored.tick = t;
        KytInputRow tmp;
        const bool got = get_row(rb, s, t, &tmp);
        const bool local = uint32_t(s) == rb->config.local_seat;
        const bool confirmed = got && tmp.valid && !tmp.predicted;
        if (local ? got : confirmed) {
            stored = tmp;
            stored.tick = t;
        }
        // Written both ways, so a mark left at this index by an earlier seal goes away when the
        // row is not confirmed.
        if (!local) set_mark(rb, s, i, confirmed);
    }
}

uint32_t extension_limit(const VLoxRb *rb) { return std::min(rb->config.ring_ticks, kVLoxRbMarkedTicks); }

// Span 5 gives 0x1F. The full-width case is separate because a shift by 64 is undefined.
uint64_t completion_mask(uint32_t span) {
    return span >= kVLoxRbMarkedTicks ? ~uint64_t(0) : (uint64_t(1) << span) - 1;
}

}  // namespace

// Returns the last tick really sealed, which may come before `last`: 100 to 119 with a ring of 16
// ends at 115.
uint32_t vlox_rb_seal_inputs(VLoxRb *rb, uint32_t first, uint32_t last) {
    if (!rb || last < first) return first;
    const uint32_t n = last - first + 1;
    if (n == 0) return first;  // the whole tick space
    const uint32_t d = std::min(rb->config.ring_ticks, n);
    rb->seal_base = first;
    // While the rows are being filled the span is empty, so in_span accepts no tick of a
    // half-built table.
    rb->seal_span = 0;
    for (uint32_t i = 0; i < d; i++) fill_index(rb, i);
    rb->seal_span = d;
    rb->sealed = 1;
    rb->target_tick = first + d - 1;
    return rb->target_tick;
}

bool vlox_rb_can_extend_target(const VLoxRb *rb, uint32_t tick) {
    if (!rb || !rb->sealed || !phase_open(rb)) return false;
    if (rb->target_tick >= tick) return true;
    if (tick < rb->seal_base) return false;
    // The + 1 counts the base tick itself: base 100 and tick 131 need 32 rows.
    return uint64_t(tick) - rb->seal_base + 1 <= extension_limit(rb);
}

bool vlox_rb_extend_target(VLoxRb *rb, uint32_t tick) {
    if (!rb || !rb->sealed || !phase_open(rb)) return false;
    if (rb->target_tick < tick) {
        if (tick < rb->seal_base) return false;
        const uint64_t c = uint64_t(tick) - rb->seal_base + 1;
        if (c > extension_limit(rb)) return false;
        // Only the new indices are filled; rows and marks already in the span stay as they are.
        // The checks above come first, so a refused extension changes nothing.
        for (uint32_t i = rb->seal_span; i < c; i++) fill_index(rb, i);
        rb->target_tick = tick;
        rb->seal_span = uint32_t(c);
    }
    // This also happens when the target already reached the tick and no row was added.
    if (rb->phase == VLOX_RB_VERIFY) rb->phase = VLOX_RB_REPLAY;
    return true;
}

bool vlox_rb_resign_slot_range(VLoxRb *rb, int seat, uint32_t first, uint32_t last) {
    if (!rb || !rb->sealed || last < first || seat < 0 || seat >= kVLoxRbSeatColumns) return false;
    // Only ticks inside the span are visited.
    const uint64_t span_end = uint64_t(rb->seal_base) + rb->seal_span;  // exclusive
    // Clips the request to a half-open range: a span of 100 to 107 and a request for 95 to 103
    // give lo 100 and hi 104. In 64 bits, last + 1 cannot wrap.
    const uint64_t lo = std::max<uint64_t>(first, rb->seal_base);
    const uint64_t hi = std::min<uint64_t>(uint64_t(last) + 1, span_end);
    const bool local = uint32_t(seat) == rb->config.local_seat;
    for (uint64_t t = lo; t < hi; t++) {
        const uint32_t i = uint32_t(t - rb->seal_base);
        KytInputRow tmp;
        if (!get_row(rb, seat, uint32_t(t), &tmp)) continue;
        tmp.tick = uint32_t(t);
        row_at(rb, i, seat) = tmp;
        // Marks are only added here, and unlike in fill_index the local seat gets them too.
        if (tmp.valid && (local || !tmp.predicted)) set_mark(rb, seat, i, true);
    }
    return true;
}

bool vlox_rb_tick_in_sealed_span(const VLoxRb *rb, uint32_t tick) { return rb && in_span(rb, tick); }

// A refused request leaves *out untouched; inside the span the row is copied even when its valid
// flag is 0.
uint8_t vlox_rb_get_sealed_frame(const VLoxRb *rb, int seat, uint32_t tick, KytInputRow *out) {
    if (!rb || !out || seat < 0 || seat >= kVLoxRbSeatColumns || !in_span(rb, tick)) return 0;
    *out = row_at(rb, tick - rb->seal_base, seat);
    return out->valid;
}

bool vlox_rb_seat_row_authoritative(const VLoxRb *rb, int seat, uint32_t tick) {
    if (!rb || seat < 0 || seat >= kVLoxRbSeatColumns || !in_span(rb, tick)) return false;
    const uint32_t i = tick - rb->seal_base;
    const KytInputRow &r = row_at(rb, i, seat);
    if (uint32_t(seat) == rb->config.local_seat) return r.valid != 0;
    // A mark is enough even if the stored row is predicted, as vlox_rb_apply_peer_seal_rows marks
    // those too.
    if (i < kVLoxRbMarkedTicks && (rb->peer_marks[seat] >> i & 1)) return true;
    return r.valid && !r.predicted;
}

bool vlox_rb_peer_seal_rows_complete(const VLoxRb *rb, int seat) {
    if (!rb || !rb->sealed || seat < 0 || seat >= kVLoxRbSeatColumns) return false;
    const uint64_t mask = completion_mask(rb->seal_span);
    return (rb->peer_marks[seat] & mask) == mask;
}

bool vlox_rb_all_peer_seal_rows_complete(const VLoxRb *rb) {
    if (!rb || !rb->sealed) return false;
    uint32_t seats = rb->config.seat_count;
    // A seat count out of range falls back to checking every column.
    if (seats < 1 || seats > kVLoxRbSeatColumns) seats = kVLoxRbSeatColumns;
    for (uint32_t s = 0; s < seats; s++)
        if (s != rb->config.local_seat && !vlox_rb_peer_seal_rows_complete(rb, int(s))) return false;
    return true;
}

bool vlox_rb_export_seal_rows_chunk(const VLoxRb *rb, int seat, uint32_t start, uint32_t max_rows,
                                    KytInputRow *out_rows, uint32_t *out_count) {
    if (!rb || !out_rows || !out_count || !rb->sealed || seat < 0 || seat >= kVLoxRbSeatColumns) return false;
    // A start at or past the end succeeds with 0 rows, and testing it first keeps the subtraction
    // from wrapping. Span 10, start 8 and max_rows 4 give 2.
    const uint32_t c = start >= rb->seal_span ? 0 : std::min(max_rows, rb->seal_span - start);
    for (uint32_t k = 0; k < c; k++) out_rows[k] = row_at(rb, start + k, seat);
    *out_count = c;
    return true;
}

bool vlox_rb_apply_peer_seal_rows(VLoxRb *rb, uint32_t epoch_id, uint32_t seal_base, uint32_t peer_target, int seat,
                                  uint32_t start, const KytInputRow *rows, uint32_t count) {
    if (!rb || !rows || !rb->sealed || seat < 0 || seat >= kVLoxRbSeatColumns) return false;
    if (uint32_t(seat) == rb->config.local_seat) return false;
    if (epoch_id != rb->epoch_id || seal_base != rb->seal_base || peer_target < rb->target_tick) return false;
    if (peer_target > rb->target_tick && !vlox_rb_extend_target(rb, peer_target)) return false;
    uint32_t taken = 0;
    for (uint32_t i = start; i < rb->seal_span && taken < count; i++) {
        // `taken` also advances over invalid rows, so rows[k] stays paired with index start + k.
        // Rows past the span are ignored.
        const KytInputRow &r = rows[taken++];
        if (!r.valid) continue;
        KytInputRow &stored = row_at(rb, i, seat);
        // A peer's predicted row does not replace a confirmed one, yet the index is marked either
        // way.
        const bool keep_confirmed = r.predicted && stored.valid && !stored.predicted;
        if (!keep_confirmed) {
            stored = r;
            stored.tick = rb->seal_base + i;
        }
        set_mark(rb, seat, i, true);
    }
    return true;
}
