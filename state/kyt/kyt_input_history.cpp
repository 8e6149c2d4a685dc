/*
 * Keeps recent input rows for each seat in a ring indexed by tick. Storing, promoting and
 * inventing overwrite the slot at tick % 128, and reading checks the stored tick because ticks 128
 * apart share a slot. Invented rows start from a neutral one, and hold-last then copies the
 * controls of an earlier row into it.
 */
#include "state/kyt/kyt_input_history.h"

#include <cstring>

#include "state/vlox/vlox_input_contract.h"

namespace {

bool seat_ok(const KytInputHistory *h, int seat) { return h && seat >= 0 && seat < h->seat_count; }

KytInputRow &slot(KytInputHistory *h, int seat, uint32_t tick) { return h->rows[seat][tick % kKytTickRing]; }

KytInputRow neutral_predicted(uint32_t tick) {
    KytInputRow r{};
    r.tick = tick;
    r.buttons = 0xFFFF;
    r.predicted = 1;
    r.valid = 1;
    return r;
}

// Stores an invented row and counts it.
bool store_invented(KytInputHistory *h, int seat, const KytInputRow &row, KytInputRow *out) {
    slot(h, seat, row.tick) = row;
    h->invented++;
    if (out) *out = row;
    return true;
}

}  // namespace

void kyt_ih_reset(KytInputHistory *h, int seat_count) {
    if (!h) return;
    std::memset(h, 0, sizeof *h);
    h->seat_count = seat_count < 1 ? 1 : seat_count > kKytMaxSeats ? kKytMaxSeats : seat_count;
}

bool kyt_ih_put(KytInputHistory *h, int seat, const KytInputRow *row) {
    if (!seat_ok(h, seat) || !row || !row->valid) return false;
    KytInputRow &r = slot(h, seat, row->tick);
    // Copies the predicted flag as given, unlike kyt_ih_promote, which clears it.
    r = *row;
    r.valid = 1;
    return true;
}

bool kyt_ih_get(const KytInputHistory *h, int seat, uint32_t tick, KytInputRow *out) {
    if (!seat_ok(h, seat) || !out) return false;
    const KytInputRow &r = h->rows[seat][tick % kKytTickRing];
    if (!r.valid || r.tick != tick) return false;
    *out = r;
    return true;
}

bool kyt_ih_invent_hold_last(KytInputHistory *h, int seat, uint32_t tick, KytInputRow *out) {
    if (!seat_ok(h, seat)) return false;
    KytInputRow row = neutral_predicted(tick);
    // The newest known row of the last 127 ticks, predicted or not.
    for (uint32_t k = 1; k < kKytTickRing && k <= tick; k++) {
        // k <= tick keeps tick - k from wrapping: for tick 2 the search looks at 1 and 0. Stopping
        // at k = 127 keeps it off the target's own slot.
        const KytInputRow &prev = slot(h, seat, tick - k);
        if (!prev.valid || prev.tick != tick - k) continue;
        // Tick and flags are not copied, so the new row stays predicted even when its source was
        // confirmed.
        row.buttons = prev.buttons;
        row.stick_x = prev.stick_x;
        row.stick_y = prev.stick_y;
        row.analog = prev.analog;
        break;
    }
    return store_invented(h, seat, row, out);
}

bool kyt_ih_invent_idle(KytInputHistory *h, int seat, uint32_t tick, KytInputRow *out) {
    if (!seat_ok(h, seat)) return false;
    return store_invented(h, seat, neutral_predicted(tick), out);
}

bool kyt_ih_promote(KytInputHistory *h, int seat, const KytInputRow *row) {
    if (!seat_ok(h, seat) || !row || !row->valid) return false;
    // Built field by field from zero, so predicted ends up 0 whatever the incoming row says.
    KytInputRow r{};
    r.tick = row->tick;
    r.buttons = row->buttons;
    r.stick_x = row->stick_x;
    r.stick_y = row->stick_y;
    r.analog = row->analog;
    r.valid = 1;
    slot(h, seat, row->tick) = r;
    h->promoted++;
    return true;
}

void kyt_ih_frame_to_contract(const KytInputRow *row, VLoxInputContractFrame *out) {
    if (!out) return;
    *out = VLoxInputContractFrame{};
    if (!row) return;
    out->tick = row->tick;
    out->buttons = row->buttons;
    out->stick_x = row->stick_x;
    out->stick_y = row->stick_y;
    // Reduced to 0 or 1; the row's analog field is not passed on.
    out->predicted = row->predicted ? 1 : 0;
}
