/*
 * Finds the tick up to which both machines' digests agree. Noting a digest stores it in that
 * side's ring and then walks the mark forward while both sides answer the next tick with equal
 * values. The peek functions explain a mark that stands still without changing it, and healing
 * moves it past a tick lost from both rings. Reset and prime set where the walk starts.
 */
#include "state/kyt/kyt_hash_confirm.h"

#include <cstring>

namespace {

constexpr uint32_t kLastTick = 0xFFFFFFFFu;

// A slot answers for the exact tick it holds. Ticks 5 and 133 share slot 5, so once 133 is noted,
// 5 is no longer answered.
bool side_answers(const uint32_t *ticks, const uint8_t *valid, uint32_t tick) {
    const uint32_t i = tick % kKytTickRing;
    return valid[i] && ticks[i] == tick;
}
bool local_answers(const KytHashConfirm *hc, uint32_t t) { return side_answers(hc->local_ticks, hc->local_valid, t); }
bool peer_answers(const KytHashConfirm *hc, uint32_t t) { return side_answers(hc->peer_ticks, hc->peer_valid, t); }

// has_confirmed tells "nothing yet" from "tick 0 confirmed". After the last tick the + 1 would
// wrap to 0, so callers test at_end first.
uint32_t next_to_confirm(const KytHashConfirm *hc) { return hc->has_confirmed ? hc->confirmed_through + 1 : 0; }
bool at_end(const KytHashConfirm *hc) { return hc->has_confirmed && hc->confirmed_through == kLastTick; }

// Moves the mark over every following tick whose two digests are equal.
void advance(KytHashConfirm *hc) {
    if (at_end(hc)) return;
    for (uint32_t t = next_to_confirm(hc);; t++) {
        const uint32_t i = t % kKytTickRing;
        // Digests may arrive out of order: with the mark at 3 and ticks 5 and 6 already paired,
        // completing tick 4 takes it straight to 6.
        if (!local_answers(hc, t) || !peer_answers(hc, t) || hc->local_digests[i] != hc->peer_digests[i]) return;
        hc->confirmed_through = t;
        hc->has_confirmed = 1;
        // Without this stop t++ would wrap to 0 and the walk would go on from there.
        if (t == kLastTick) return;
    }
}

void note(KytHashConfirm *hc, uint32_t *ticks, uint32_t *digests, uint8_t *valid, uint32_t tick, uint32_t digest) {
    const uint32_t i = tick % kKytTickRing;
    ticks[i] = tick;
    digests[i] = digest;
    valid[i] = 1;
    advance(hc);
}

}  // namespace

void kyt_hc_reset(KytHashConfirm *hc) {
    if (hc) std::memset(hc, 0, sizeof *hc);
}

void kyt_hc_prime_after(KytHashConfirm *hc, uint32_t tick) {
    if (!hc) return;
    // Carried across the memset, which would otherwise restart the count.
    const uint32_t primes = hc->primes + 1;
    std::memset(hc, 0, sizeof *hc);
    hc->confirmed_through = tick;
    hc->has_confirmed = 1;
    hc->primes = primes;
}

void kyt_hc_note_local(KytHashConfirm *hc, uint32_t tick, uint32_t digest) {
    if (hc) note(hc, hc->local_ticks, hc->local_digests, hc->local_valid, tick, digest);
}

void kyt_hc_note_peer(KytHashConfirm *hc, uint32_t tick, uint32_t digest) {
    if (hc) note(hc, hc->peer_ticks, hc->peer_digests, hc->peer_valid, tick, digest);
}

// 0 can also mean that tick 0 is confirmed; kyt_hc_confirm_through(hc, 0) tells the two apart.
uint32_t kyt_hc_resolved_through(const KytHashConfirm *hc) {
    return hc && hc->has_confirmed ? hc->confirmed_through : 0;
}

bool kyt_hc_confirm_through(const KytHashConfirm *hc, uint32_t tick) {
    return hc && hc->has_confirmed && hc->confirmed_through >= tick;
}

bool kyt_hc_local_digest(const KytHashConfirm *hc, uint32_t tick, uint32_t *out) {
    if (!hc || !local_answers(hc, tick)) return false;
    if (out) *out = hc->local_digests[tick % kKytTickRing];
    return true;
}

bool kyt_hc_peer_digest(const KytHashConfirm *hc, uint32_t tick, uint32_t *out) {
    if (!hc || !peer_answers(hc, tick)) return false;
    if (out) *out = hc->peer_digests[tick % kKytTickRing];
    return true;
}

bool kyt_hc_peek_mismatch(const KytHashConfirm *hc, uint32_t *tick, uint32_t *local, uint32_t *peer) {
    if (!hc || at_end(hc)) return false;
    const uint32_t t = next_to_confirm(hc);
    const uint32_t i = t % kKytTickRing;
    // A tick missing on either side is still pending and does not count as a mismatch.
    if (!local_answers(hc, t) || !peer_answers(hc, t) || hc->local_digests[i] == hc->peer_digests[i]) return false;
    if (tick) *tick = t;
    if (local) *local = hc->local_digests[i];
    if (peer) *peer = hc->peer_digests[i];
    return true;
}

bool kyt_hc_peek_aged_fork(const KytHashConfirm *hc, uint32_t *tick) {
    if (!hc || !hc->has_confirmed || at_end(hc)) return false;
    const uint32_t gap = hc->confirmed_through + 1;
    const uint32_t g = gap % kKytTickRing;
    // Both slots must hold a later tick: with the mark at 10, the gap is 11 and its slot may hold
    // 139.
    if (!hc->local_valid[g] || !hc->peer_valid[g] || hc->local_ticks[g] <= gap || hc->peer_ticks[g] <= gap)
        return false;
    for (uint32_t i = 0; i < kKytTickRing; i++) {
        const uint32_t u = hc->local_ticks[i];
        if (!hc->local_valid[i] || !hc->peer_valid[i] || hc->peer_ticks[i] != u || u <= hc->confirmed_through) continue;
        if (hc->local_digests[i] == hc->peer_digests[i]) continue;
        if (tick) *tick = gap;
        return true;
    }
    return false;
}

bool kyt_hc_heal_stale_gap(KytHashConfirm *hc) {
    if (!hc || !hc->has_confirmed || at_end(hc)) return false;
    const uint32_t gap = hc->confirmed_through + 1;
    if (local_answers(hc, gap) || peer_answers(hc, gap)) return false;  // pending, not a gap
    bool found = false;
    uint32_t newest = 0;
    for (uint32_t i = 0; i < kKytTickRing; i++) {
        const uint32_t u = hc->local_ticks[i];
        if (!hc->local_valid[i] || !hc->peer_valid[i] || hc->peer_ticks[i] != u || u <= hc->confirmed_through) continue;
        // One differing pair refuses the jump before the mark is touched, so a fork is not skipped
        // over.
        if (hc->local_digests[i] != hc->peer_digests[i]) return false;
        if (!found || u > newest) newest = u;
        found = true;
    }
    if (!found) return false;
    // Ticks before the newest pair that no longer have a pair of their own are passed over
    // uncompared.
    hc->confirmed_through = newest;
    return true;
}
