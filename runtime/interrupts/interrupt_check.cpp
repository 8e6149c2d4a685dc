// The safe point: commits cycles, raises VBlank, serves host requests and
// decides whether an interrupt is delivered now. Kept to plain data: delivery
// and host services may leave these frames by a long jump.
#include "runtime/interrupts/interrupt_check.h"

#include "devices/sio/sio.h"
#include "diagnostics/debug_hooks.h"
#include "gpu/processor/gpu.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/interrupts/interrupt_check_quiet.h"
#include "runtime/interrupts/interrupt_check_state.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_entry.h"

namespace {

constexpr uint32_t kSrIec = 1u << 0;   // interrupts enabled (current)
constexpr uint32_t kSrIm2 = 1u << 10;  // hardware interrupt line enabled
constexpr uint32_t kSoftIrqBits = 0x300;
constexpr uint32_t kUnstickPeriodMask = 0xFF;

constexpr uint16_t kGateNone = 0;
constexpr uint16_t kGateDelivered = 0x100;
constexpr uint16_t kGateNested = 0x201;
constexpr uint16_t kGateCooldown = 0x202;
constexpr uint16_t kGateIecClear = 0x203;
constexpr uint16_t kGateNotEnabled = 0x204;

constexpr int kEventIrqGate = 2;
constexpr int kEventIstatChange = 4;

// During netplay these two game loops never take a VBlank-only interrupt.
constexpr uint32_t kNetplayHoldPcA = 0x8006CD54;
constexpr uint32_t kNetplayHoldPcB = 0x800768C8;

uint32_t sr(const CPUState *ctx) { return ctx->cop0[PSX_COP0_SR]; }
uint32_t cause(const CPUState *ctx) { return ctx->cop0[PSX_COP0_CAUSE]; }
uint32_t pending() { return i_stat & i_mask; }
uint32_t soft_pending(const CPUState *ctx) { return cause(ctx) & sr(ctx) & kSoftIrqBits; }

void latch_check(uint32_t pc) {
    s_last_interrupt_check_pc = pc;
    s_last_interrupt_check_cycle = psx_cyc_count_now();
}

void set_gate(uint16_t code) {
    if (code >= kGateNested && code <= kGateNotEnabled && code != g_irq_check.last_gate)
        event_ring_record_aux(kEventIrqGate, code - kGateNested + 1, i_stat);
    g_irq_check.last_gate = code;
}

// Outside a handler (and for the one nested delivery inside it): cooldown,
// then SR. Returns the gate code, or kGateDelivered when the interrupt is taken.
uint16_t sr_gate(const CPUState *ctx, uint32_t p) {
    if (post_exception_cooldown_until) {
        if (psx_get_cycle_count() < post_exception_cooldown_until) return kGateCooldown;
        post_exception_cooldown_until = 0;
    }
    if (!(sr(ctx) & kSrIec)) return kGateIecClear;
    if ((p && (sr(ctx) & kSrIm2)) || (cause(ctx) & sr(ctx) & kSoftIrqBits)) return kGateDelivered;
    return kGateNotEnabled;
}

uint16_t handler_gate(const CPUState *ctx) {
    uint64_t *refusal = nullptr;
    if (exception_nest_depth > 1)
        refusal = &g_irq_check.refuse_depth;
    else if (g_rfe_escape_pending)
        refusal = &g_irq_check.refuse_rfe;
    else if (g_exc_escape_reason)
        refusal = &g_irq_check.refuse_escape;
    else if (!(sr(ctx) & kSrIec))
        refusal = &g_irq_check.refuse_iec;
    if (!refusal) return 0;
    (*refusal)++;
    g_irq_check.reentry_blocks++;
    return kGateNested;
}

// Full check: latches, paced polls, VBlank and the host services.
// Returns false when a deferred thread switch asks the check to leave at once.
bool full_check(CPUState *ctx) {
    latch_check(psx_irq_resume_pc());
    g_ls_suppress_record++;
    g_irq_check.total_checks++;
    if ((g_irq_check.total_checks & kPsxHostPollMask) == 0) debug_server_poll();
    if ((g_irq_check.total_checks & kUnstickPeriodMask) == 0) sio_oku_card_unstick_pump();
    interrupts_refresh_sio_progress();
    if (!in_exception) {
        interrupts_run_vblank_service();
        if (!pending()) psx_idle_note_check(ctx, s_last_interrupt_check_pc);
        g_psx_services.savestate_poll(ctx, s_last_interrupt_check_pc);
        g_psx_services.psx_netplay_poll_snap(ctx, s_last_interrupt_check_pc);
        g_psx_services.psx_selfcheck_poll(ctx, s_last_interrupt_check_pc);
        g_psx_services.psx_rewind_poll(ctx, s_last_interrupt_check_pc);
        if (s_defer_switch_pending && !in_exception && psx_irq_complete_deferred_switch(ctx)) return false;
        if (!in_exception) interrupts_note_full_check_dispatch();
    } else if (!pending()) {
        psx_idle_note_check(ctx, s_last_interrupt_check_pc);
    }
    if (i_stat != g_irq_check.last_istat) {
        g_irq_check.last_istat = i_stat;
        event_ring_record_aux(kEventIstatChange, 0, i_stat);
    }
    return true;
}

enum class Path { Exit, Handler, Pending, Full };

// Steps before the evaluation: the fast paths and the choice of the check's path.
Path choose_path(CPUState *ctx) {
    if (in_exception) {
        g_irq_check.entries++;
        return Path::Handler;
    }
    if (pending() == 1 && g_psx_netplay_active &&
        (s_last_interrupt_check_pc == kNetplayHoldPcA || s_last_interrupt_check_pc == kNetplayHoldPcB))
        return Path::Exit;
    g_irq_check.entries++;
    if (!s_defer_switch_pending && pending() && (!(sr(ctx) & kSrIec) || !(sr(ctx) & kSrIm2))) {
        g_irq_check.fast_sr++;
        psx_irq_fast_pass(ctx);
        return Path::Exit;
    }
    if (!pending() && !soft_pending(ctx) && !s_defer_switch_pending) {
        if (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled()) {  // 0: known off, no need to ask
            latch_check(psx_irq_resume_pc());
            psx_idle_note_check(ctx, psx_irq_resume_pc());
            if (pending()) {
                if (in_exception) return Path::Handler;
                return s_defer_switch_pending ? Path::Full : Path::Pending;
            }
        }
        g_irq_check.fast_none++;
        psx_irq_fast_pass(ctx);
        return Path::Exit;
    }
    return (s_defer_switch_pending || !pending()) ? Path::Full : Path::Pending;
}

}  // namespace

void psx_irq_maintenance_polls(CPUState *ctx, uint32_t pc) {
    freeze_heartbeat_poll();
    g_psx_services.savestate_poll(ctx, pc);
    g_psx_services.psx_netplay_poll_snap(ctx, pc);
    g_psx_services.psx_selfcheck_poll(ctx, pc);
    g_psx_services.psx_rewind_poll(ctx, pc);
    debug_server_poll();
}

namespace {

// The check after its path was chosen: the latches and polls of that path,
// then the evaluation and the delivery.
void finish_check(CPUState *ctx, Path path, int flush_present) {
    if (path == Path::Handler) path = (sr(ctx) & kSrIec) ? Path::Full : Path::Exit;
    bool evaluate = path != Path::Exit;
    // Every check that may deliver answers the heartbeat, so a frame (a
    // VBlank delivery) never passes unpublished; quiet passes answer at their
    // maintenance polls.
    if (evaluate) freeze_heartbeat_poll();
    if (path == Path::Pending) {
        latch_check(psx_irq_resume_pc());
        g_ls_suppress_record++;
        g_irq_check.total_checks++;
        if ((g_irq_check.total_checks & kPsxHostPollMask) == 0) psx_irq_maintenance_polls(ctx, psx_irq_resume_pc());
    } else if (path == Path::Full) {
        evaluate = full_check(ctx);
    }

    if (evaluate) {
        g_irq_check.evaluations++;
        uint32_t p = pending();
        uint16_t gate = kGateNone;
        if (p || soft_pending(ctx)) {
            gate = in_exception ? handler_gate(ctx) : 0;
            if (!gate) gate = sr_gate(ctx, p);
        }
        if (gate == kGateDelivered) {
            g_irq_check.deliveries++;
            g_irq_check.last_gate = kGateDelivered;
            psx_irq_deliver(ctx, flush_present);
            return;
        }
        set_gate(gate);
    }

    if (flush_present && !s_defer_switch_pending) gpu_vblank_flush_present();
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

}  // namespace

void psx_check_interrupts(CPUState *ctx) {
    if (psx_check_interrupts_quiet(ctx)) return;
    int flush_present = 0;
    if (g_psx_netplay_active) {
        if (const uint32_t pc = psx_irq_resume_pc()) s_last_interrupt_check_pc = pc;
        if (!in_exception && !s_defer_switch_pending) {
            gpu_vblank_flush_present();
            flush_present = psx_interrupt_delivery_needed(ctx);
        }
    }
    finish_check(ctx, choose_path(ctx), flush_present);
}

// choose_path's idle branch as a quiet pass: nothing pending, no handler
// running, no deferred switch, no netplay. A skip that brings an interrupt
// finishes the check as that branch does.
bool psx_check_interrupts_idle_pass(CPUState *ctx) {
    g_irq_check.entries++;
    if (psx_idle_skip_is_enabled()) {
        latch_check(psx_irq_resume_pc());
        psx_idle_note_check(ctx, psx_irq_resume_pc());
        if (pending()) {
            finish_check(ctx, in_exception ? Path::Handler : s_defer_switch_pending ? Path::Full : Path::Pending, 0);
            return true;
        }
    }
    g_irq_check.fast_none++;
    psx_irq_fast_pass(ctx);
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    return true;
}

void psx_check_interrupts_at(CPUState *ctx, uint32_t resume_pc) {
    uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    // The quiet pass inline (the commonest, at every function entry); one
    // that is not quiet changed nothing, and the full check takes it again.
    if (!psx_check_interrupts_quiet(ctx)) psx_check_interrupts(ctx);
    s_compiled_interrupt_resume_pc = saved;
}

void psx_check_interrupts_dispatch_entry(CPUState *ctx, uint32_t pc) { psx_irq_dispatch_entry_check(ctx, pc); }

int psx_interrupt_delivery_needed(CPUState *ctx) {
    if (s_defer_switch_pending) {
        g_irq_check.need_deferred++;
        return 1;
    }
    if (!pending()) {
        g_irq_check.need_none++;
        return 0;
    }
    if (!(sr(ctx) & kSrIec) || !(sr(ctx) & kSrIm2)) {
        g_irq_check.need_sr++;
        return 0;
    }
    if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) {
        g_irq_check.need_cooldown++;
        return 0;
    }
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        g_irq_check.need_nested++;
        return 0;
    }
    g_irq_check.need_needed++;
    return 1;
}

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    int32_t site = g_cosim_dirty_pump_site;
    if (site == 0) return 1;
    if (g_psx_dispatch_depth > 1 || pc == 0 || in_exception || g_call_unit_depth || (pc & 3)) return 0;
    if (g_dirty_safe_resume_pc == 0 || ((g_dirty_safe_resume_pc ^ pc) & 0x1FFFFFFF)) return 0;
    return site == 5 ? 0 : 1;
}

int psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }
