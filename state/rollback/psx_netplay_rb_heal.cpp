// After a movie: the heal keyframe episode a silent core fork asks for, the
// platform divergence mode that repeated heals at one fork lead to (the
// session stays live, invention stays off, keyframes are streamed), the
// acceptance of the fork that ends it, and the desync hold's clearing.
#include <cstdio>

#include "netplay/session/psx_netplay.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_internal.h"

namespace {

constexpr uint32_t kStickyTicks = 300;
constexpr uint32_t kStreamTicks = 16;
constexpr uint32_t kHealLoopLimit = 4;

// tick + 300, saturating at the largest tick.
uint32_t plus_sticky(uint32_t tick) { return tick > 0xFFFFFFFFu - kStickyTicks ? 0xFFFFFFFFu : tick + kStickyTicks; }

void raise(uint32_t &field, uint32_t value) {
    if (field < value) field = value;
}

bool platform_set() {
    const PsxRbState &s = g_rbs;
    return s.platform.nondet || s.platform.keep_tick || s.platform.kf_next_sim;
}

// The mode's end takes back the lockstep window it raised: it outlived the
// mode (300 ticks from the kept tip) after the cores rematched, and in it the
// host refused every peer's episode and started no fork recovery, so a
// misprediction on the peer kept the machines apart up to the stop.
void clear_platform(const char *reason) {
    PsxRbState &s = g_rbs;
    rb_log("psxtovrel: rb §114 platform nondet cleared (%s)", reason);
    s.platform.nondet = 0;
    s.platform.keep_tick = s.platform.kf_next_sim = s.platform.kf_stream_count = 0;
    if (!s.platform.lockstep_raised) return;
    s.platform.lockstep_raised = 0;
    if (s.fmv.lockstep_until <= s.platform.lockstep_before) return;
    rb_log("psxtovrel: rb platform lockstep window ended %u→%u (%s)", s.fmv.lockstep_until, s.platform.lockstep_before,
           reason);
    s.fmv.lockstep_until = s.platform.lockstep_before;
}

void clear_cooldown(const char *reason) {
    PsxRbState &s = g_rbs;
    s.aborts.rewind_cooldown_until = 0;
    s.aborts.promote_sweep = 0;
    rb_log("psxtovrel: rb rewind cooldown cleared (%s)", reason);
}

void arm_desync_hold(uint32_t live) {
    g_rbs.fmv.unmatched_desync = 1;
    g_rbs.fmv.unmatched_desync_arm_sim = live ? live : 1;
}

void stick(uint32_t until, uint32_t fork, uint32_t tip) {
    PsxRbState &s = g_rbs;
    raise(s.heal.sticky_until, until);
    s.heal.fork_tick = fork;
    rb_log("psxtovrel: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)",
           s.heal.sticky_until, fork, tip);
}

}  // namespace

void rb_clear_heal_sticky(const char *reason) {
    PsxRbState &s = g_rbs;
    rb_log("psxtovrel: rb post-FMV heal sticky cleared (%s)", reason);
    s.heal.sticky_until = s.heal.fork_tick = 0;
    s.heal.loop_fork = 0;
    s.heal.loop_count = 0;
}

void rb_clear_fmv_desync_hold(const char *reason) {
    PsxRbState &s = g_rbs;
    s.fmv.unmatched_desync = 0;
    s.fmv.unmatched_desync_arm_sim = 0;
    if (platform_set()) clear_platform(reason ? reason : "FMV DESYNC invent-hold cleared");
    rb_log("psxtovrel: rb FMV DESYNC invent-hold cleared (%s)", reason ? reason : "?");
    clear_cooldown(reason ? reason : "?");
}

void psx_netplay_rb_clear_fmv_desync_hold(const char *reason) {
    if (g_rbs.fmv.unmatched_desync) rb_clear_fmv_desync_hold(reason);
}

void psx_netplay_rb_request_post_fmv_heal_kf() {
    PsxRbState &s = g_rbs;
    if (!rb_post_fmv_heal_eligible()) return;
    if (s.heal.loop_count >= kHealLoopLimit && s.heal.loop_fork && !s.platform.nondet) return;
    s.heal.request = 1;
    rb_log(
        "psxtovrel: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
        "platform=%d)",
        s.heal.sticky_until, s.heal.loop_count, s.platform.nondet);
}

void psx_netplay_rb_request_fork_heal_kf() {
    PsxRbState &s = g_rbs;
    if (!rb_fmv_media_kf()) return;
    if (rb_post_fmv_heal_eligible()) {
        psx_netplay_rb_request_post_fmv_heal_kf();
        s.heal.fork_kf = s.heal.request;
        return;
    }
    if (s.heal.request) return;
    s.heal.request = 1;
    s.heal.fork_kf = 1;
    rb_log("psxtovrel: rb fork heal KF requested (hc-fork outside the movie windows — the host's snapshot travels)");
}

void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char *why) {
    PsxRbState &s = g_rbs;
    s.platform.nondet = 1;
    const uint32_t l = live ? live : tip;
    arm_desync_hold(l);
    uint32_t shown_fork = fork;
    if (tip) {
        s.platform.keep_tick = tip;
        shown_fork = fork ? fork : tip;
        stick(plus_sticky(tip), shown_fork, tip);
        if (!s.platform.lockstep_raised) {
            s.platform.lockstep_raised = 1;
            s.platform.lockstep_before = s.fmv.lockstep_until;
        }
        raise(s.fmv.lockstep_until, plus_sticky(tip));
    } else if (fork) {
        stick(plus_sticky(fork), fork, fork);
    }
    s.heal.loop_count = 0;
    s.heal.request = s.heal.kf = 0;
    s.platform.kf_next_sim = l + kStreamTicks;
    clear_cooldown("§114 platform nondet");
    rb_log(
        "psxtovrel: rb §114 platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF stream "
        "iv=%u (%s)",
        s.platform.keep_tick, shown_fork, l, kStreamTicks, why ? why : "?");
}

void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char *why) {
    PsxRbState &s = g_rbs;
    const char *reason = why ? why : "?";
    const uint32_t m = through > fork ? through : fork;
    if (m && s.bind.slots.hash_confirm) kyt_hc_prime_after(s.bind.slots.hash_confirm, m);
    s.platform.accepted_fork = fork ? fork : m;
    s.heal.request = s.heal.kf = 0;
    s.platform.kf_stream_count = 0;
    if (platform_set()) clear_platform(reason);
    if (s.heal.sticky_until || s.heal.fork_tick) rb_clear_heal_sticky(reason);
    if (s.fmv.unmatched_desync) rb_clear_fmv_desync_hold(reason);
    psx_netplay_hc_fork_recovery_clear();
    rb_log(
        "psxtovrel: rb §115 platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for this "
        "tip+1",
        through, fork, reason);
}

int psx_netplay_rb_platform_fork_accepted(uint32_t tick, int) {
    return g_rbs.platform.accepted_fork && g_rbs.platform.accepted_fork == tick ? 1 : 0;
}
