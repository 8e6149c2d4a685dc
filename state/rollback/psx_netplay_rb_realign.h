#pragma once
// Live realigns: a snapshot load outside an episode, back to a tick every
// machine agrees on; and the failures that abort an episode with one.
#include <cstdint>

#include "state/rollback/psx_netplay_rb_common.h"

// What failed in an episode that ends with a realign. The kind decides the
// handling; the text is what the log and the peers' ABORT reason carry.
enum class RbAbortKind { other, post, baseline, resim_core, fmv_media, desync };

struct RbAbortReason {
    RbAbortKind kind;
    uint32_t tick;  // resim_core: the diverging sim tick; fmv_media: the load tick
    char text[160];
};

// The reasons of the failures that abort with a realign.
RbAbortReason rb_reason(RbAbortKind kind, uint32_t tick, const char *text);
RbAbortReason rb_reason_post_core(uint32_t local, uint32_t peer);
RbAbortReason rb_reason_post_av(uint32_t local, uint32_t peer);
// "baseline <what> mismatch local=... peer=...<detail>"
RbAbortReason rb_reason_baseline(const char *what, uint32_t local, uint32_t peer, const char *detail);
RbAbortReason rb_reason_resim_core(uint32_t sim, uint32_t local, uint32_t peer);
RbAbortReason rb_reason_fmv_media_load(uint32_t load);
RbAbortReason rb_reason_verify_timeout();
void abort_episode_realign(const RbAbortReason &reason);
bool pick_realign_tip(uint32_t *tick);
bool honor_peer_abort_realign(uint32_t tick, int applied, const RbAbortReason &reason);

void schedule_live_realign(uint32_t tick, const char *reason);
void realign_invalidate_evidence(uint32_t tick);
// The newest tick after `tick` whose input a remote seat's wire ring has
// already overwritten with one a ring's length later (0: none).
uint32_t rb_wire_overwritten_through(uint32_t tick);
