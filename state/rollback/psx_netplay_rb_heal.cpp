// After a movie: the heal keyframe episode a silent core fork asks for, the
// platform divergence mode that repeated heals at one fork lead to (the
// session stays live, invention stays off, keyframes are streamed), the
// acceptance of the fork that ends it, and the desync hold's clearing.
#include <cstdio>

#include "netplay/session/psx_netplay.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"

namespace {

// Decides when a core fork after a movie asks for a keyframe episode, and moves the session into
// and out of platform divergence mode. Requests only set flags in the shared heal record, and the
// episode itself is begun elsewhere. Entering the mode arms the desync hold, the heal's sticky
// window and a raised lockstep window together. Accepting the fork, or clearing the desync hold,
// takes the mode down again and restores the lockstep end saved on entry.
constexpr uint32_t kStickyTicks = 300;
constexpr uint32_t kStreamTicks = 16;
// Requests stop once the loop count reaches this with a loop fork recorded, unless platform mode
// is on.
constexpr uint32_t kHealLoopLimit = 4;

// tick + 300, saturating at the largest tick.
uint32_t plus_sticky(uint32_t tick) { return tick > 0xFFFFFFFFu - kStickyTicks ? 0xFFFFFFFFu : tick + kStickyTicks; }

// Moves a deadline only forward, so a later call with an earlier tick can't shorten a window
// already granted.
void raise(uint32_t &field, uint32_t value) {
    if (field < value) field = value;
}

// Any one leftover counts, so a kept tip or a scheduled keyframe is still cleaned up when the flag
// itself is 0.
bool platform_set() {
    const RbPlatform &platform = rb_platform();
    return platform.nondet || platform.keep_tick || platform.kf_next_sim;
}

// The mode's end takes back the lockstep window it raised: it outlived the
// mode (300 ticks from the kept tip) after the cores rematched, and in it the
// host refused every peer's episode and started no fork recovery, so a
// misprediction on the peer kept the machines apart up to the stop.
void clear_platform(const char *reason) {
    RbFmv &fmv = rb_fmv();
    RbPlatform &platform = rb_platform();
    rb_log("psxtovrel: rb §114 platform nondet cleared (%s)", reason);
    platform.nondet = 0;
    platform.keep_tick = platform.kf_next_sim = platform.kf_stream_count = 0;
    if (!platform.lockstep_raised) return;
    platform.lockstep_raised = 0;
    // With an earlier end of 1500 and a tip of 1000, the raise to 1300 changed nothing, so there
    // is nothing to take back. With an earlier end of 1100, the window drops from 1300 to 1100.
    if (fmv.lockstep_until <= platform.lockstep_before) return;
    rb_log("psxtovrel: rb platform lockstep window ended %u→%u (%s)", fmv.lockstep_until, platform.lockstep_before,
           reason);
    fmv.lockstep_until = platform.lockstep_before;
}

void clear_cooldown(const char *reason) {
    RbAborts &aborts = rb_aborts();
    aborts.rewind_cooldown_until = 0;
    aborts.promote_sweep = 0;
    rb_log("psxtovrel: rb rewind cooldown cleared (%s)", reason);
}

void arm_desync_hold(uint32_t live) {
    RbFmv &fmv = rb_fmv();
    fmv.unmatched_desync = 1;
    // Tick 0 is stored as 1, because the clearing code uses 0 for a hold that isn't armed.
    fmv.unmatched_desync_arm_sim = live ? live : 1;
}

void stick(uint32_t until, uint32_t fork, uint32_t tip) {
    RbHeal &heal = rb_heal();
    raise(heal.sticky_until, until);
    heal.fork_tick = fork;
    rb_log("psxtovrel: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)",
           heal.sticky_until, fork, tip);
}

}  // namespace

void rb_clear_heal_sticky(const char *reason) {
    RbHeal &heal = rb_heal();
    rb_log("psxtovrel: rb post-FMV heal sticky cleared (%s)", reason);
    heal.sticky_until = heal.fork_tick = 0;
    heal.loop_fork = 0;
    heal.loop_count = 0;
}

void rb_clear_fmv_desync_hold(const char *reason) {
    RbFmv &fmv = rb_fmv();
    fmv.unmatched_desync = 0;
    fmv.unmatched_desync_arm_sim = 0;
    // Platform mode ends with the hold, even if the hold flag was already 0 when this was called.
    if (platform_set()) clear_platform(reason ? reason : "FMV DESYNC invent-hold cleared");
    rb_log("psxtovrel: rb FMV DESYNC invent-hold cleared (%s)", reason ? reason : "?");
    clear_cooldown(reason ? reason : "?");
}

void psx_netplay_rb_clear_fmv_desync_hold(const char *reason) {
    if (rb_fmv().unmatched_desync) rb_clear_fmv_desync_hold(reason);
}

void psx_netplay_rb_request_post_fmv_heal_kf() {
    RbHeal &heal = rb_heal();
    const RbPlatform &platform = rb_platform();
    if (!rb_post_fmv_heal_eligible()) return;
    // Entering platform mode resets the count, and while the mode lasts the limit doesn't apply.
    if (heal.loop_count >= kHealLoopLimit && heal.loop_fork && !platform.nondet) return;
    heal.request = 1;
    rb_log(
        "psxtovrel: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
        "platform=%d)",
        heal.sticky_until, heal.loop_count, platform.nondet);
}

void psx_netplay_rb_request_fork_heal_kf() {
    RbHeal &heal = rb_heal();
    if (!rb_fmv_media_kf()) return;
    if (rb_post_fmv_heal_eligible()) {
        psx_netplay_rb_request_post_fmv_heal_kf();
        // The call above may decline at the loop limit, so the mark follows the request flag
        // instead of being set outright.
        heal.fork_kf = heal.request;
        return;
    }
    // A request already pending keeps its own fork mark.
    if (heal.request) return;
    heal.request = 1;
    heal.fork_kf = 1;
    rb_log("psxtovrel: rb fork heal KF requested (hc-fork outside the movie windows — the host's snapshot travels)");
}

void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char *why) {
    RbFmv &fmv = rb_fmv();
    RbHeal &heal = rb_heal();
    RbPlatform &platform = rb_platform();
    platform.nondet = 1;
    const uint32_t l = live ? live : tip;
    arm_desync_hold(l);
    uint32_t shown_fork = fork;
    if (tip) {
        platform.keep_tick = tip;
        shown_fork = fork ? fork : tip;
        stick(plus_sticky(tip), shown_fork, tip);
        // Saved on the first entry only: a second entry would otherwise record the already raised
        // end as the one to restore.
        if (!platform.lockstep_raised) {
            platform.lockstep_raised = 1;
            platform.lockstep_before = fmv.lockstep_until;
        }
        raise(fmv.lockstep_until, plus_sticky(tip));
    } else if (fork) {
        stick(plus_sticky(fork), fork, fork);
    }
    heal.loop_count = 0;
    heal.request = heal.kf = 0;
    // The first streamed keyframe falls due 16 ticks after the live tick, or after the tip when
    // live is 0.
    platform.kf_next_sim = l + kStreamTicks;
    clear_cooldown("§114 platform nondet");
    rb_log(
        "psxtovrel: rb §114 platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF stream "
        "iv=%u (%s)",
        platform.keep_tick, shown_fork, l, kStreamTicks, why ? why : "?");
}

void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char *why) {
    const RbBinding &bind = rb_binding();
    RbHeal &heal = rb_heal();
    RbPlatform &platform = rb_platform();
    const char *reason = why ? why : "?";
    // The later of the two ticks, so confirms are primed past both: through 900 and fork 920 give
    // 920.
    const uint32_t m = through > fork ? through : fork;
    if (m && bind.slots.hash_confirm) kyt_hc_prime_after(bind.slots.hash_confirm, m);
    platform.accepted_fork = fork ? fork : m;
    heal.request = heal.kf = 0;
    platform.kf_stream_count = 0;
    // Runs before the desync hold is cleared, so that step finds the mode already down and doesn't
    // end it twice.
    if (platform_set()) clear_platform(reason);
    if (heal.sticky_until || heal.fork_tick) rb_clear_heal_sticky(reason);
    if (rb_fmv().unmatched_desync) rb_clear_fmv_desync_hold(reason);
    psx_netplay_hc_fork_recovery_clear();
    rb_log(
        "psxtovrel: rb §115 platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for this "
        "tip+1",
        through, fork, reason);
}

int psx_netplay_rb_platform_fork_accepted(uint32_t tick, int) {
    const RbPlatform &platform = rb_platform();
    // Matches that single tick only. The zero test keeps tick 0 from matching when no fork has
    // been accepted.
    return platform.accepted_fork && platform.accepted_fork == tick ? 1 : 0;
}
