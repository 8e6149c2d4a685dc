#pragma once
// Digest confirmation ring: pairs this machine's per-tick state digests with
// the peer's and tracks the confirmed-through tick, the newest tick up to
// which every tick's two digests were seen and equal. One per session, owned
// by the netplay runtime; emulation thread only. Every function accepts a
// null ring and then does nothing, answering false or 0.
#include <cstdint>

#include "state/kyt/kyt_input_row.h"

struct KytHashConfirm {
    uint32_t local_ticks[kKytTickRing];
    uint32_t local_digests[kKytTickRing];
    uint8_t local_valid[kKytTickRing];
    uint32_t peer_ticks[kKytTickRing];
    uint32_t peer_digests[kKytTickRing];
    uint8_t peer_valid[kKytTickRing];
    uint32_t confirmed_through;
    uint8_t has_confirmed;
    // Primes so far: a reader that noted the count can tell whether the mark
    // still runs from the same prime (every tick past it compared).
    uint32_t primes;
};

// Nothing confirmed: the next tick to confirm is 0.
void kyt_hc_reset(KytHashConfirm *hc);
// Everything cleared, then confirmed through tick: confirmation resumes at tick + 1.
// Counts the prime.
void kyt_hc_prime_after(KytHashConfirm *hc, uint32_t tick);
void kyt_hc_note_local(KytHashConfirm *hc, uint32_t tick, uint32_t digest);
void kyt_hc_note_peer(KytHashConfirm *hc, uint32_t tick, uint32_t digest);
// The confirmed-through tick, 0 while nothing is confirmed.
uint32_t kyt_hc_resolved_through(const KytHashConfirm *hc);
bool kyt_hc_confirm_through(const KytHashConfirm *hc, uint32_t tick);
bool kyt_hc_local_digest(const KytHashConfirm *hc, uint32_t tick, uint32_t *out);
bool kyt_hc_peer_digest(const KytHashConfirm *hc, uint32_t tick, uint32_t *out);
// The tick after the mark when both sides answer it with differing digests.
bool kyt_hc_peek_mismatch(const KytHashConfirm *hc, uint32_t *tick, uint32_t *local, uint32_t *peer);
// Jumps the mark over a tick that neither side holds any more, to the newest
// matching pair beyond it; refused when any pair beyond it differs.
bool kyt_hc_heal_stale_gap(KytHashConfirm *hc);
// A fork older than the ring: the tick after the mark was overwritten on both
// sides by newer ticks (so the peek sees nothing there) while a pair beyond
// the mark differs (so the gap cannot heal). The mark then stays where it is
// for good; *tick gets the tick after it.
bool kyt_hc_peek_aged_fork(const KytHashConfirm *hc, uint32_t *tick);
