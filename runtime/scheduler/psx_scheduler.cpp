// The scheduler loop that main enters, its long-jump escapes (thread switch,
// resume after a state load, lobby return, structured fatal) and the mode.
//
// RULE: the escapes long-jump into this loop across the dispatcher, the
// interpreter, device service and generated code; no object with a
// non-trivial destructor may live in those frames or in the loop's own.
#include <setjmp.h>
#include <cstdint>
#include <cstdlib>

#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "runtime/scheduler/psx_scheduler_internal.h"

int g_in_scheduler_run = 0;
PsxSchedEscape g_sched_escape = {};
uint32_t g_sched_return_tcb = 0;
int g_sched_top_level_resume = 0;
int g_return_to_lobby_req = 0;
PsxSchedEscapeEntry g_sched_escape_ring[PSX_SCHED_RING];
uint64_t g_sched_escape_seq = 0;

static jmp_buf g_scheduler_jmpbuf;
static int s_hle_sched_default = 1;
static int s_hle_sched_env = -2;  // -2 unread, -1 unset or empty, else 0/1
static int64_t s_fiber_stack_bytes = -1;

// --- mode and switches ---

int psx_hle_scheduler_enabled() {
    if (s_hle_sched_env == -2) s_hle_sched_env = psx_env_flag(PsxEnv::PSX_HLE_SCHEDULER);
    return s_hle_sched_env >= 0 ? s_hle_sched_env : s_hle_sched_default;
}

void psx_hle_scheduler_set_default(int enabled) { s_hle_sched_default = enabled; }

uint64_t psx_fiber_stack_bytes() {
    if (s_fiber_stack_bytes < 0) {
        const uint64_t kb = (uint64_t)psx_env_int(PsxEnv::PSX_FIBER_STACK_KB);
        s_fiber_stack_bytes = (int64_t)(kb * 1024);
    }
    return (uint64_t)s_fiber_stack_bytes;
}

// --- flags ---

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }
int psx_return_to_lobby_requested() { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

void sched_escape_ring_append(uint32_t from, uint32_t to, const CPUState *ctx) {
    PsxSchedEscapeEntry &e = g_sched_escape_ring[g_sched_escape_seq % PSX_SCHED_RING];
    e = PsxSchedEscapeEntry{(uint32_t)g_sched_escape_seq,
                            (uint32_t)s_frame_count,
                            PSX_SCHED_SWITCH,
                            from,
                            to,
                            0,
                            ctx->pc,
                            ctx->r[31],
                            ctx->r[29]};
    g_sched_escape_seq++;
}

// --- escapes ---

void sched_jump_to_loop() {
    if (!g_in_scheduler_run) trap_crash("scheduler escape without a running scheduler loop");
    sched_hand_loop_jump_to_main();
    _longjmp(g_scheduler_jmpbuf, 1);
}

void psx_scheduler_escape(uint32_t kind, uint32_t tcb, uint32_t pc) {
    g_sched_escape = {kind, tcb, pc};
    sched_jump_to_loop();
}

void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) trap_crashf("savestate restore: non-dispatchable resume PC 0x%08X", pc);
    g_sched_escape = {PSX_SCHED_RESTORE_AT, 0, pc};
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    sched_jump_to_loop();
}

void psx_request_return_to_lobby() {
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run) psx_scheduler_escape(PSX_SCHED_LOBBY, 0, 0);
}

// --- the loop ---

// A long jump abandoned every level above the loop: forget their bookkeeping.
// Cycles still in the batch are dropped.
static void arrive_by_long_jump() {
    g_psx_services.overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    psx_in_device_service = 0;
    psx_device_events_changed();  // a device service it left kept answers it may have outrun
    g_call_unit_depth = 0;
    g_psx_cyc_local_acc = nullptr;  // it lived in an abandoned frame
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    // The interpreter restores these when its safe point returns; an escape
    // from inside that safe point never returns there. A stale pump site would
    // hold off every deferred thread switch, a stale resume PC would become a
    // later delivery's EPC.
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
    g_dirty_interp_active = 0;
    g_precise_mode = 0;  // a slice the jump left never ends by itself
    sched_fibers_reset();
}

// Step 2.2: where the next dispatch starts; false when the loop must end.
static bool choose_next(CPUState *ctx, uint32_t *next) {
    PsxSchedEscape e = g_sched_escape;
    if ((e.kind == PSX_SCHED_RESUME_AT || e.kind == PSX_SCHED_RESTORE_AT) && e.pc) {
        g_sched_escape.kind = PSX_SCHED_RESUME;
        ctx->pc = e.pc;
        psx_irq_arm_compiled_resume_pc(e.pc);
        *next = e.pc;
        // A state is saved at an interrupt check at its pc, before the check
        // weighs what is pending: the run it was saved from took a pending
        // interrupt there, before the pc's first instruction. Left to the
        // next check, the resumed run took it a block later, and a replay
        // from the state parted from the run it replays.
        if (e.kind == PSX_SCHED_RESTORE_AT) {
            psx_check_interrupts_at(ctx, e.pc);
            if (ctx->pc) *next = ctx->pc;
        }
        return true;
    }
    if (e.kind == PSX_SCHED_END || e.kind == PSX_SCHED_LOBBY) return false;
    if (e.kind == PSX_SCHED_FATAL) {
        g_in_scheduler_run = 0;
        trap_crash("scheduler: structured FATAL escape");
    }
    uint32_t tcb = psx_sched_current_tcb();
    if (psx_sched_tcb_valid(tcb)) {
        uint32_t pc = psx_restore_context_from_tcb(ctx, tcb);
        if (!psx_is_dispatchable(pc))
            trap_crashf("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
        ctx->pc = pc;
        *next = pc;
    } else {
        *next = ctx->pc;
    }
    g_sched_escape.kind = PSX_SCHED_RESUME;
    return true;
}

// Step 2.4: a switched-to thread's code ended; its switcher runs again.
static bool hand_back_to_switcher(CPUState *ctx) {
    uint32_t back = g_sched_return_tcb, current = psx_sched_current_tcb();
    if (!psx_sched_tcb_valid(back) || back == current) return false;
    g_sched_return_tcb = 0;
    psx_sched_set_current_tcb(back);
    g_sched_escape = {PSX_SCHED_SWITCH, back, 0};
    sched_escape_ring_append(current, back, ctx);
    return true;
}

void psx_scheduler_run(CPUState *ctx) {
    g_in_scheduler_run = 1;
    g_sched_escape = {PSX_SCHED_RESUME, 0, 0};
    sched_fibers_reset();
    for (;;) {
        if (_setjmp(g_scheduler_jmpbuf)) arrive_by_long_jump();
        uint32_t next = 0;
        if (!choose_next(ctx, &next)) break;
        psx_dispatch(ctx, next);
        if (hand_back_to_switcher(ctx)) continue;
        uint32_t pc = 0;
        if (g_psx_services.psx_netplay_rb_recover_null_pc(ctx, &pc) && pc) {
            g_sched_escape = {PSX_SCHED_RESUME_AT, 0, pc};
            continue;
        }
        g_sched_escape.kind = PSX_SCHED_END;
        break;
    }
    g_in_scheduler_run = 0;
    sched_fibers_reset();
}

void psx_scheduler_reset_for_boot() {
    g_in_scheduler_run = 0;
    g_sched_escape = {};
    g_sched_return_tcb = 0;
    g_sched_top_level_resume = 0;
    g_return_to_lobby_req = 0;
    sched_fibers_reset();
}

void psx_scheduler_reset_for_test() {
    s_hle_sched_env = -2;
    s_hle_sched_default = 1;
    s_fiber_stack_bytes = -1;
    psx_scheduler_reset_for_boot();
}
