// Aborting a failed rollback episode with a realign: the failure's kind
// (carried beside its logged text, never read back out of it) decides the
// fork cap, the desync outcomes, the abort class sent to the peers, the
// rewind cooldown and the tick every machine realigns to.
#include <cstdarg>
#include <cstdio>

#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// Counted in sim ticks: both desync outcomes add it to the live tick, so a desync at live tick
// 1000 holds rewinds back until at least 1600.
constexpr uint32_t kDesyncCooldown = 600;
// Compared with a strict greater-than, so three mismatches on one key still realign and the fourth
// in a row becomes the DESYNC outcome.
constexpr uint32_t kForkStreakLimit = 3;

RbAbortReason make(RbAbortKind kind, uint32_t tick, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The text is cut to the size of the reason's buffer and stays terminated. Callers branch on the
// kind and the tick, so a shortened text changes only what is logged.
RbAbortReason make(RbAbortKind kind, uint32_t tick, const char *format, ...) {
    RbAbortReason r{kind, tick, {}};
    va_list args;
    va_start(args, format);
    std::vsnprintf(r.text, sizeof r.text, format, args);
    va_end(args);
    return r;
}

// Stores the class and the realign tick that describe the coming abort. The paths that use it call
// it before abort_episode, so the values are in place when the episode ends. A realign tick of 0
// goes with the outcomes that name no common tick.
void set_wire(uint32_t abort_class, uint32_t realign_tick) {
    RbAborts &aborts = rb_aborts();
    aborts.wire_class = abort_class;
    aborts.wire_realign_tick = realign_tick;
}

void raise_cooldown(uint32_t until, const char *why) {
    RbAborts &aborts = rb_aborts();
    // The limit only moves later here. With a cooldown until 1600, a request for 1200 leaves 1600
    // standing, and the log line prints the limit in force rather than the one asked for. The
    // promote sweep is requested in either case.
    if (aborts.rewind_cooldown_until < until) aborts.rewind_cooldown_until = until;
    aborts.promote_sweep = 1;
    rb_log("psxtovrel: rb rewind cooldown until sim=%u (%s)", aborts.rewind_cooldown_until, why);
}

void clear_cap_at(uint32_t load) {
    RbAgreement &agreed = rb_agreed();
    // Lifts the cap only when it sits exactly on this load. A cap at another tick came from a
    // different failure and has to survive.
    if (agreed.bl_fork_cap == load) agreed.bl_fork_cap = 0;
}

void cap_at(uint32_t load, const char *why) {
    RbAgreement &agreed = rb_agreed();
    // A cap of 0 means no cap, so load 0 can't be used as one, and an existing cap only moves
    // down. With the cap at 500, a failure at load 520 changes nothing, while one at 480 makes 480
    // the new cap.
    if (!load || (agreed.bl_fork_cap && load >= agreed.bl_fork_cap)) return;
    agreed.bl_fork_cap = load;
    rb_log("psxtovrel: rb fork cap — next load must be < %u (%s)", load, why);
}

void post_diverge_seals(uint32_t l, uint32_t t, int seats) {
    const RbBinding &bind = rb_binding();
    if (!vlox_rb_inputs_sealed(bind.rb) || l > t) {
        rb_log("psxtovrel: rb POST-DIVERGE seals: (none — inputs not sealed or empty span)");
        return;
    }
    rb_log("psxtovrel: rb POST-DIVERGE seals (btn; P=predicted):");
    for (uint32_t tick = l; tick <= t; tick++) {
        // Sized for the eight seats the caller clamps to. With 16-bit button words a seat takes at
        // most 18 characters and the tick prefix 14, so the longest line is 158 of 208 bytes.
        // Since nothing is cut, the running length stays inside the buffer and the remaining size
        // can't wrap below zero.
        char line[8 * 24 + 16];
        int used = std::snprintf(line, sizeof line, "  t=%u", tick);
        for (int j = 0; j < seats; j++) {
            KytInputRow sealed{}, hist{};
            const bool hs = vlox_rb_get_sealed_frame(bind.rb, j, tick, &sealed) && sealed.valid;
            const bool hh = bind.slots.history && kyt_ih_get(bind.slots.history, j, tick, &hist);
            used += hs ? std::snprintf(line + used, sizeof line - size_t(used), " s%d=%04x%s", j, sealed.buttons,
                                       sealed.predicted ? "P" : "")
                       : std::snprintf(line + used, sizeof line - size_t(used), " s%d=----", j);
            used += hh ? std::snprintf(line + used, sizeof line - size_t(used), "/h=%04x%s", hist.buttons,
                                       hist.predicted ? "P" : "")
                       : std::snprintf(line + used, sizeof line - size_t(used), "/h=----");
            // The mark covers the sticks too, although only buttons are printed. Equal button
            // words followed by "!" therefore mean that the stick positions differ.
            if (hs && hh &&
                (sealed.buttons != hist.buttons || sealed.stick_x != hist.stick_x || sealed.stick_y != hist.stick_y))
                used += std::snprintf(line + used, sizeof line - size_t(used), "!");
        }
        rb_log("%s", line);
    }
}

void post_diverge_digests(uint32_t l, uint32_t t) {
    const KytHashConfirm *hc = rb_binding().slots.hash_confirm;
    if (!hc || l > t) return;
    rb_log("psxtovrel: rb POST-DIVERGE fc (local/peer core):");
    uint32_t local_n = 0, peer_n = 0, both = 0, ok = 0, first = 0, first_l = 0, first_p = 0;
    bool mismatch = false;
    for (uint32_t tick = l; tick <= t; tick++) {
        uint32_t dl = 0, dp = 0;
        const bool hl = kyt_hc_local_digest(hc, tick, &dl), hp = kyt_hc_peer_digest(hc, tick, &dp);
        local_n += hl;
        peer_n += hp;
        const char *verdict = "";
        // A tick gets a verdict only when both digests are held. A missing one is printed as zero
        // with a question mark, and must not be read as a digest of zero.
        if (hl && hp) {
            both++;
            verdict = dl == dp ? " ok" : " MISMATCH";
            ok += dl == dp;
            // Only the earliest mismatch in the span is kept, because ticks after a fork usually
            // differ as well. With the tip at 310 and the first mismatch at 304, the summary says
            // the fork was 6 ticks earlier.
            if (dl != dp && !mismatch) {
                mismatch = true;
                first = tick, first_l = dl, first_p = dp;
            }
        }
        rb_log("  t=%u L=%08x%s P=%08x%s%s", tick, hl ? dl : 0, hl ? "" : "?", hp ? dp : 0, hp ? "" : "?", verdict);
    }
    rb_log("psxtovrel: rb POST-DIVERGE fc coverage local=%u peer=%u both=%u ok=%u span=%u", local_n, peer_n, both, ok,
           t - l + 1);
    // The four summaries separate a fork found inside the span, overlapping digests that all
    // agree, digests from both sides that never overlap, and no peer digest at all. The last two
    // say nothing about whether the machines match.
    if (mismatch)
        rb_log(
            "psxtovrel: rb POST-DIVERGE fc FIRST_MISMATCH t=%u local=%08x peer=%08x (POST tip=%u — fork was %u ticks "
            "earlier)",
            first, first_l, first_p, t, t - first);
    else if (both)
        rb_log(
            "psxtovrel: rb POST-DIVERGE fc FIRST_MISMATCH: none in ring (%u overlapping FC ok — tip cores matched; "
            "wire dig_m is core-only)",
            ok);
    else if (peer_n)
        rb_log("psxtovrel: rb POST-DIVERGE fc FIRST_MISMATCH: none — no overlapping local+peer FC ticks in ring");
    else
        rb_log(
            "psxtovrel: rb POST-DIVERGE fc FIRST_MISMATCH: none — peer FC hole (0 peer digests in load..tip; relay "
            "loss?)");
}

void post_diverge_diag(const char *why) {
    const RbBinding &bind = rb_binding();
    const uint32_t l = vlox_rb_get_load_tick(bind.rb), t = vlox_rb_get_target_tick(bind.rb);
    const int32_t n = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    // A missing or non-positive seat count is read as two seats, and eight is the ceiling that the
    // line buffer in post_diverge_seals relies on.
    const int seats = n < 1 ? 2 : n > 8 ? 8 : n;
    rb_log("psxtovrel: rb POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s",
           vlox_rb_get_epoch_id(bind.rb), l, t, vlox_rb_get_seal_base_tick(bind.rb), vlox_rb_get_seal_span(bind.rb),
           vlox_rb_inputs_sealed(bind.rb) ? 1 : 0, why);
    post_diverge_seals(l, t, seats);
    post_diverge_digests(l, t);
}

// Step 3: a replay that diverged from the peer's. True when it is handled.
bool resim_divergence(const RbAbortReason &r, uint32_t load, uint32_t live) {
    const RbBinding &bind = rb_binding();
    RbAborts &aborts = rb_aborts();
    RbHeal &heal = rb_heal();
    RbResim &resim = rb_resim();
    const uint32_t sim = r.tick;
    // A new non-zero tick starts the streak at 1. The same tick again, or a divergence reported
    // without a tick, extends it, so two reports for tick 700 in a row give a streak of 2.
    if (sim && sim != resim.diverge_tick) {
        resim.diverge_tick = sim;
        resim.diverge_streak = 1;
    } else {
        resim.diverge_streak++;
    }
    // During a keyframe heal, or once the platform counts as nondeterministic, the load itself is
    // not blamed. Its cap is lifted and the live machine realigns to that same load if the ring
    // still holds it, instead of stepping back to an older snapshot. This returns before cap_at
    // would rule the load out.
    if (heal.kf || rb_platform().nondet) {
        rb_log("psxtovrel: rb §114 resim diverge during heal sim=%u load=%u — keep matched pin (no load-1 realign)",
               sim, load);
        clear_cap_at(load);
        abort_episode(r.text);
        rb_post_fmv_platform_nondet_enter(load, resim.diverge_tick, live, r.text);
        if (load && kyt_snap_ring_has(bind.snaps, load)) schedule_live_realign(load, "§114 platform nondet keep pin");
        return true;
    }
    cap_at(load, "resim diverge there");
    // Taken on the first divergence at a tick, when a post-movie heal is allowed, that tick is not
    // the one already healed and no heal loop has been counted. A repeat at the same tick has a
    // streak of 2 and falls to the storm branch below.
    if (resim.diverge_streak == 1 && rb_post_fmv_heal_eligible() && heal.fork_tick != resim.diverge_tick &&
        heal.loop_count == 0) {
        rb_log("psxtovrel: rb post-FMV heal escalate (resim diverge sim=%u load=%u — next begin apply-only KF)", sim,
               load);
        // The cap set just above would forbid loading this tick again, which the keyframe episode
        // requested here may need.
        clear_cap_at(load);
        heal.request = 1;
        set_wire(1, 0);
        abort_episode(r.text);
        // Cleared after the abort and before the rewind below, so that a cooldown left from an
        // earlier failure doesn't hold back the healing episode.
        aborts.rewind_cooldown_until = 0;
        aborts.promote_sweep = 0;
        rb_log("psxtovrel: rb rewind cooldown cleared (%s)", "post-FMV heal escalate");
        const bool seat0 = !bind.slots.local_seat || *bind.slots.local_seat == 0;
        const int32_t count = bind.slots.seat_count ? *bind.slots.seat_count : 2;
        // Only seat 0 opens the healing episode, so the machines don't each start their own. It
        // names seat 1 as the cause when there is more than one seat, otherwise itself.
        if (seat0 && resim.diverge_tick) psx_netplay_rb_begin_rewind(resim.diverge_tick, count > 1 ? 1 : 0);
        return true;
    }
    // The second divergence in a row at one tick ends the attempts to repair it by replay. The
    // load loses its cap, the machine goes back to it if it is held, and the cooldown is raised
    // last so that it stands after the realign is scheduled.
    if (resim.diverge_streak > 1) {
        rb_log(
            "psxtovrel: rb DESYNC — resim diverge storm sim=%u (%u× same tick; matched baseline nondeterminism) — "
            "§114 keep-live KF stream, cooldown %u ticks",
            sim, resim.diverge_streak, kDesyncCooldown);
        set_wire(2, 0);
        abort_episode(r.text);
        clear_cap_at(load);
        rb_post_fmv_platform_nondet_enter(load, resim.diverge_tick, live, "resim diverge storm");
        if (load && kyt_snap_ring_has(bind.snaps, load)) schedule_live_realign(load, "§114 resim storm keep pin");
        raise_cooldown(live + kDesyncCooldown, "DESYNC resim diverge storm");
        return true;
    }
    // A first divergence that can't be healed is left to the caller, which goes on to the ordinary
    // realign with the cap at this load still in place.
    return false;
}

}  // namespace

RbAbortReason rb_reason(RbAbortKind kind, uint32_t tick, const char *text) {
    // The text is passed as an argument rather than as the format, so a percent sign in it is
    // printed as it stands. A null text becomes an empty one.
    return make(kind, tick, "%s", text ? text : "");
}
RbAbortReason rb_reason_post_core(uint32_t local, uint32_t peer) {
    // Carries no tick, because the realign tick for a failed verify comes from pick_realign_tip
    // and not from the reason.
    return make(RbAbortKind::post, 0, "post core diverge local=%08x peer=%08x", local, peer);
}
RbAbortReason rb_reason_post_av(uint32_t local, uint32_t peer) {
    return make(RbAbortKind::post, 0, "post av diverge local=%08x peer=%08x", local, peer);
}
RbAbortReason rb_reason_baseline(const char *what, uint32_t local, uint32_t peer, const char *detail) {
    return make(RbAbortKind::baseline, 0, "baseline %s mismatch local=%08x peer=%08x%s", what, local, peer,
                detail ? detail : "");
}
RbAbortReason rb_reason_resim_core(uint32_t sim, uint32_t local, uint32_t peer) {
    // The tick travels in the reason as well as in the text, since resim_divergence compares it
    // with the previous one to count its streak.
    return make(RbAbortKind::resim_core, sim, "resim core diverge sim=%u local=%08x peer=%08x", sim, local, peer);
}
RbAbortReason rb_reason_fmv_media_load(uint32_t load) {
    // The load is carried as the tick so that abort_episode_realign can still set a cap when the
    // episode object reports load 0.
    return make(RbAbortKind::fmv_media, load, "episode load into FMV media (load=%u)", load);
}
RbAbortReason rb_reason_verify_timeout() { return make(RbAbortKind::other, 0, "verify timeout (peer POST missing)"); }

void abort_episode_realign(const RbAbortReason &r) {
    const RbBinding &bind = rb_binding();
    RbAborts &aborts = rb_aborts();
    RbAgreement &agreed = rb_agreed();
    RbResim &resim = rb_resim();
    // Taken before anything is aborted, as the cooldowns below are counted from the tick the
    // machine stood at when the episode failed. Without a session it is 0.
    const uint32_t live = rb_session() ? rb_sim_tick() : 0;
    const bool post = r.kind == RbAbortKind::post, baseline = r.kind == RbAbortKind::baseline;
    const uint32_t object_load = bind.rb ? vlox_rb_get_load_tick(bind.rb) : 0;
    bool k = false;
    if (r.kind == RbAbortKind::fmv_media) {
        k = baseline;
        cap_at(object_load ? object_load : r.tick, "FMV media load");
    } else if (baseline) {
        k = true;
        cap_at(object_load, "baseline mismatch there");
    }
    if (r.kind == RbAbortKind::resim_core) {
        // Returns when the divergence was fully dealt with there. Otherwise the cap is set and the
        // code below looks for a tick to realign to.
        if (resim_divergence(r, object_load, live)) return;
    } else if (!k) {
        // Failures other than a baseline mismatch break the run of replay divergences. A baseline
        // mismatch leaves it, so divergences at tick 700 on either side of one still count as two.
        resim.diverge_tick = resim.diverge_streak = 0;
    }

    uint32_t q = 0;
    // Picked after the caps above are recorded, so the load that just failed is already ruled out
    // when the tip is chosen.
    const bool found = pick_realign_tip(&q);
    // Has to run before abort_episode, because it reads the load, target and sealed rows of the
    // episode that is still open.
    if (post && vlox_rb_is_active(bind.rb)) post_diverge_diag(r.text);
    if (k) {
        // The streak is keyed by the fork cap, or by the chosen tip when there is none. Each time
        // the cap moves down the key changes and the count restarts at 1, so only mismatches that
        // make no progress add up.
        const uint32_t key = agreed.bl_fork_cap ? agreed.bl_fork_cap : q;
        if (key == agreed.fork_streak_tick) {
            if (++agreed.fork_streak > kForkStreakLimit) {
                rb_log(
                    "psxtovrel: rb DESYNC — unrecoverable fork at tick=%u (%u consecutive baseline mismatches: %s) "
                    "— keep-live, cooldown %u ticks",
                    q ? q : key, agreed.fork_streak, r.text, kDesyncCooldown);
                // This outcome names no realign tick and schedules no load: the live machine
                // carries on as it is until the cooldown ends.
                set_wire(2, 0);
                abort_episode(r.text);
                raise_cooldown(live + kDesyncCooldown, "DESYNC fork storm");
                return;
            }
        } else {
            agreed.fork_streak_tick = key;
            agreed.fork_streak = 1;
        }
    } else if (!agreed.bl_fork_cap) {
        agreed.fork_streak = agreed.fork_streak_tick = 0;
    }
    // The extra 48 bytes hold the longest suffix: two ten-digit numbers, a one-digit class and
    // their labels come to 44 characters.
    char why[sizeof r.text + 48];
    // A failed verify with a usable tip is sent as class 0 and clears the cooldown, so a new
    // episode may begin at once after the realign. It also ends the run of repeated failures.
    if (post && found) {
        aborts.bl_mismatch_streak = 0;
        set_wire(0, q);
        abort_episode(r.text);
        schedule_live_realign(q, r.text);
        aborts.rewind_cooldown_until = 0;
        aborts.promote_sweep = 0;
        std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", r.text, live, aborts.bl_mismatch_streak, 0u);
        rb_log("psxtovrel: rb rewind cooldown cleared (%s)", why);
        if (k) np_sched_arm_absurd_invent_catchup();
        return;
    }
    if (!found) {
        // Having no tick to go back to counts as a failure of any kind, so a repeatable failure
        // that follows is already at a streak of 2 and gets class 2.
        aborts.bl_mismatch_streak++;
        set_wire(3, 0);
        abort_episode(r.text);
        if (k)
            rb_log("psxtovrel: rb realign SKIPPED — no snap below fork cap %u (%s); keep-live", agreed.bl_fork_cap,
                   r.text);
        std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", r.text, live, aborts.bl_mismatch_streak, 3u);
        raise_cooldown(live + rb_abort_cooldown(3), why);
        return;
    }
    uint32_t abort_class = 1;
    const bool repeatable = baseline || r.kind == RbAbortKind::resim_core || r.kind == RbAbortKind::fmv_media ||
                            r.kind == RbAbortKind::desync;
    if (repeatable) {
        // The first repeatable failure is class 1 and the following ones class 2, until a failure
        // of another kind that finds a tip resets the count. The class goes to the peers and also
        // selects the length of the local cooldown.
        aborts.bl_mismatch_streak++;
        abort_class = aborts.bl_mismatch_streak >= 2 ? 2 : 1;
    } else {
        aborts.bl_mismatch_streak = 0;
    }
    set_wire(abort_class, q);
    abort_episode(r.text);
    // The realign follows abort_episode, so the load is queued for the live machine and not while
    // the failed episode is still open.
    schedule_live_realign(q, r.text);
    std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", r.text, live, aborts.bl_mismatch_streak,
                  abort_class);
    raise_cooldown(live + rb_abort_cooldown(abort_class), why);
    if (k) np_sched_arm_absurd_invent_catchup();
}
