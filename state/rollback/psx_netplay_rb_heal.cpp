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
    return s.post_fmv_platform_nondet || s.post_fmv_platform_keep_tick || s.platform_kf_next_sim;
}

// The mode's end takes back the lockstep window it raised: it outlived the
// mode (300 ticks from the kept tip) after the cores rematched, and in it the
// host refused every peer's episode and started no fork recovery, so a
// misprediction on the peer kept the machines apart up to the stop.
void clear_platform(const char *reason) {
    PsxRbState &s = g_rbs;
    rb_log("psxtovrel: rb §114 platform nondet cleared (%s)", reason);
    s.post_fmv_platform_nondet = 0;
    s.post_fmv_platform_keep_tick = s.platform_kf_next_sim = s.platform_kf_stream_count = 0;
    if (!s.lockstep_raised_by_platform) return;
    s.lockstep_raised_by_platform = 0;
    if (s.fmv_lockstep_until <= s.lockstep_before_platform) return;
    rb_log("psxtovrel: rb platform lockstep window ended %u→%u (%s)", s.fmv_lockstep_until, s.lockstep_before_platform,
           reason);
    s.fmv_lockstep_until = s.lockstep_before_platform;
}

void clear_cooldown(const char *reason) {
    PsxRbState &s = g_rbs;
    s.rewind_cooldown_until = 0;
    s.promote_sweep = 0;
    rb_log("psxtovrel: rb rewind cooldown cleared (%s)", reason);
}

void arm_desync_hold(uint32_t live) {
    g_rbs.fmv_unmatched_desync = 1;
    g_rbs.fmv_unmatched_desync_arm_sim = live ? live : 1;
}

void stick(uint32_t until, uint32_t fork, uint32_t tip) {
    PsxRbState &s = g_rbs;
    raise(s.post_fmv_heal_sticky_until, until);
    s.post_fmv_heal_fork_tick = fork;
    rb_log("psxtovrel: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)",
           s.post_fmv_heal_sticky_until, fork, tip);
}

}  // namespace

void rb_clear_heal_sticky(const char *reason) {
    PsxRbState &s = g_rbs;
    rb_log("psxtovrel: rb post-FMV heal sticky cleared (%s)", reason);
    s.post_fmv_heal_sticky_until = s.post_fmv_heal_fork_tick = 0;
    s.post_fmv_heal_loop_fork = 0;
    s.post_fmv_heal_loop_count = 0;
}

void rb_clear_fmv_desync_hold(const char *reason) {
    PsxRbState &s = g_rbs;
    s.fmv_unmatched_desync = 0;
    s.fmv_unmatched_desync_arm_sim = 0;
    if (platform_set()) clear_platform(reason ? reason : "FMV DESYNC invent-hold cleared");
    rb_log("psxtovrel: rb FMV DESYNC invent-hold cleared (%s)", reason ? reason : "?");
    clear_cooldown(reason ? reason : "?");
}

void psx_netplay_rb_clear_fmv_desync_hold(const char *reason) {
    if (g_rbs.fmv_unmatched_desync) rb_clear_fmv_desync_hold(reason);
}

void psx_netplay_rb_request_post_fmv_heal_kf() {
    PsxRbState &s = g_rbs;
    if (!rb_post_fmv_heal_eligible()) return;
    if (s.post_fmv_heal_loop_count >= kHealLoopLimit && s.post_fmv_heal_loop_fork && !s.post_fmv_platform_nondet)
        return;
    s.request_post_fmv_heal = 1;
    rb_log(
        "psxtovrel: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
        "platform=%d)",
        s.post_fmv_heal_sticky_until, s.post_fmv_heal_loop_count, s.post_fmv_platform_nondet);
}

void psx_netplay_rb_request_fork_heal_kf() {
    PsxRbState &s = g_rbs;
    if (!rb_fmv_media_kf()) return;
    if (rb_post_fmv_heal_eligible()) {
        psx_netplay_rb_request_post_fmv_heal_kf();
        s.fork_heal_kf = s.request_post_fmv_heal;
        return;
    }
    if (s.request_post_fmv_heal) return;
    s.request_post_fmv_heal = 1;
    s.fork_heal_kf = 1;
    rb_log("psxtovrel: rb fork heal KF requested (hc-fork outside the movie windows — the host's snapshot travels)");
}

void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char *why) {
    PsxRbState &s = g_rbs;
    s.post_fmv_platform_nondet = 1;
    const uint32_t l = live ? live : tip;
    arm_desync_hold(l);
    uint32_t shown_fork = fork;
    if (tip) {
        s.post_fmv_platform_keep_tick = tip;
        shown_fork = fork ? fork : tip;
        stick(plus_sticky(tip), shown_fork, tip);
        if (!s.lockstep_raised_by_platform) {
            s.lockstep_raised_by_platform = 1;
            s.lockstep_before_platform = s.fmv_lockstep_until;
        }
        raise(s.fmv_lockstep_until, plus_sticky(tip));
    } else if (fork) {
        stick(plus_sticky(fork), fork, fork);
    }
    s.post_fmv_heal_loop_count = 0;
    s.request_post_fmv_heal = s.post_fmv_heal_kf = 0;
    s.platform_kf_next_sim = l + kStreamTicks;
    clear_cooldown("§114 platform nondet");
    rb_log(
        "psxtovrel: rb §114 platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF stream "
        "iv=%u (%s)",
        s.post_fmv_platform_keep_tick, shown_fork, l, kStreamTicks, why ? why : "?");
}

void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char *why) {
    PsxRbState &s = g_rbs;
    const char *reason = why ? why : "?";
    const uint32_t m = through > fork ? through : fork;
    if (m && s.b.hash_confirm) kyt_hc_prime_after(s.b.hash_confirm, m);
    s.platform_accepted_fork = fork ? fork : m;
    s.request_post_fmv_heal = s.post_fmv_heal_kf = 0;
    s.platform_kf_stream_count = 0;
    if (platform_set()) clear_platform(reason);
    if (s.post_fmv_heal_sticky_until || s.post_fmv_heal_fork_tick) rb_clear_heal_sticky(reason);
    if (s.fmv_unmatched_desync) rb_clear_fmv_desync_hold(reason);
    psx_netplay_hc_fork_recovery_clear();
    rb_log(
        "psxtovrel: rb §115 platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for this "
        "tip+1",
        through, fork, reason);
}

int psx_netplay_rb_platform_fork_accepted(uint32_t tick, int) {
    return g_rbs.platform_accepted_fork && g_rbs.platform_accepted_fork == tick ? 1 : 0;
}
