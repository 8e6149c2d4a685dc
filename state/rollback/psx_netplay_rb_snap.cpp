// Which ticks the rollback coordinator snapshots, the dense snapshots near
// the tip, and saving a due snapshot at the interrupt safe point.
#include <cstring>

#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu_display.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "state/rollback/psx_netplay_rb_internal.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

constexpr uint32_t kFmvLockstepGrace = 32;
constexpr uint32_t kFmvSettleTicks = 332;

void mark_due(uint32_t t) {
    g_rbs.pending.save_tick = t;
    g_rbs.pending.save_valid = 1;
}

void raise(uint32_t &value, uint32_t t) {
    if (t > value) value = t;
}

bool protects(uint32_t d) {
    const PsxRbState &s = g_rbs;
    if (s.pin.valid && d == s.pin.tick) return true;
    if (vlox_rb_is_active(s.bind.rb) && d == vlox_rb_get_load_tick(s.bind.rb)) return true;
    return s.agreed.valid && s.agreed.span_lo <= d && d <= s.agreed.through;
}

void record_media_snap(uint32_t tick) {
    uint64_t size = 0;
    if (kyt_snap_ring_peek(g_rbs.bind.snaps, tick, &size)) rb_record_media_snap(tick, uint32_t(size));
}

// Saves the due snapshot, or drops it when the sim tick has passed it, or
// keeps it due (no resume PC, or the save failed).
void save_due(CPUState *cpu, uint32_t hint) {
    PsxRbState &s = g_rbs;
    const uint32_t t = s.pending.save_tick;
    const uint32_t sim = rb_sim_tick();
    if (sim > t) {
        if (!s.logs.save_drop_logged) {
            s.logs.save_drop_logged = 1;
            rb_log("psxtovrel: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC (stale defer)",
                   t, sim);
        }
        s.pending.save_valid = 0;
        return;
    }
    const uint32_t pc = pick_snap_resume_pc(cpu, hint);
    if (!pc) {
        if (!s.logs.save_deferred_logged) {
            s.logs.save_deferred_logged = 1;
            rb_log(
                "psxtovrel: rb snap save DEFERRED tick=%u — no dispatchable PC (hint=0x%08x cpu=0x%08x irq=0x%08x "
                "check=0x%08x)",
                t, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
        }
        return;
    }
    if (t == 0) sio_netplay_canonicalize_session_pads(s.bind.slots.seat_count ? *s.bind.slots.seat_count : 2);
    if (!rb_ring_save(cpu, t, pc)) {
        if (!s.logs.save_failed_logged) {
            s.logs.save_failed_logged = 1;
            rb_log("psxtovrel: rb snap save FAILED tick=%u (ring stays empty until saves succeed)", t);
        }
        return;
    }
    note_good_bb_pc(pc);
    if (vlox_rb_is_resimulating(s.bind.rb)) raise(s.ring.auth_snap_through, t);
    if (rb_movie_playing() && t != 0) record_media_snap(t);
    s.pending.save_valid = 0;
    s.logs.save_deferred_logged = s.logs.save_failed_logged = 0;
    if (!s.logs.save_ok_logged) {
        s.logs.save_ok_logged = 1;
        rb_log("psxtovrel: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)", t, pc, rb_snap_interval(),
               kyt_snap_ring_count(s.bind.snaps));
    }
}

}  // namespace

namespace {
bool (*s_media_probe)() = nullptr;
}

bool rb_movie_playing() {
    if (s_media_probe) return s_media_probe();
    return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
}

void rb_set_media_probe(bool (*probe)()) { s_media_probe = probe; }

bool rb_ring_save(CPUState *cpu, uint32_t tick, uint32_t pc) {
    const PsxRbState &s = g_rbs;
    const RbCostScope cost(RbCost::saves);
    if (!s.bind.snaps || !cpu || !s.bind.slots.bios_id || !s.bind.slots.entry_pc) return false;
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(s.bind.snaps, tick, &copy, *s.bind.slots.bios_id, *s.bind.slots.entry_pc);
}

void tip_dense_push(uint32_t t) {
    PsxRbState &s = g_rbs;
    const uint32_t w = rb_snap_dense();
    if (w == 0) return;
    uint32_t guard = 0;
    if (s.tip_hold.rereplay_pending && s.tip_hold.rereplay_from)
        guard = s.tip_hold.rereplay_from;
    else if (vlox_rb_is_tip_holding(s.bind.rb) && s.agreed.valid)
        guard = s.agreed.through;
    const uint32_t limit = guard && w < kRbDenseFifo ? kRbDenseFifo : w;
    while (uint32_t(s.ring.tip_dense_n) >= limit) {
        const int oldest = (s.ring.tip_dense_head - s.ring.tip_dense_n + kRbDenseFifo) % kRbDenseFifo;
        const uint32_t d = s.ring.tip_dense[oldest];
        if (guard && d > guard) break;
        s.ring.tip_dense_n--;
        if (!protects(d)) kyt_snap_ring_drop_tick(s.bind.snaps, d);
    }
    if (s.ring.tip_dense_n > 23) return;
    s.ring.tip_dense[s.ring.tip_dense_head] = t;
    s.ring.tip_dense_head = (s.ring.tip_dense_head + 1) % kRbDenseFifo;
    s.ring.tip_dense_n++;
}

void psx_netplay_rb_request_snap(uint32_t t) {
    PsxRbState &s = g_rbs;
    rb_note_tick_end_media(t);
    if (!s.bind.snaps || (s.pin.valid && s.pin.tick == t)) return;
    if (s.bind.rb) {
        if (vlox_rb_is_active(s.bind.rb) && t == vlox_rb_get_load_tick(s.bind.rb)) return;
        if (vlox_rb_is_resimulating(s.bind.rb)) return mark_due(t);
    }
    if (s.ring.auth_snap_through && t <= s.ring.auth_snap_through) return;
    if (s.bind.rb && vlox_rb_is_tip_holding(s.bind.rb) && rb_snap_dense()) {
        tip_dense_push(t);
        return mark_due(t);
    }
    const uint32_t live = rb_sim_tick();
    if (rb_movie_playing()) {
        const uint32_t m = rb_fmv_media_snap_interval();
        if (m > 1 && t % m != 0) return;
        raise(s.fmv.dense_through, t);
        return mark_due(t);
    }
    const bool settled = live >= s.fmv.settle_until && !s.platform.nondet && !s.fmv.unmatched_desync &&
                         (s.fmv.media_end_sim == 0 || live >= s.fmv.lockstep_until + kFmvLockstepGrace ||
                          live >= s.fmv.media_end_sim + kFmvSettleTicks);
    if (!settled) {  // just after a movie: every tick
        raise(s.fmv.dense_through, t);
        return mark_due(t);
    }
    const uint32_t interval = rb_snap_interval();
    if (interval > 1 && t % interval != 0) {
        if (rb_snap_dense() == 0) return;
        tip_dense_push(t);
    }
    mark_due(t);
}

void psx_netplay_rb_poll_saves(CPUState *cpu, uint32_t hint) {
    const PsxRbState &s = g_rbs;
    if (s.bind.snaps && cpu && s.pending.save_valid && s.bind.slots.bios_id && s.bind.slots.entry_pc)
        save_due(cpu, hint);
}

void psx_netplay_rb_poll(CPUState *cpu, uint32_t hint) {
    psx_netplay_rb_poll_saves(cpu, hint);
    const PsxRbState &s = g_rbs;
    if (s.bind.snaps && cpu && s.pending.load_valid && s.pending.live_realign) try_apply_pending_load(cpu);
}
