// ChangeThread in both scheduler modes, and the host fibers of guest threads.
//
// Fiber mode: every guest thread that is switched to gets a host fiber
// (entry table of 32); the main thread's own fiber runs whatever thread the
// loop started. A switch suspends the caller inside ChangeThread; when its
// fiber runs again the call returns and the guest code continues inline.
#include <cstdint>

#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/data_shards_hooks.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/scheduler/psx_fiber.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "runtime/scheduler/psx_scheduler_internal.h"

namespace {

constexpr uint32_t HOST_THREADS = 32;
constexpr uint32_t ESC_SYSCALL = 2;  // delivery escape reason: a syscall leaves the handler

struct HostThread {
    uint32_t tcb;
    void *fiber;
    void *return_fiber;
    uint32_t return_tcb;
    CPUState *ctx;
    int active;
    int not_main;  // created for a guest thread (not the main thread's own fiber)
    int finished;
};

HostThread s_host_threads[HOST_THREADS];
void *s_main_fiber = nullptr;
int s_loop_jump_pending = 0;  // a guest fiber asked the main fiber to jump to the loop

// Host-stack bookkeeping belongs to the stack it describes: each fiber keeps its own.
struct StackLevels {
    int dispatch_depth, call_unit_depth, bb_defer;
};
StackLevels take_stack_levels() {
    StackLevels s{g_psx_dispatch_depth, g_call_unit_depth, g_psx_cyc_bb_defer};
    return s;
}
void put_stack_levels(const StackLevels &s) {
    g_psx_dispatch_depth = s.dispatch_depth;
    g_call_unit_depth = s.call_unit_depth;
    g_psx_cyc_bb_defer = s.bb_defer;
}

uint32_t popped_sr(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu); }

// Resumes the running thread as the kernel's exception return would.
int fallback(CPUState *ctx, uint32_t current) {
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    if (!current) {
        sr = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
    } else {
        for (uint32_t i = 1; i < 32; i++) ctx->r[i] = ctx->read_word(current + PSX_TCB_FIELD_REGS + 4 * i);
        ctx->hi = ctx->read_word(current + PSX_TCB_FIELD_HI);
        ctx->lo = ctx->read_word(current + PSX_TCB_FIELD_LO);
        ctx->pc = ctx->read_word(current + PSX_TCB_FIELD_RESUME_PC);
        sr = popped_sr(ctx->read_word(current + PSX_TCB_FIELD_SR));
    }
    if (in_exception) {
        g_exc_escape_reason = ESC_SYSCALL;
        psx_exception_longjmp();
    }
    return 1;
}

uint32_t status_of(CPUState *ctx, uint32_t tcb) { return ctx->read_word(tcb + PSX_TCB_FIELD_STATUS); }

int change_deterministic(CPUState *ctx, uint32_t current, uint32_t target) {
    if (!psx_sched_tcb_valid(current) || !psx_sched_tcb_valid(target)) return fallback(ctx, current);
    if (target == current) {
        ctx->pc = 0;  // nothing to do: the caller carries on (an interpreter would otherwise rerun the SYSCALL)
        return 0;
    }
    if (status_of(ctx, target) != PSX_TCB_IN_USE) return fallback(ctx, current);
    if (g_psx_services.overlay_loader_shadow_native_thread_switch_bail()) return 1;
    if (status_of(ctx, current) == PSX_TCB_IN_USE) psx_save_context_to_tcb(ctx, current, ctx->r[31]);
    psx_sched_set_current_tcb(target);
    g_sched_escape = {PSX_SCHED_SWITCH, target, 0};
    g_sched_return_tcb = current;
    sched_escape_ring_append(current, target, ctx);
    if (parity_trace_is_armed())
        parity_trace_record(kParityYield, ctx->pc, ctx->r[31], ctx->r[29], target, traps_parity_rw, ctx);
    sched_jump_to_loop();
}

HostThread *find_thread(uint32_t tcb) {
    for (HostThread &t : s_host_threads) {
        if (t.active && t.tcb == tcb) return &t;
    }
    return nullptr;
}

HostThread *claim_thread(uint32_t tcb, CPUState *ctx) {
    for (HostThread &t : s_host_threads) {
        if (!t.active) {
            t = HostThread{tcb, nullptr, nullptr, 0, ctx, 1, 1, 0};
            return &t;
        }
    }
    trap_crash("BIOS thread fiber table full");
}

// Frees a guest thread's fiber; whoever would return to it gets nothing to return to.
void drop_fiber(void *fiber) {
    for (HostThread &t : s_host_threads) {
        if (t.return_fiber == fiber) t.return_fiber = nullptr;
    }
    psx_fiber_destroy(fiber);
}

// The entry of the running thread, whose fiber is the running one.
HostThread *running_thread(uint32_t tcb, CPUState *ctx, void *running) {
    HostThread *t = find_thread(tcb);
    if (!t) t = claim_thread(tcb, ctx);
    if (t->fiber != running) {
        if (t->fiber && t->not_main) drop_fiber(t->fiber);
        t->fiber = running;
        t->not_main = running != s_main_fiber;
        t->finished = 0;
    }
    return t;
}

void ensure_fiber(HostThread *t, uint32_t target, CPUState *ctx, void *running) {
    if (t->fiber && !t->finished) return;
    if (t->fiber && t->not_main && t->fiber != running) drop_fiber(t->fiber);
    *t = HostThread{target, nullptr, nullptr, 0, ctx, 1, 1, 0};
    t->fiber = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, t);
    if (!t->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
}

int change_fibers(CPUState *ctx, uint32_t current, uint32_t target) {
    ds_note_thread_switch();
    if (!psx_sched_tcb_valid(current) || !psx_sched_tcb_valid(target)) return fallback(ctx, current);
    if (target == current) {
        g_pc0_reason = 1;
        ctx->pc = 0;
        return 0;
    }
    if (g_psx_services.overlay_loader_shadow_native_thread_switch_bail()) return 1;
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    void *running = psx_fiber_current();
    HostThread *from = running_thread(current, ctx, running);
    bool saved = false;
    uint32_t status = status_of(ctx, current);
    if (status == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(ctx, current, ctx->r[31]);
        saved = true;
    } else if (status == PSX_TCB_FREE) {
        from->finished = 1;
    }
    if (status_of(ctx, target) != PSX_TCB_IN_USE) return fallback(ctx, current);
    HostThread *to = find_thread(target);
    if (!to) to = claim_thread(target, ctx);
    ensure_fiber(to, target, ctx, running);
    to->return_tcb = current;
    to->return_fiber = running;
    psx_sched_set_current_tcb(target);
    psx_restore_context_from_tcb(ctx, target);

    StackLevels levels = take_stack_levels();
    psx_fiber_switch(to->fiber);
    put_stack_levels(levels);

    sched_take_pending_loop_jump();
    if (saved && psx_sched_tcb_valid(current)) {
        psx_sched_set_current_tcb(current);
        psx_restore_context_from_tcb(ctx, current);
    }
    psx_exception_take_pending_escape();
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

}  // namespace

int psx_change_thread(CPUState *ctx, uint32_t target) {
    uint32_t current = psx_sched_current_tcb();
    if (in_exception) return fallback(ctx, current);
    if (psx_hle_scheduler_enabled()) return change_deterministic(ctx, current, target);
    return change_fibers(ctx, current, target);
}

void psx_thread_fiber_entry(void *param) {
    HostThread *t = static_cast<HostThread *>(param);
    CPUState *ctx = t->ctx;
    if (ctx->read_word(t->tcb + PSX_TCB_FIELD_RESUME_PC) == PSX_EXC_RETURN_SENTINEL)
        sched_sentinel_fatal(t->tcb, "thread_fiber_entry dispatch");
    psx_sched_set_current_tcb(t->tcb);
    uint32_t resume = psx_restore_context_from_tcb(ctx, t->tcb);
    put_stack_levels(StackLevels{0, 0, 0});  // a fresh host stack
    g_pc0_reason = 0;
    if (resume) {
        ctx->pc = resume;
        psx_dispatch(ctx, resume);
    }
    t->finished = 1;
    if (void *back = t->return_fiber) {
        if (psx_sched_tcb_valid(t->return_tcb)) {
            psx_sched_set_current_tcb(t->return_tcb);
            psx_restore_context_from_tcb(ctx, t->return_tcb);
        }
        psx_fiber_switch(back);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

void sched_hand_loop_jump_to_main() {
    if (!s_main_fiber || psx_fiber_current() == s_main_fiber) return;
    // The loop's jump point lives on the main fiber's stack: that fiber jumps
    // when it runs again (sched_take_pending_loop_jump). This fiber is dropped.
    s_loop_jump_pending = 1;
    psx_fiber_switch(s_main_fiber);
    trap_crash("BIOS thread fiber resumed after a scheduler escape");
}

void sched_take_pending_loop_jump() {
    if (!s_loop_jump_pending || !s_main_fiber || psx_fiber_current() != s_main_fiber) return;
    s_loop_jump_pending = 0;
    sched_jump_to_loop();
}

void sched_fibers_reset() {
    void *running = psx_fiber_current();
    for (HostThread &t : s_host_threads) {
        if (t.active && t.not_main && t.fiber != running) psx_fiber_destroy(t.fiber);
        t = HostThread{};
    }
    s_loop_jump_pending = 0;
}
