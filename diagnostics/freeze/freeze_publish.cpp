// The emulation thread's side of the heartbeat: it reads the machine at a safe
// point and publishes the reading; the heartbeat thread and the fatal dump on
// other threads copy the last one out.
#include "devices/sio/sio.h"
#include "diagnostics/freeze/freeze_state.h"
#include "diagnostics/server/debug_cpu.h"
#include "platform/seqlock_record.h"
#include "runtime/bus/io_registers.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/timers.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"

#include <cstring>
#include <ctime>

// Raised by the heartbeat on each tick and cleared when the emulation thread answers or the
// heartbeat stops.
std::atomic<int> g_freeze_publish_request{0};

namespace {

SeqlockRecord<FreezeReading> s_published;

// Expects a zeroed target: whatever has no source here, the registers or the scratchpad, is simply
// left untouched.
void capture_cpu(FreezeCpuCopy *c) {
    if (const CPUState *cpu = debug_cpu_ptr) {
        c->pc = cpu->pc;
        c->hi = cpu->hi;
        c->lo = cpu->lo;
        // Coprocessor 0 registers 12, 13 and 14 are the MIPS status, cause and exception PC.
        c->sr = cpu->cop0[12];
        c->cause = cpu->cop0[13];
        c->epc = cpu->cop0[14];
        memcpy(c->gpr, cpu->r, sizeof c->gpr);
    }
    if (const uint8_t *sp = memory_get_scratchpad_ptr()) {
        c->has_scratchpad = 1;
        memcpy(c->scratchpad, sp, sizeof c->scratchpad);
    }
    diag_capture_register_peeks(&c->peeks, debug_cpu_ptr);
}

}  // namespace

void freeze_take_reading(FreezeReading *r) {
    // Clears what the last reading left in the reused buffer. The sample's pause fields also stay
    // 0 here, because heartbeat_write fills them in on its own thread.
    memset(r, 0, sizeof *r);
    HeartbeatSample &s = r->s;
    s.cycles = psx_get_cycle_count();
    s.frame = s_frame_count;
    s.cur_fn = g_debug_current_func_addr;
    s.store_pc = g_debug_last_store_pc;
    uint32_t in_exc = 0;
    psx_get_freeze_diag(&r->total_checks, &r->dispatch_count, &in_exc, &r->cooldown, &r->exc_entries, &s.exc_re);
    // Repeated inside the sample because the ring keeps samples, not whole readings, and
    // heartbeat_classify needs both ends of the window: an unchanged value here and in vblank_acks
    // is what separates a spin from a wait for VBlank.
    s.irq_taken = r->exc_entries;
    s.vblank_acks = g_vblank_ack_count;
    s.in_exc = (uint8_t)in_exc;
    int card_active = 0;
    sio_get_freeze_diag(&r->sio_pending, &r->sio_countdown, &s.sio_stat, &s.sio_ctrl, &card_active);
    r->sio_card_active = card_active;
    s.mc_max = (uint8_t)sio_get_mc_max_state();
    r->tx_writes = sio_get_tx_writes();
    s.wall = (int64_t)time(nullptr);
    s.i_stat = i_stat;
    r->i_mask = i_mask;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.tcp_ms = 0;  // no debug server runs, so nothing stalls on it
    uint32_t count = 0;
    // Timer 1's count arrives in 32 bits and is narrowed to the sample's 16-bit field; its target
    // and mode stay in the reading.
    timers_get_debug(1, &count, &r->t1_target, &r->t1_mode, &s.t1_irq_fired);
    s.t1_count = (uint16_t)count;
    psx_bail_ledger_top(&r->bail_top_fn, &r->bail_top_target, &r->bail_top_sp, &r->bail_top_ra, &r->bail_top_count,
                        &r->bail_top_distinct);
    r->bail_first_ra = g_bail_first_ra;
    r->bail_first_target = g_bail_first_target;
    r->bail_first_frame = g_bail_first_frame;
    r->bail_first_in_exc = g_bail_first_in_exception;
    r->ra_tw_latched = g_ra_tw_latched;
    r->ra_tw_site = g_ra_tw_site;
    r->ra_tw_pc = g_ra_tw_pc;
    r->ra_tw_prev_ra = g_ra_tw_prev_ra;
    r->ra_tw_frame = g_ra_tw_frame;
    r->ra_tw_in_exc = g_ra_tw_in_exception;
    r->ra_tw_sp = g_ra_tw_sp;
    r->dirty_blocks = g_dirty_ram_blocks_run;
    r->dirty_pump_max_gap = g_dirty_pump_max_gap_insns;
    r->dirty_pump_count = g_dirty_pump_count;
    r->bail_first = g_psx_bail_first;
    r->bail_resolved = g_psx_bail_resolved;
    r->bail_flattened = g_psx_bail_flattened;
    r->bail_anomaly = g_psx_bail_anomaly;
    capture_cpu(&r->cpu);
}

void freeze_heartbeat_publish() {
    // Cleared before the machine is read, so a request that arrives meanwhile survives and gets a
    // fresh reading; clearing afterwards would swallow it.
    g_freeze_publish_request.store(0, std::memory_order_relaxed);
    static FreezeReading reading;  // one writer; kept off the guest's host stack
    freeze_take_reading(&reading);
    s_published.store(reading);
}

// If the emulation thread hangs, the same counters come back tick after tick. Two samples 19 ticks
// apart then hold the same frame, say 500 and 500, which heartbeat_classify reports as a hard
// freeze unless a pause explains it. The clock is restamped so that such repeated samples still
// show when they were taken.
void freeze_read_published(FreezeReading *r) {
    s_published.load(r);
    r->s.wall = (int64_t)time(nullptr);
}
