#pragma once
// What the machines of a rollback session agree on: the agreed watermark,
// its advertisement and the peers' resolved tick, and the limits peer
// refusals and baseline forks set on the load tick.
#include <cstdint>

#include "state/rollback/psx_netplay_rb_common.h"

// What the machines agree on: the span of ticks known to be identical on all
// of them, the peers' resolved tick and the gate that waits for it, and the
// limits peer refusals and baseline forks set on the load tick.
struct RbAgreement {
    int valid;
    uint32_t through, span_lo;
    uint32_t peer_resolved_through;
    uint64_t peer_resolved_wait_t0_ms;
    int peer_resolved_gate_expired, past_frontier_sticky;
    uint32_t local_advertised_through;
    uint64_t peer_resolved_hb_last_ms;
    uint32_t peer_nack_floor;        // no load at or below it is chosen
    uint32_t peer_ahead_force_load;  // forced by a NACK from a peer ahead
    int peer_ahead_light_episode;    // the light episode that follows it
    uint32_t bl_fork_cap;            // loads must lie below it (0: none)
    uint32_t fork_streak, fork_streak_tick;
};
RbAgreement &rb_agreed();

void advertise_agreed_resolved(uint32_t tick);
void apply_peer_resolved(uint32_t tick);
// Every RB_RESOLVED the session holds, applied.
void apply_pending_peer_resolved();
bool peer_resolved_gate_blocks(uint32_t tick);
void advance_agreed_watermark_from_hc();
void heal_agreed_watermark_if_aged_out();
void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t start, uint32_t interval, const char *label,
                                          uint32_t hc_tick);
// A tick a peer sent is at most the local sim tick plus the tip runway and the
// widest prediction window; one beyond is refused and logged once per kind
// (0..15).
bool rb_peer_tick_plausible(uint32_t tick, int kind, const char *what);
