#pragma once
// The end of a rollback episode at its target: the tip hold that keeps it
// open while the game runs on, the tip extension that folds late inputs into
// it, and the ownership chain that catches up with a frontier far ahead.
#include <cstdint>

#include "state/rollback/psx_netplay_rb_common.h"

// The tip hold: the episode kept open at its target while the game runs on.
struct RbTipHold {
    uint32_t until;
    uint64_t enter_ms, quiet_t0_ms;
    int block_quiet;
    uint32_t coalesce_n;
    uint64_t holdoff_t0_ms;  // the end of the last tip hold
    int rereplay_pending;
    uint32_t rereplay_from, rereplay_mismatch;
    int rereplay_seat;  // the seat corrected at the mismatch
};
RbTipHold &rb_tip_hold();

// The tip extension: late inputs folded into the open episode.
struct RbTipExtend {
    int rereplay;  // the pending load belongs to a tip-extension re-replay
    uint32_t prime_tick, from_tick;
};
RbTipExtend &rb_tip_extend();

// Tip hold and tip extension back to idle (the end of the last hold stays).
void rb_clear_tip_hold_fields();
// Within 300 ms after a tip-hold finalise.
bool rb_tip_hold_holdoff();
void enter_tip_hold(uint32_t tip);
void finalize_tip_hold();
// The pump's tip-hold release step.
void tip_hold_release();
// The 16-bit buttons on the wire for a seat at a tick, or -1.
int32_t tip_hold_peek_buttons(int seat, uint32_t tick);
// A seat's buttons at a tick: its valid history row, else the wire's; -1 for none.
int32_t tip_hold_seat_buttons(int seat, uint32_t tick);
bool tip_hold_wire_pending_release(uint32_t tip);
bool flush_tip_hold_deferred_rereplay();
bool maybe_abandon_tip_extend();
bool tip_extend_keep_live(uint32_t tick);

// The ownership chain: episodes chained to catch up with a confirmed
// frontier far ahead, and its hold-off after it ended.
struct RbOwnership {
    int chain;
    uint32_t chain_frontier, chain_hops, chain_origin_tip;
    int skip_snap;  // the next load may restore the pin instead of the ring
    uint64_t chain_suppress_until_ms;
    uint32_t chain_suppress_until_tip;
};
RbOwnership &rb_ownership();
// Commits the open episode through tip: counted, the agreed span from
// span_lo, the commit sent to the peers and a BEGIN of it stashed dropped.
void rb_commit_episode(uint32_t tip, uint32_t span_lo);
// After a commit: the episode's session, tip hold, flags, wire state and fork
// limits back to idle.
void rb_clear_committed_episode();
// Ownership after a verify match, and the exit to live play.
void ownership_on_post_match(uint32_t tip);
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char *reason, bool arm);
