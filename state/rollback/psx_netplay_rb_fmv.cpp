// The rollback coordinator around the game's movies: the media window from
// the first tick with media to a settle margin after the last, the lockstep
// that follows a movie until the cores confirm again (or the desync hold when
// they never do), and the queries the scheduler, the begin and the follower
// ask of it. Every query runs the settle step first.
#include <cstdio>

#include "devices/mdec/mdec.h"
#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_trace.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/vlox/vlox_rollback.h"

namespace {

constexpr uint32_t kSettleTicks = 24;
constexpr uint32_t kLockstepMin = 180;
constexpr uint32_t kLockstepMax = 300;
constexpr uint32_t kConfirmStreak = 16;
constexpr uint32_t kUnlockGrace = 64;
constexpr uint32_t kUnmatchedLockstep = 128;
constexpr uint32_t kHealWindow = kLockstepMax + kUnlockGrace;
constexpr uint32_t kDesyncHoldTicks = 600;
constexpr uint32_t kHeartbeatTicks = 32;
// Slots of the lines logged once per sim tick.
constexpr int kFmvLogHeartbeat = 0, kFmvLogExtend = 1, kFmvLogStickyHold = 2;

void raise(uint32_t &field, uint32_t value) {
    if (field < value) field = value;
}

// Moves the end of the movie's own lockstep. While platform mode holds the
// window raised, the end it gives back when it ends moves instead (and the
// window only where it reaches beyond the raise): given back as it stood
// before the mode, the end lost the release's grace, and this machine played
// on with invented inputs while its peers, never in the mode, still held
// theirs (or held its own longer than theirs).
void set_lockstep_until(uint32_t value, bool only_raise) {
    RbFmv &fmv = rb_fmv();
    RbPlatform &platform = rb_platform();
    if (platform.lockstep_raised) {
        if (!only_raise || platform.lockstep_before < value) platform.lockstep_before = value;
        raise(fmv.lockstep_until, value);
        return;
    }
    if (!only_raise || fmv.lockstep_until < value) fmv.lockstep_until = value;
}

// The movie as the last finished tick left it, and the sim tick that stands
// for: a query in a frame or between two reads the same answer whenever it
// runs, so every machine sees the movie start and end at the same tick (the
// machine's own media flags change in the middle of a frame, and a machine
// asked there saw the end a tick or more before one asked only later).
// Without a note of the tick before, the machine itself answers.
bool movie_at(uint32_t sim, uint32_t *tick) {
    const RbFmv &fmv = rb_fmv();
    if (fmv.media_sample_valid && (fmv.media_sample_tick == sim || fmv.media_sample_tick + 1 == sim)) {
        *tick = fmv.media_sample_tick + 1;
        return fmv.media_sample != 0;
    }
    *tick = sim;
    return rb_movie_playing();
}

bool movie_now() {
    uint32_t tick = 0;
    return movie_at(rb_sim_tick(), &tick);
}

// A line logged at most once per sim tick, one slot per kind.
bool once_per_tick(int kind, uint32_t sim) {
    RbLogLimits &logs = rb_logs();
    const uint32_t bit = 1u << kind;
    if ((logs.fmv_logged_mask & bit) && logs.fmv_logged_tick[kind] == sim) return false;
    logs.fmv_logged_mask |= bit;
    logs.fmv_logged_tick[kind] = sim;
    return true;
}

void heartbeat(uint32_t sim) {
    if (sim % kHeartbeatTicks != 0 || !once_per_tick(kFmvLogHeartbeat, sim)) return;
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    rb_log(
        "psxtovrel: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x "
        "present_pend=%d",
        sim, gpu_display_is_depth24() ? 1 : 0, mdec_recently_active(8) ? 1 : 0, cdrom_xa_stream_active() ? 1 : 0,
        cdrom_fmv_stream_pending() ? 1 : 0, cd.reading, cd.mode_reg, gpu_vblank_present_pending() ? 1 : 0);
}

void media_step(uint32_t first, uint32_t sim) {
    const RbBinding &bind = rb_binding();
    RbFmv &fmv = rb_fmv();
    if (!fmv.was_in_fmv) {
        fmv.was_in_fmv = 1;
        fmv.media_lo = first;
        rb_log("psxtovrel: rb FMV rewind-defer ON (depth24/mdec; no invent)");
        if (bind.rb && vlox_rb_is_tip_holding(bind.rb)) {
            rb_log("psxtovrel: rb FMV mid TipHold — tip-hold commit through=%u", vlox_rb_get_target_tick(bind.rb));
            finalize_tip_hold();
        }
    }
    raise(fmv.media_hi, sim);
    if (fmv.media_lo == 0 || fmv.media_lo > first) fmv.media_lo = first;
    heartbeat(sim);
}

void media_ended(uint32_t sim) {
    const RbBinding &bind = rb_binding();
    RbFmv &fmv = rb_fmv();
    fmv.was_in_fmv = 0;
    raise(fmv.media_hi, sim);
    fmv.media_end_sim = sim;
    fmv.settle_until = sim + kSettleTicks;
    set_lockstep_until(sim + kLockstepMin, false);
    fmv.core_match_streak = 0;
    fmv.streak_tick_valid = 0;
    fmv.lockstep_released = 0;
    if (bind.slots.hash_confirm) {
        kyt_hc_prime_after(bind.slots.hash_confirm, sim);
        fmv.end_primes = bind.slots.hash_confirm->primes;
    }
    rb_log(
        "psxtovrel: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no invent "
        "through lockstep MIN — covers loading tip+1; hc primed)",
        sim + kSettleTicks, sim + kLockstepMin, sim + kLockstepMin, sim + kLockstepMax, kConfirmStreak);
}

// How far behind the sim tick the streak looks. In lockstep the side ahead
// stands up to the input delay beyond its peer, whose digest of a tick leaves
// with its inputs for the tick a delay later; a confirm "through sim - 1"
// only ever held on the side behind, so the side ahead never released and
// ended in the desync hold while its peer played on with invented inputs
// (and refused that peer's episodes). Looking back by the delay and a margin
// for jitter and lost commits (each commit repeats the two ticks before)
// lets both sides count the same ticks and release at the same sim tick.
uint32_t confirm_lag() {
    const int32_t *delay = rb_binding().slots.input_delay;
    const uint32_t d = delay && *delay > 2 ? uint32_t(*delay) : 2u;
    return d + 8;
}

// The hash-confirm ring has no pending mismatch and confirms through
// sim - 1 - the confirm lag (every tick up to the end of the media is
// confirmed, as the ring was primed there).
bool cores_confirmed(uint32_t sim) {
    const KytHashConfirm *hc = rb_binding().slots.hash_confirm;
    if (!hc) return false;
    uint32_t tick = 0, local = 0, peer = 0;
    if (kyt_hc_peek_mismatch(hc, &tick, &local, &peer)) return false;
    const uint32_t lag = confirm_lag() + 1;
    return kyt_hc_confirm_through(hc, sim > lag ? sim - lag : 0);
}

// The streak counts sim ticks: a second settle step at one tick adds nothing,
// so 16 confirms mean 16 ticks however often the queries run.
void count_streak(uint32_t sim, bool confirmed) {
    RbFmv &fmv = rb_fmv();
    if (!confirmed) {
        fmv.core_match_streak = 0;
        fmv.streak_tick_valid = 0;
        return;
    }
    if (fmv.streak_tick_valid && fmv.streak_tick == sim) return;
    fmv.streak_tick_valid = 1;
    fmv.streak_tick = sim;
    fmv.core_match_streak++;
}

void after_release(uint32_t sim) {
    const RbFmv &fmv = rb_fmv();
    const RbHeal &heal = rb_heal();
    const uint32_t streak = fmv.core_match_streak;
    if (fmv.unmatched_desync) {
        if (streak < kConfirmStreak) return;
        char reason[64];
        std::snprintf(reason, sizeof reason, "cores rematched streak=%u sim=%u", streak, sim);
        rb_clear_fmv_desync_hold(reason);
    }
    if (!heal.sticky_until || streak < kConfirmStreak) return;
    const uint32_t fork = heal.fork_tick;
    if (fork == 0 || fork < sim) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "cores rematched streak=%u sim=%u", streak, sim);
        rb_clear_heal_sticky(reason);
    } else if (once_per_tick(kFmvLogStickyHold, sim)) {
        rb_log(
            "psxtovrel: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u — need walk past fork before "
            "clear)",
            sim, fork);
    }
}

// Releases the lockstep with its grace after `from`: the sim tick, or the
// minimum's tick when the digests confirmed the ticks it looks back to.
void release(uint32_t sim, uint32_t from, bool at_minimum) {
    RbAborts &aborts = rb_aborts();
    RbFmv &fmv = rb_fmv();
    const uint32_t e = fmv.media_end_sim, streak = fmv.core_match_streak, cap = e + kLockstepMax;
    set_lockstep_until(from + kUnlockGrace, from == sim);
    aborts.promote_sweep = 1;
    fmv.lockstep_released = 1;
    const char *when = at_minimum ? "; cores matched at MIN" : "; cores matched";
    const char *what = "invent off through unlock_grace §113";
    if (streak >= kConfirmStreak || at_minimum) {
        if (sim >= cap && !at_minimum) when = "; MAX";
    } else {
        set_lockstep_until(sim + kUnmatchedLockstep, true);
        fmv.unmatched_desync = 1;
        fmv.unmatched_desync_arm_sim = sim;
        raise(aborts.rewind_cooldown_until, sim + kDesyncHoldTicks);
        rb_log("psxtovrel: rb rewind cooldown until sim=%u (%s)", aborts.rewind_cooldown_until,
               "FMV lockstep MAX unmatched (cores never confirmed)");
        rb_log(
            "psxtovrel: rb DESYNC — FMV lockstep MAX unmatched sim=%u streak=%u cap=%u — invent/begin held until "
            "cores rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save",
            sim, streak, cap, kConfirmStreak, kDesyncHoldTicks);
        when = "; MAX unmatched";
        what = "DESYNC hold — invent off until rematch";
    }
    rb_log(
        "psxtovrel: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; "
        "promote_sweep%s; %s)",
        sim, streak, cap, fmv.lockstep_until, kUnlockGrace, when, what);
}

// The digests confirm what a machine without delays judged at the minimum:
// the ring's mark, primed at the end of the media and not since (a heal's
// prime skips ticks unseen), has reached the tick that the minimum looks
// back to, with no mismatch pending.
bool confirmed_at_minimum(uint32_t e) {
    const KytHashConfirm *hc = rb_binding().slots.hash_confirm;
    uint32_t tick = 0, local = 0, peer = 0;
    if (!hc || hc->primes != rb_fmv().end_primes || kyt_hc_peek_mismatch(hc, &tick, &local, &peer)) return false;
    return kyt_hc_confirm_through(hc, e + kLockstepMin - (confirm_lag() + 1));
}

// The lockstep ends where every machine ends it. Cores that confirm release
// it at the minimum, with the grace from there; a machine whose digests of
// those ticks came late (lost on the way and through the hub twice as often)
// still releases on the same confirmed ticks and takes the same end, as its
// streak, broken by the wait, would have held it in the lockstep while its
// peers played on, refusing their episodes for the ticks it still held.
void release_decision(uint32_t sim) {
    const RbFmv &fmv = rb_fmv();
    const RbPlatform &platform = rb_platform();
    const uint32_t e = fmv.media_end_sim;
    if (sim < e + kLockstepMin) return;
    if (fmv.core_match_streak < kConfirmStreak && confirmed_at_minimum(e)) return release(sim, e + kLockstepMin, true);
    if (sim < e + kLockstepMax && fmv.core_match_streak < kConfirmStreak) {
        const uint32_t u = e + kLockstepMax < sim + 1 ? e + kLockstepMax : sim + 1;
        const uint32_t end = platform.lockstep_raised ? platform.lockstep_before : fmv.lockstep_until;
        if (u > end) {
            set_lockstep_until(u, true);
            if (once_per_tick(kFmvLogExtend, sim))
                rb_log("psxtovrel: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)", u, sim,
                       fmv.core_match_streak);
        }
        return;
    }
    release(sim, sim, false);
}

// The hold expires 600 ticks after it was armed, unless platform mode keeps it.
void expire_desync_hold() {
    const RbFmv &fmv = rb_fmv();
    if (!fmv.unmatched_desync || !fmv.unmatched_desync_arm_sim || rb_platform().nondet) return;
    if (rb_sim_tick() >= fmv.unmatched_desync_arm_sim + kDesyncHoldTicks)
        rb_clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

}  // namespace

// The start and the end of a movie count from the tick end that saw them,
// also when the next settle step runs some ticks later.
void rb_note_tick_end_media(uint32_t t) {
    RbFmv &fmv = rb_fmv();
    const bool playing = rb_movie_playing();
    const bool was = fmv.media_sample_valid && fmv.media_sample;
    if (playing && !was) fmv.media_start_noted = t + 1, fmv.media_end_noted = 0;
    if (!playing && was) fmv.media_end_noted = t + 1;
    fmv.media_sample_valid = 1;
    fmv.media_sample_tick = t;
    fmv.media_sample = playing ? 1 : 0;
}

void rb_update_fmv_windows() {
    RbFmv &fmv = rb_fmv();
    const uint32_t sim = rb_sim_tick();
    uint32_t at = sim;
    if (movie_at(sim, &at)) {
        const uint32_t start = fmv.media_start_noted;
        fmv.media_start_noted = 0;
        return media_step(!fmv.was_in_fmv && start && start <= at ? start : at, at);
    }
    if (fmv.was_in_fmv) {
        const uint32_t end = fmv.media_end_noted;
        fmv.media_end_noted = 0;
        media_ended(end && end <= at ? end : at);
    }
    if (!fmv.media_end_sim) return;
    const bool confirmed = cores_confirmed(sim);
    count_streak(sim, confirmed);
    if (!confirmed && fmv.lockstep_released) return;
    if (fmv.lockstep_released) return after_release(sim);
    release_decision(sim);
}

bool rb_in_fmv_defer_rewind_window() {
    const RbFmv &fmv = rb_fmv();
    rb_update_fmv_windows();
    expire_desync_hold();
    if (movie_now()) return !rb_fmv_media_kf();
    return fmv.unmatched_desync || rb_sim_tick() < fmv.settle_until;
}

bool rb_in_fmv_lockstep_window() {
    const RbFmv &fmv = rb_fmv();
    rb_update_fmv_windows();
    expire_desync_hold();
    const uint32_t sim = rb_sim_tick();
    return movie_now() || fmv.unmatched_desync || rb_post_fmv_heal_sticky_invent_hold(sim) || sim < fmv.lockstep_until;
}

bool rb_fmv_lockstep_covers(uint32_t tick) {
    const RbFmv &fmv = rb_fmv();
    rb_update_fmv_windows();
    expire_desync_hold();
    if (fmv.unmatched_desync || rb_post_fmv_heal_sticky_invent_hold(rb_sim_tick())) return true;
    if (tick < fmv.lockstep_until) return true;
    // A movie holds the lockstep from its first tick on. The ticks before it
    // ran on invented inputs like any others, and a beginner still short of
    // the movie repairs them with an episode its peers must follow.
    return movie_now() && tick >= fmv.media_lo;
}

bool rb_post_fmv_heal_sticky_invent_hold(uint32_t sim) {
    if (sim >= rb_heal().sticky_until) return false;
    const VLoxSession *session = rb_session();
    if (!session) return true;
    VLoxSessionStats stats{};
    vlox_session_get_stats(session, &stats);
    return int32_t(stats.highest_remote_tick - stats.sim_tick) > 0;
}

bool rb_fmv_tick_unsafe_for_episode(uint32_t tick) {
    const RbFmv &fmv = rb_fmv();
    if (movie_now() || fmv.unmatched_desync) return true;
    if (!fmv.media_hi && !fmv.media_end_sim) return false;
    uint32_t end = fmv.settle_until;
    if (fmv.media_hi) raise(end, fmv.media_hi + kSettleTicks);
    if (fmv.media_end_sim) raise(end, fmv.media_end_sim + kSettleTicks);
    return end != 0 && fmv.media_lo <= tick && tick <= end;
}

bool rb_post_fmv_heal_eligible() {
    const RbFmv &fmv = rb_fmv();
    const RbHeal &heal = rb_heal();
    if (!rb_fmv_media_kf() || movie_now()) return false;
    if (fmv.unmatched_desync) return true;
    const bool session = rb_session() != nullptr;
    const uint32_t sim = rb_sim_tick();
    if (fmv.media_end_sim && !fmv.lockstep_released) {
        const uint32_t e = fmv.media_end_sim;
        const uint32_t w = fmv.lockstep_until > e + kHealWindow ? fmv.lockstep_until + kUnlockGrace : e + kHealWindow;
        if (!session || sim <= w) return true;
    }
    return session ? sim < heal.sticky_until : heal.sticky_until != 0;
}

int psx_netplay_rb_fmv_defer_rewind() { return rb_in_fmv_defer_rewind_window() ? 1 : 0; }
int psx_netplay_rb_lockstep_no_invent() {
    return rb_in_fmv_lockstep_window() || psx_netplay_rb_opening_lockstep() ? 1 : 0;
}
int psx_netplay_rb_lockstep_covers(uint32_t tick) {
    return rb_fmv_lockstep_covers(tick) || psx_netplay_rb_opening_lockstep() ? 1 : 0;
}
int psx_netplay_rb_fmv_media_active() { return movie_now() ? 1 : 0; }

int psx_netplay_rb_fmv_settle_active() {
    rb_update_fmv_windows();
    return rb_sim_tick() < rb_fmv().settle_until ? 1 : 0;
}

int psx_netplay_rb_fmv_desync_hold() {
    expire_desync_hold();
    return rb_fmv().unmatched_desync ? 1 : 0;
}

int psx_netplay_rb_fmv_unlock_grace_active() {
    const RbFmv &fmv = rb_fmv();
    if (!fmv.lockstep_released) return 0;
    if (!rb_session()) return fmv.lockstep_until != 0;
    return rb_sim_tick() < fmv.lockstep_until ? 1 : 0;
}

int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick) {
    rb_in_fmv_defer_rewind_window();
    if (rb_fmv_media_kf()) return 0;
    return rb_fmv_tick_unsafe_for_episode(tick) ? 1 : 0;
}

int psx_netplay_rb_post_fmv_heal_eligible() { return rb_post_fmv_heal_eligible() ? 1 : 0; }

int psx_netplay_rb_post_fmv_heal_sticky() {
    const RbHeal &heal = rb_heal();
    if (!rb_session()) return heal.sticky_until != 0;
    return rb_sim_tick() < heal.sticky_until ? 1 : 0;
}
