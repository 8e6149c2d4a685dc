// Which ticks the rollback coordinator snapshots, the dense snapshots near
// the tip, and saving a due snapshot at the interrupt safe point.
#include <cstring>

#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu_display.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// Ticks past lockstep_until before snapshots thin out again after a movie. With lockstep_until
// 1100, every tick is still saved up to 1131 unless the other limit is reached first.
constexpr uint32_t kFmvLockstepGrace = 32;
// The other limit, counted from media_end_sim. The two are joined by "or" in
// psx_netplay_rb_request_snap, so the earlier one ends the every-tick saving.
constexpr uint32_t kFmvSettleTicks = 332;

// There is one slot, not a queue: a new request replaces a tick that is still waiting for its safe
// point.
void mark_due(uint32_t t) {
    RbPending &pending = rb_pending();
    pending.save_tick = t;
    pending.save_valid = 1;
}

// These marks are high-water marks, so a replay that goes back over earlier ticks must not lower
// them.
void raise(uint32_t &value, uint32_t t) {
    if (t > value) value = t;
}

// Ticks whose ring snapshot must outlive the dense window: the pin's, the active episode's load
// tick, and the agreed span with both ends included.
bool protects(uint32_t d) {
    const RbBinding &bind = rb_binding();
    const RbPin &pin = rb_pin();
    const RbAgreement &agreed = rb_agreed();
    if (pin.valid && d == pin.tick) return true;
    if (vlox_rb_is_active(bind.rb) && d == vlox_rb_get_load_tick(bind.rb)) return true;
    return agreed.valid && agreed.span_lo <= d && d <= agreed.through;
}

void record_media_snap(uint32_t tick) {
    uint64_t size = 0;
    if (kyt_snap_ring_peek(rb_binding().snaps, tick, &size)) rb_record_media_snap(tick, uint32_t(size));
}

// Saves the due snapshot, or drops it when the sim tick has passed it, or
// keeps it due (no resume PC, or the save failed).
void save_due(CPUState *cpu, uint32_t hint) {
    const RbBinding &bind = rb_binding();
    RbPending &pending = rb_pending();
    RbLogLimits &logs = rb_logs();
    const uint32_t t = pending.save_tick;
    const uint32_t sim = rb_sim_tick();
    // The machine has already run past t, so saving now would file a later state under t. With t
    // 100, a sim tick of 100 still saves and 101 drops the request.
    if (sim > t) {
        if (!logs.save_drop_logged) {
            logs.save_drop_logged = 1;
            rb_log("psxtovrel: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC (stale defer)",
                   t, sim);
        }
        pending.save_valid = 0;
        return;
    }
    const uint32_t pc = pick_snap_resume_pc(cpu, hint);
    if (!pc) {
        if (!logs.save_deferred_logged) {
            logs.save_deferred_logged = 1;
            rb_log(
                "psxtovrel: rb snap save DEFERRED tick=%u — no dispatchable PC (hint=0x%08x cpu=0x%08x irq=0x%08x "
                "check=0x%08x)",
                t, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
        }
        // save_valid stays set, so the next poll tries again with whatever PCs it finds then.
        return;
    }
    // This has to come before the save, so that the tick 0 snapshot already holds the canonical
    // pads. Without a bound seat count, two seats are assumed.
    if (t == 0) sio_netplay_canonicalize_session_pads(bind.slots.seat_count ? *bind.slots.seat_count : 2);
    if (!rb_ring_save(cpu, t, pc)) {
        if (!logs.save_failed_logged) {
            logs.save_failed_logged = 1;
            rb_log("psxtovrel: rb snap save FAILED tick=%u (ring stays empty until saves succeed)", t);
        }
        return;
    }
    // The PC that worked becomes the sticky one, which pick_snap_resume_pc offers again for later
    // snapshots.
    note_good_bb_pc(pc);
    // A snapshot saved by a replay raises the mark, and live requests at or below it are then
    // skipped instead of overwriting the replayed state.
    if (vlox_rb_is_resimulating(bind.rb)) raise(rb_ring().auth_snap_through, t);
    if (rb_movie_playing() && t != 0) record_media_snap(t);
    pending.save_valid = 0;
    // A success re-arms the deferred and failed messages, so each new run of trouble is logged
    // once.
    logs.save_deferred_logged = logs.save_failed_logged = 0;
    if (!logs.save_ok_logged) {
        logs.save_ok_logged = 1;
        rb_log("psxtovrel: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)", t, pc, rb_snap_interval(),
               kyt_snap_ring_count(bind.snaps));
    }
}

}  // namespace

namespace {
// When set, the probe's answer replaces the device checks entirely; null goes back to them.
bool (*s_media_probe)() = nullptr;
}

bool rb_movie_playing() {
    if (s_media_probe) return s_media_probe();
    return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
}

void rb_set_media_probe(bool (*probe)()) { s_media_probe = probe; }

// Works on a copy, so the running CPU keeps its own PC while the snapshot carries the resume PC.
// Returns false when the ring, the CPU, the BIOS id or the entry PC is not there.
bool rb_ring_save(CPUState *cpu, uint32_t tick, uint32_t pc) {
    const RbBinding &bind = rb_binding();
    const RbCostScope cost(RbCost::saves);
    if (!bind.snaps || !cpu || !bind.slots.bios_id || !bind.slots.entry_pc) return false;
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(bind.snaps, tick, &copy, *bind.slots.bios_id, *bind.slots.entry_pc);
}

// tip_dense is a circular queue: head is the next slot to write and the oldest entry lies n slots
// behind it. A dense window of 0 turns the tracking off.
void tip_dense_push(uint32_t t) {
    const RbBinding &bind = rb_binding();
    RbRing &ring = rb_ring();
    const RbAgreement &agreed = rb_agreed();
    const RbTipHold &tip_hold = rb_tip_hold();
    const uint32_t w = rb_snap_dense();
    if (w == 0) return;
    // While a re-replay is deferred or a tip is held, entries above this tick are not evicted; 0
    // means no such limit.
    uint32_t guard = 0;
    if (tip_hold.rereplay_pending && tip_hold.rereplay_from)
        guard = tip_hold.rereplay_from;
    else if (vlox_rb_is_tip_holding(bind.rb) && agreed.valid)
        guard = agreed.through;
    // A guard widens a small window to the whole queue: a window of 8 becomes 24.
    const uint32_t limit = guard && w < kRbDenseFifo ? kRbDenseFifo : w;
    while (uint32_t(ring.tip_dense_n) >= limit) {
        // Adding the queue size keeps the index from going negative: head 2 with 5 entries gives
        // (2 - 5 + 24) % 24 = 21.
        const int oldest = (ring.tip_dense_head - ring.tip_dense_n + kRbDenseFifo) % kRbDenseFifo;
        const uint32_t d = ring.tip_dense[oldest];
        if (guard && d > guard) break;
        // The entry leaves the queue even when its snapshot is protected; that snapshot then stays
        // in the ring without being tracked here.
        ring.tip_dense_n--;
        if (!protects(d)) kyt_snap_ring_drop_tick(bind.snaps, d);
    }
    // The guard can leave all 24 slots taken, and writing then would overwrite the oldest entry.
    // The tick goes untracked, but psx_netplay_rb_request_snap still marks it due.
    if (ring.tip_dense_n > 23) return;
    ring.tip_dense[ring.tip_dense_head] = t;
    ring.tip_dense_head = (ring.tip_dense_head + 1) % kRbDenseFifo;
    ring.tip_dense_n++;
}

// Decides whether tick t is saved; the tests run from the strongest claim to the weakest, and the
// first that applies settles it. Marking only queues the save, which psx_netplay_rb_poll_saves
// carries out later.
void psx_netplay_rb_request_snap(uint32_t t) {
    const RbBinding &bind = rb_binding();
    const RbRing &ring = rb_ring();
    const RbPin &pin = rb_pin();
    RbFmv &fmv = rb_fmv();
    rb_note_tick_end_media(t);
    if (!bind.snaps || (pin.valid && pin.tick == t)) return;
    if (bind.rb) {
        // The episode started from this snapshot and may load it again, so it is not replaced.
        if (vlox_rb_is_active(bind.rb) && t == vlox_rb_get_load_tick(bind.rb)) return;
        // Must come before the auth_snap_through test, or a second replay could not refresh ticks
        // that an earlier one had saved.
        if (vlox_rb_is_resimulating(bind.rb)) return mark_due(t);
    }
    if (ring.auth_snap_through && t <= ring.auth_snap_through) return;
    if (bind.rb && vlox_rb_is_tip_holding(bind.rb) && rb_snap_dense()) {
        tip_dense_push(t);
        return mark_due(t);
    }
    const uint32_t live = rb_sim_tick();
    if (rb_movie_playing()) {
        // An interval of 0 or 1 saves every tick; with 4, ticks 8 and 12 are saved and 9 to 11 are
        // not.
        const uint32_t m = rb_fmv_media_snap_interval();
        if (m > 1 && t % m != 0) return;
        raise(fmv.dense_through, t);
        return mark_due(t);
    }
    const bool settled = live >= fmv.settle_until && !rb_platform().nondet && !fmv.unmatched_desync &&
                         (fmv.media_end_sim == 0 || live >= fmv.lockstep_until + kFmvLockstepGrace ||
                          live >= fmv.media_end_sim + kFmvSettleTicks);
    if (!settled) {  // just after a movie: every tick
        raise(fmv.dense_through, t);
        return mark_due(t);
    }
    const uint32_t interval = rb_snap_interval();
    // With an interval of 8, tick 16 is saved without entering the dense queue, so the queue's
    // eviction does not drop it. Tick 17 is saved only with a dense window, and goes from the ring
    // once the window moves past it.
    if (interval > 1 && t % interval != 0) {
        if (rb_snap_dense() == 0) return;
        tip_dense_push(t);
    }
    mark_due(t);
}

void psx_netplay_rb_poll_saves(CPUState *cpu, uint32_t hint) {
    const RbBinding &bind = rb_binding();
    if (bind.snaps && cpu && rb_pending().save_valid && bind.slots.bios_id && bind.slots.entry_pc) save_due(cpu, hint);
}

// The save goes first because a load replaces the machine that the save is meant to capture. Only
// a live realign is loaded from here.
void psx_netplay_rb_poll(CPUState *cpu, uint32_t hint) {
    const RbPending &pending = rb_pending();
    psx_netplay_rb_poll_saves(cpu, hint);
    if (rb_binding().snaps && cpu && pending.load_valid && pending.live_realign) try_apply_pending_load(cpu);
}
