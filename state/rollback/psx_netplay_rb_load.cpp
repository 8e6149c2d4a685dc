// Applying the rollback coordinator's pending load: the snapshot of a tick
// from the pin or the ring, the PC the guest resumes at, the devices resynced,
// the stale-snapshot guard, and what the load was for (a live realign, a
// re-replay of the episode's span, the episode's own load). The guest is
// restarted later, by psx_netplay_rb_flush_resume.
#include <cstdio>

#include "disc/cdrom/cdrom.h"
#include "netplay/transport/vlox_session.h"
#include "overlay/loader/overlay_loader.h"
#include "runtime/cpu_state.h"
#include "state/blob/state_digests.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/snap_ring.h"
#include "state/state_front_hooks.h"
#include "state/vlox/vlox_rollback.h"

namespace {

bool load_snapshot(CPUState *cpu, uint32_t t, bool from_pin) {
    const RbBinding &bind = rb_binding();
    const RbPin &pin = rb_pin();
    const RbCostScope cost(RbCost::load);
    if (from_pin)
        return netplay_snap_blob_load(pin.data, pin.size, cpu, *bind.slots.bios_id, *bind.slots.entry_pc) != 0;
    return netplay_snap_ring_load(bind.snaps, t, cpu, *bind.slots.bios_id, *bind.slots.entry_pc) != 0;
}

// The blob load resynced the clock and the interrupts already.
void resync_after_restore() {
    const RbCostScope cost(RbCost::load);
    cdrom_resync_deadlines_after_restore();
    // The CD audio queued for the SPU is part of the snapshot and was restored
    // with it: emptying it here would drop sound the tick had queued, and the
    // replay's sound RAM (its capture buffers) would differ from the run's.
    overlay_loader_clear_lazy_miss();
    state_after_snapshot_load();
}

void clear_audit() {
    RbResim &resim = rb_resim();
    resim.audit_valid = 0;
    resim.audit_sim = resim.audit_core = 0;
}

void clear_pending_load() {
    RbPending &pending = rb_pending();
    pending.load_valid = 0;
    pending.load_tick = 0;
}

void set_pending_resume(uint32_t pc) {
    RbPending &pending = rb_pending();
    pending.resume_pc = pc;
    pending.resume_valid = 1;
}

// Ownership skip-snap: the agreed tick restored from the pin (or the ring,
// then pinned) so the episode continues from it. True when the load is done
// with (applied, or the episode aborted); false lets the ordinary load run.
bool skip_snap_load(CPUState *cpu, uint32_t t) {
    RbEpisode &episode = rb_episode();
    const RbAgreement &agreed = rb_agreed();
    rb_ownership().skip_snap = 0;
    if (!agreed.valid || t != agreed.through) return false;
    const bool from_pin = rb_pin_holds(t);
    if (!load_snapshot(cpu, t, from_pin)) {
        rb_log("psxtovrel: rb ownership skip-snap FAILED load=%u — fall through", t);
        return false;
    }
    if (!from_pin) pin_baseline_from_ring(t);
    const uint32_t loaded = psx_netplay_rb_remap_pc(cpu->pc);
    const uint32_t pc = psx_netplay_rb_safe_resume_pc(loaded) ? loaded : pick_snap_resume_pc(cpu, loaded);
    if (!pc) {
        rb_log("psxtovrel: rb ownership skip-snap FAILED load=%u — no safe resume pc", t);
        abort_episode("ownership skip-snap: no resume pc");
        return true;
    }
    cpu->pc = pc;
    note_good_bb_pc(pc);
    resync_after_restore();
    clear_audit();
    clear_pending_load();
    set_pending_resume(pc);
    episode.snap_applied = 1;
    episode.load_tick = t;
    vlox_session_set_sim_tick(rb_session(), t + 1);
    rb_log("psxtovrel: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)", t, pc,
           t + 1);
    maybe_send_baseline();
    return true;
}

// The PC a snapshot of tick t whose saved pc is `snap` resumes at; 0 for none.
uint32_t choose_resume_pc(CPUState *cpu, uint32_t t, uint32_t snap) {
    const uint32_t phys = snap & 0x1FFFFFFFu;
    if (t == 0 && rb_pc_plain(snap) && !rb_pc_in_bios_rom(snap) && phys >= 0x1000u && phys <= 0x1FFFFFu) {
        // Tick 0 is the boot: RAM still holds the loader's code there.
        uint32_t pc = pick_snap_resume_pc(cpu, snap);
        if (!pc) pc = 0xBFC00000u;
        rb_log("psxtovrel: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x", snap, pc);
        return pc;
    }
    if (t == 0 && rb_pc_plain(snap) && rb_pc_in_bios_rom(snap)) return snap;
    if (psx_netplay_rb_safe_resume_pc(snap)) return snap;
    return pick_snap_resume_pc(cpu, snap);
}

enum class Stale { none, stands, fallback, abort };

// A re-replay's snapshot that differs from the state the replay just
// simulated is poisoned: it leaves the ring, and the re-replay falls back to
// the episode's load tick when that is still held.
Stale stale_guard(CPUState *cpu, uint32_t t, uint32_t audit, uint32_t pc, uint32_t snap, bool from_pin) {
    const RbBinding &bind = rb_binding();
    RbPending &pending = rb_pending();
    RbRing &ring = rb_ring();
    RbTipExtend &tip_extend = rb_tip_extend();
    const uint32_t core = netplay_core_digest(cpu);
    if (core == audit) return Stale::none;
    char end[64] = "";
    Stale outcome = Stale::stands;
    if (tip_extend.rereplay) {
        kyt_snap_ring_drop_tick(bind.snaps, t);
        const uint32_t j = vlox_rb_get_load_tick(bind.rb);
        outcome = Stale::abort;
        if (ring.auth_snap_through >= t) ring.auth_snap_through = t ? t - 1 : 0;
        if (t != 0 && j != 0 && j < t && (rb_pin_holds(j) || kyt_snap_ring_has(bind.snaps, j))) {
            std::snprintf(end, sizeof end, " — drop poison; fallback load=%u", j);
            outcome = Stale::fallback;
            pending.load_tick = j;
            pending.load_valid = 1;
            pending.resume_valid = 0;
            pending.resume_pc = 0;
            rb_episode().snap_applied = 0;
        } else {
            std::snprintf(end, sizeof end, " — drop poison; no fallback (abort)");
        }
    }
    rb_log(
        "psxtovrel: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x src=%s — loaded snap "
        "differs from just-simulated state%s",
        t, core, audit, pc, snap, from_pin ? "pin" : "ring", end);
    if (outcome == Stale::abort) {
        tip_extend.rereplay = 0;
        abort_episode("tip-extend SNAP-STALE: no safe fallback");
    }
    return outcome;
}

void finish_realign(CPUState *cpu, uint32_t t, uint32_t pc) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    realign_invalidate_evidence(t);
    rb_log("psxtovrel: rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x", t, pc, netplay_core_digest(cpu),
           netplay_cdrom_digest().value);
    if (vlox_rb_is_active(bind.rb) && vlox_rb_get_phase(bind.rb) == VLOX_RB_BASELINE &&
        vlox_rb_get_load_tick(bind.rb) == t) {
        episode.load_tick = t;
        episode.snap_applied = 1;
        pin_baseline_from_ring(t);
        rb_log("psxtovrel: rb realign also episode snap load=%u (handshake)", t);
        maybe_send_baseline();
    }
}

void finish_episode_load(uint32_t t, uint32_t pc) {
    RbEpisode &episode = rb_episode();
    RbFmv &fmv = rb_fmv();
    episode.load_tick = t;
    episode.snap_applied = 1;
    pin_baseline_from_ring(t);
    rb_log("psxtovrel: rb snap applied tick=%u pc=0x%08x (resume deferred)", t, pc);
    if (rb_movie_playing()) {
        if (!fmv.was_in_fmv) {
            fmv.was_in_fmv = 1;
            rb_log("psxtovrel: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)", rb_fmv_media_kf() ? 1 : 0);
        }
        if (fmv.media_lo == 0 || fmv.media_lo > t) fmv.media_lo = t;
        if (fmv.media_hi < t) fmv.media_hi = t;
        if (!rb_keyframe().episode && !rb_ownership().skip_snap && t != 0) {
            abort_episode_realign(rb_reason_fmv_media_load(t));
            return;
        }
    }
    maybe_send_baseline();
}

}  // namespace

void rb_keep_live_state() {
    RbPending &pending = rb_pending();
    clear_pending_load();
    rb_tip_extend().rereplay = 0;
    pending.resume_valid = 0;
    pending.resume_pc = 0;
    rb_episode().snap_applied = 1;
}

void try_apply_pending_load(CPUState *cpu) {
    const RbBinding &bind = rb_binding();
    RbPending &pending = rb_pending();
    const RbKeyframe &keyframe = rb_keyframe();
    RbTipExtend &tip_extend = rb_tip_extend();
    const RbResim &resim = rb_resim();
    if (!bind.snaps || !cpu || !bind.slots.bios_id || !bind.slots.entry_pc) return;
    while (pending.load_valid) {
        const uint32_t t = pending.load_tick;
        const bool realign = pending.live_realign != 0;
        if (!realign && tip_extend.rereplay && tip_extend_keep_live(t)) return;
        if (!realign && rb_ownership().skip_snap && skip_snap_load(cpu, t)) return;
        if (keyframe.episode && !keyframe.ready) return;  // the keyframe supplies the state

        const bool from_pin = rb_pin_holds(t) && (keyframe.episode || realign || tip_extend.rereplay);
        if (!realign) rb_episode_cost_start();
        if (!load_snapshot(cpu, t, from_pin)) {
            rb_log("psxtovrel: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)", t,
                   rb_pin_holds(t) ? 1 : 0, kyt_snap_ring_has(bind.snaps, t) ? 1 : 0, kyt_snap_ring_count(bind.snaps),
                   kyt_snap_ring_newest_tick(bind.snaps));
            pending.live_realign = 0;
            if (realign)
                clear_pending_load();
            else
                abort_episode("snap load failed");
            return;
        }
        const uint32_t snap = psx_netplay_rb_remap_pc(cpu->pc);
        const bool audited = resim.audit_valid && resim.audit_sim == t;
        const uint32_t audit = resim.audit_core;
        clear_pending_load();
        pending.live_realign = 0;
        clear_audit();

        const uint32_t pc = choose_resume_pc(cpu, t, snap);
        if (!pc) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", t, snap);
            if (realign)
                rb_log("psxtovrel: rb realign FAILED — %s", reason);
            else
                abort_episode(reason);
            return;
        }
        if (pc != snap) rb_log("psxtovrel: rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x", t, snap, pc);
        cpu->pc = pc;
        note_good_bb_pc(pc);
        resync_after_restore();

        if (audited) {
            const Stale stale = stale_guard(cpu, t, audit, pc, snap, from_pin);
            if (stale == Stale::fallback) continue;
            if (stale == Stale::abort) return;
        }
        set_pending_resume(pc);
        if (realign) {
            finish_realign(cpu, t, pc);
        } else if (tip_extend.rereplay) {
            tip_extend.rereplay = 0;
            rb_log("psxtovrel: rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)", t, pc,
                   vlox_rb_get_load_tick(bind.rb));
            arm_rereplay_after_load(t);
        } else {
            finish_episode_load(t, pc);
        }
        return;
    }
}
