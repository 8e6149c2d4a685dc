// Dirty-RAM dispatch: guest code in RAM without a valid generated function is
// run as a validated game function, a compiled overlay, or by the interpreter,
// block after block, with interrupt checks (pumps) at block boundaries.
//
// Long jumps out of guest handlers cross these frames: only plain data lives here.
#include "runtime/dirty_ram/dirty_ram_dispatch.h"

#include <pthread.h>

#include <cstdlib>

#include "diagnostics/debug_hooks.h"
#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/exec_counters.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_game_step.h"
#include "runtime/dirty_ram/dirty_ram_interp.h"
#include "runtime/dirty_ram/dirty_ram_interp_internal.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/dirty_ram/psx_game_row_run.h"
#include "runtime/interrupts/interrupt_check_quiet.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/psx_dispatch_tables.h"

// Runs guest code at an address and reports through ctx->pc where execution goes on.
// dirty_ram_dispatch tries ready-made code first and falls back to run_interpreted, which loops
// over blocks and pumps interrupts between them; end_run closes a run and puts back the state
// saved at entry. Calls made by interpreted code arrive at dirty_ram_interp_call, which either
// completes the callee and goes on after the call or ends the block. A PC of 0 means nobody has
// chosen another target, and g_psx_call_bail tells the nested frames to unwind.
int32_t g_dirty_interp_active;
RelaxedValue<int32_t> g_exec_phase;
uint64_t g_dirty_ram_insns_run;
uint64_t g_dirty_pump_max_gap_insns;
uint64_t g_dirty_pump_count;
uint64_t g_dirty_ram_blocks_run;
uint64_t g_dirty_ram_native_handoffs;
uint64_t g_dirty_ram_guard_yields;
uint64_t g_dirty_window_dispatches;
// Where the last interpreted run stopped. A dispatch to this same address is the continuation of
// that run, so it adds to the row's runs but not to its entries.
uint32_t g_dirty_interp_chain_target;
int32_t g_mixed_depth;
DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
DirtyRamUnsupportedRecord g_dirty_ram_last_unsupported;
uint64_t g_dirty_ram_mid_block_aborts;
DirtyRamPcZeroRecord g_pczero;

namespace {

// The value of g_dirty_ram_insns_run at the latest pump. The difference between the two is the gap
// that kPumpGap limits.
uint64_t s_last_dirty_irq_pump_insns;
uint32_t s_entry_poll_count;

constexpr uint32_t kInstructionGuard = 1000000;  // longest run before yielding to the dispatcher
constexpr uint64_t kPumpGap = 4096;              // forced pump after this many instructions
constexpr uint32_t kExceptionSentinel = 0x80000048u;

// Switches, read once (-1 = not read yet).
int s_recursion_limit = -1;
int s_entry_poll = -1;
int s_mixed_owner = -1;
int s_mixed_stack_kb = -1;

// The switchboard's row clamps the limit to kDirtyRamRecursionFloor from below.
int recursion_limit() {
    if (s_recursion_limit < 0) s_recursion_limit = int(psx_env_int(PsxEnv::PSX_RECURSION_LIMIT));
    return s_recursion_limit;
}
bool entry_poll_on() {
    if (s_entry_poll < 0) s_entry_poll = psx_env_flag(PsxEnv::PSX_DIRTY_ENTRY_POLL);
    return s_entry_poll;
}
bool mixed_owner_on() {
    if (s_mixed_owner < 0) s_mixed_owner = psx_env_flag(PsxEnv::PSX_MIXED_OWNER);
    return s_mixed_owner;
}
uint64_t mixed_stack_budget() {
    if (s_mixed_stack_kb < 0) s_mixed_stack_kb = int(psx_env_int(PsxEnv::PSX_MIXED_STACK_KB));
    // Widened before the multiplication, so a large setting in KiB does not overflow an int.
    return uint64_t(s_mixed_stack_kb) * 1024;
}

// Masks the segment bits first: 0x500, 0x80000500 and 0xA0000500 are the same place.
bool in_first_64k(uint32_t address) { return (address & 0x1FFFFFFFu) < 0x10000u; }

// Finds or claims the statistics row for e by hashing and then probing up to 128 neighbours. A row
// with runs equal to 0 counts as free, so the caller must raise runs to keep the one it got.
// Returns null if all 128 belong to other addresses. The mask requires a table size that is a
// power of two.
DirtyRamPcEntry *pc_table_enter(uint32_t e) {
    uint32_t slot = (e * 0x9E3779B1u) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    for (uint32_t i = 0; i < 128; ++i) {
        DirtyRamPcEntry &entry = g_dirty_ram_pc_table[(slot + i) & (DIRTY_RAM_PC_TABLE_SIZE - 1)];
        if (entry.pc == e && entry.runs) return &entry;
        if (!entry.runs) {
            entry.pc = e;
            return &entry;
        }
    }
    return nullptr;
}

void mark_dispatched(uint32_t e) {
    if (e >= 0x200000u) return;
    // For e = 0x10104 the word is 0x4041, which is bit 1 of row 0x101.
    uint32_t word = e >> 2;
    g_dirty_ram_dispatch_pc_bitmap[word >> 6] |= 1ull << (word & 63);
}

// PUMP_CONTINUE means go on at the PC asked about, PUMP_BAIL that the frames must unwind, and
// PUMP_REDIRECT that ctx->pc now names another place.
enum PumpResult { PUMP_CONTINUE, PUMP_BAIL, PUMP_REDIRECT };

// Interrupt check at a block boundary with resume PC p (inlined: it runs at
// every interpreted block end).
[[gnu::always_inline]] inline PumpResult pump(CPUState *ctx, uint32_t p, int32_t site) {
    uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    // A boundary already checked at this cycle is not checked twice; the gap above is still
    // measured from here.
    if (!psx_interrupts_checked_at_current_cycle(p)) {
        uint32_t saved_pc = g_dirty_safe_resume_pc;
        int32_t saved_site = g_cosim_dirty_pump_site;
        // Published for the length of the check and put back afterwards, since a check can run
        // guest code that pumps in turn and the outer values must survive it.
        g_dirty_safe_resume_pc = p;
        g_cosim_dirty_pump_site = site;
        ctx->pc = p;
        // The full check runs only if the quiet one could not settle the matter.
        if (!psx_check_interrupts_quiet(ctx)) psx_check_interrupts(ctx);
        g_dirty_safe_resume_pc = saved_pc;
        g_cosim_dirty_pump_site = saved_site;
    }
    if (g_psx_call_bail) return PUMP_BAIL;
    // A PC of 0 after the check means it sent execution nowhere else, so p stands.
    if (ctx->pc == 0) ctx->pc = p;
    // Compared without segment bits: going from 0x80012000 to 0xA0012000 is not a redirect.
    return ((ctx->pc ^ p) & 0x1FFFFFFFu) ? PUMP_REDIRECT : PUMP_CONTINUE;
}

// Out of line for the dirty path's own callers (the dispatcher's loop inlines it).
void run_game_row(CPUState *ctx, uint32_t target, const PsxGameDispatchRow *row) {
    dirty_ram_nested_row_run(ctx, target, row);
}

struct RunState {
    uint32_t entry = 0;  // a
    int32_t saved_active = 0;
    int32_t saved_phase = 0;
    DirtyRamPcEntry *entry_row = nullptr;
    bool log_fp_at_end = false;
    OverlayRegsSnap fp_snap;  // filled only where log_fp_at_end is set (not cleared at every dispatch)
};

// Undoes what dirty_ram_dispatch_enter saved. Each return from dirty_ram_dispatch passes through
// here, directly or by way of end_run.
void restore(const RunState &run) {
    g_exec_phase = run.saved_phase;
    g_dirty_interp_active = run.saved_active;
}

// End of an interpreted run: the PC of ctx holds where execution goes on.
bool end_run(CPUState *ctx, RunState &run, uint64_t n) {
    // First of all, so that a delayed load still outstanding reaches its register before the log
    // and the pump below look at the registers.
    dirty_ram_ld_delay_flush(ctx->r);
    if (run.log_fp_at_end) g_psx_services.overlay_fp_log(run.entry, &run.fp_snap, ctx, 0);
    if (ctx->pc == 0) {
        // Every zero PC is counted, but the details are those of the first one only.
        if (!g_pczero.count++) {
            g_pczero.entry_pc = run.entry;
            g_pczero.ra = ctx->r[31];
            g_pczero.in_exception = psx_get_in_exception();
            g_pczero.safe_resume_pc = g_dirty_safe_resume_pc;
        }
    }
    // Catches runs that ended without a recent pump, so that chains of short runs cannot put off
    // interrupts without limit.
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= kPumpGap) {
        g_dirty_pump_count++;
        pump(ctx, ctx->pc, 6);
    }
    if (run.entry_row) run.entry_row->insns += n;
    g_dirty_ram_blocks_run++;
    // Taken after the pump, which may have moved the PC: the next dispatch will ask for the new
    // one.
    g_dirty_interp_chain_target = ctx->pc;
    restore(run);
    return true;
}

void note_unsupported_mid_run(CPUState *ctx, const RunState &run, uint64_t n) {
    g_dirty_ram_mid_block_aborts++;
    g_dirty_ram_last_unsupported = {run.entry,        ctx->r[31],         ctx->r[29],          n,
                                    g_unsupported_pc, g_unsupported_insn, g_unsupported_reason};
}

// Entry poll: lets a pending interrupt in before the first instruction.
// Returns true when the check redirected execution away from a.
bool entry_poll(CPUState *ctx, uint32_t a) {
    if (!entry_poll_on()) return false;
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // True only when an unmasked interrupt is raised, no exception is being handled and both
    // status register bits are set.
    bool pending = (i_stat & i_mask) && !psx_get_in_exception() && (sr & 1) && (sr & 0x400);
    // With nothing pending, 63 of 64 calls leave here. The counter does not move when something is
    // pending, as the test stops before it.
    if (!pending && (++s_entry_poll_count & 63) != 0) return false;
    ctx->pc = a;
    psx_check_interrupts_at(ctx, a);
    // Either value means the check left the flow alone. The PC goes back to 0, the state in which
    // the interpreter starts a block.
    if (ctx->pc == 0 || ctx->pc == a) {
        ctx->pc = 0;
        return false;
    }
    return true;
}

bool guard_yield(CPUState *ctx, RunState &run, uint32_t x);

// Interprets from run.entry until something else must take over. Returns false only if the very
// first instruction was unsupported, when nothing has run; every other end goes through end_run
// and returns true.
bool run_interpreted(CPUState *ctx, RunState &run, uint32_t expected) {
    const uint32_t a = run.entry;
    const bool a_in_text = psx_game_address_in_text(a);
    // Without game rows no address can turn into validated game code.
    const InterpRunLimits limits{a_in_text && psx_game_table_size() != 0, expected, kInstructionGuard};
    uint32_t x = a;
    uint64_t n = 0;
    uint64_t next_poll = kPumpGap;  // debug-server poll due at this instruction count
    for (;;) {
        switch (dirty_ram_interp_run(ctx, &x, &n, limits)) {
            case INTERP_STOP_UNSUPPORTED:
                if (n == 0) {
                    restore(run);
                    return false;
                }
                // Some instructions have already taken effect, so the run cannot be declined any
                // more. It ends with PC 0, which end_run records.
                note_unsupported_mid_run(ctx, run, n);
                ctx->pc = 0;
                return end_run(ctx, run, n);
            case INTERP_STOP_HANDOFF: g_dirty_ram_native_handoffs++; return end_run(ctx, run, n);
            case INTERP_STOP_EXPECTED:
                // An interrupt handler may run inside the pump, so the registers must be complete
                // before it. The pump's result is not needed: end_run passes on whatever PC it
                // left.
                dirty_ram_ld_delay_flush(ctx->r);
                pump(ctx, x, 2);
                return end_run(ctx, run, n);
            case INTERP_STOP_CLEAN_PAGE:
                dirty_ram_ld_delay_flush(ctx->r);
                pump(ctx, x, 3);
                return end_run(ctx, run, n);
            case INTERP_STOP_GUARD: return guard_yield(ctx, run, x);
            case INTERP_STOP_BLOCK_END: break;
        }
        if (g_psx_call_bail) return end_run(ctx, run, n);
        if (g_rfe_escape_pending) psx_rfe_escape_check(ctx);  // nothing to do without one
        uint32_t y = ctx->pc;
        if (y == 0) return end_run(ctx, run, n);
        // On a redirect or a bail ctx->pc already holds the right place, so the run ends without
        // touching it.
        if (pump(ctx, y, 1) != PUMP_CONTINUE) return end_run(ctx, run, n);
        // Code that was entered in the first 64 KiB, or now goes there, gets one block per
        // dispatch, so each further block passes through all of dirty_ram_dispatch's choices.
        if (y == expected || in_first_64k(a) || in_first_64k(y)) return end_run(ctx, run, n);
        // The next block lies in clean RAM or outside RAM, so the choice of how to run it goes
        // back to the dispatcher.
        if (!dirty_ram_is_dirty_inline(y & 0x1FFFFFFFu)) return end_run(ctx, run, n);
        if (g_psx_services.overlay_loader_is_candidate(y & 0x1FFFFFFFu) &&
            g_psx_services.overlay_loader_dispatch(ctx, y)) {
            g_dirty_ram_native_handoffs++;
            return end_run(ctx, run, n);
        }
        // Asked only when the run began in game text and there are game rows at all.
        if (limits.watch_entries && interp_enter_compiled(ctx, y)) {
            g_dirty_ram_native_handoffs++;
            return end_run(ctx, run, n);
        }
        ctx->pc = 0;
        x = y;
        // Blocks rarely end exactly on a multiple of the gap: poll at the
        // first block end at or past it.
        if (n >= next_poll) {
            // Rounds up to the next multiple: at n = 5000 the next poll is due at 8192, and at
            // exactly 8192 it is due at 12288.
            next_poll = (n / kPumpGap + 1) * kPumpGap;
            debug_server_poll();
            debug_server_wait_if_paused();
        }
        if (n >= kInstructionGuard) return guard_yield(ctx, run, x);
    }
}

// Instruction guard: yield to the dispatcher, which runs x again after a pump.
bool guard_yield(CPUState *ctx, RunState &run, uint32_t x) {
    g_dirty_ram_guard_yields++;
    g_dirty_ram_last_unsupported.reason = "instruction guard";
    g_dirty_ram_last_unsupported.pc = x;
    g_dirty_ram_last_unsupported.insn = fetch_word(x & 0x1FFFFFFFu);
    ctx->pc = x;
    // This pump moves the mark that end_run measures from, so the same gap does not cause a second
    // one there.
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= kPumpGap) {
        dirty_ram_ld_delay_flush(ctx->r);
        pump(ctx, x, 4);
    }
    return end_run(ctx, run, kInstructionGuard);
}

}  // namespace

// Host stack in use on this thread: its base minus the current position.
static thread_local uintptr_t t_stack_hi;
// The stack grows down, so the use is the top address minus that of a local. The top is looked up
// once per thread; if the lookup fails it stays 0, the function answers 0, and the next call tries
// again.
uint64_t host_stack_in_use() {
    char here;
    uintptr_t now = reinterpret_cast<uintptr_t>(&here);
    if (!t_stack_hi) {
        pthread_attr_t attr;
        void *lo = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &lo, &size);
            pthread_attr_destroy(&attr);
        }
        t_stack_hi = reinterpret_cast<uintptr_t>(lo) + size;
    }
    // On another stack (a guest thread's fiber) the thread's base says nothing.
    return now < t_stack_hi && t_stack_hi - now < (uintptr_t(1) << 30) ? t_stack_hi - now : 0;
}

void dirty_ram_recursion_guard() {
    if (g_psx_dispatch_depth <= recursion_limit()) return;
    static bool halted;
    // The halt is requested once. Further calls above the limit return without another report.
    if (!halted) {
        halted = true;
        psx_fatal_halt(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see "
            "dispatch_depth + dirty_block cycle for the recursing PC)");
    }
}

// Returns true if the address was dealt with, even where ctx->pc now names somewhere else, and
// false if nothing here can run it. The order matters: validated game rows come before overlays,
// and interpretation is the last resort.
bool dirty_ram_dispatch(CPUState *ctx, uint32_t a, uint32_t expected) {
    const uint32_t e = a & 0x1FFFFFFFu;
    RunState run;
    run.entry = a;
    dirty_ram_dispatch_enter(ctx, a, run.saved_active, run.saved_phase);

    // This address is a signal rather than code, so it is caught before any lookup. Within an
    // exception control leaves by a long jump; otherwise the run ends with PC 0.
    if (a == kExceptionSentinel) {
        g_sentinel_reach_dirty++;
        ctx->pc = 0;
        if (psx_get_in_exception()) psx_exception_longjmp();
        return end_run(ctx, run, 0);
    }
    if (const PsxGameDispatchRow *row = psx_game_row_native_ok(a)) {
        run_game_row(ctx, a, row);
        restore(run);
        return true;
    }
    // Code that can change at run time: the kernel area, everything from the overlay floor up, and
    // RAM marked dirty.
    bool window = e < 0x10000u || e >= g_overlay_region_floor || (e < 0x200000u && dirty_ram_is_dirty(e));
    if (!g_psx_services.overlay_fp_enabled()) {
        if (g_psx_services.overlay_loader_dispatch(ctx, a)) {
            restore(run);
            return true;
        }
    } else if (window && g_psx_services.overlay_loader_is_candidate(e)) {
        // Must be taken before the overlay runs and changes the registers. If no overlay takes the
        // address, the same snapshot serves the interpreted run, and end_run logs it with 0
        // instead of 1.
        g_psx_services.overlay_regs_snap(&run.fp_snap, ctx);
        if (g_psx_services.overlay_loader_dispatch(ctx, a)) {
            g_psx_services.overlay_fp_log(a, &run.fp_snap, ctx, 1);
            restore(run);
            return true;
        }
        run.log_fp_at_end = true;
    } else if (g_psx_services.overlay_loader_dispatch(ctx, a)) {
        restore(run);
        return true;
    }
    // Clean RAM outside the game text is not interpreted here; the caller gets false and must find
    // another way.
    if (!dirty_ram_is_dirty_inline(e) && !psx_game_address_in_text(a)) {
        restore(run);
        return false;
    }

    if (window) g_dirty_window_dispatches++;
    g_unsupported_seen = 0;
    g_psx_services.psx_mod_function_entry(ctx, a);
    run.entry_row = pc_table_enter(e);
    if (run.entry_row) {
        // Also what claims the row, since pc_table_enter treats one with no runs as free.
        run.entry_row->runs++;
        if (a != g_dirty_interp_chain_target) run.entry_row->entries++;
    }
    mark_dispatched(e);
    g_dirty_interp_chain_target = 0;
    if (entry_poll(ctx, a)) return end_run(ctx, run, 0);
    return run_interpreted(ctx, run, expected);
}

bool dirty_ram_interp_is_active() { return g_dirty_interp_active != 0; }
int32_t psx_exec_phase() { return g_exec_phase; }

// Measures the pump gap from the restored moment, so instructions run before the load cannot force
// a pump right after it.
void dirty_ram_irq_ambient_resync_after_restore() {
    s_entry_poll_count = 0;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}

// True means the target is taken care of, either run to its end or handed over by a bail. Callers
// must look at g_psx_call_bail and ctx->pc before going on.
bool interp_enter_compiled(CPUState *ctx, uint32_t target) {
    if (psx_game_table_size() == 0) return false;  // an interpreted game: no row to find
    const PsxGameDispatchRow *row = psx_game_row_native_ok(target);
    if (!row) return false;
    if ((target & 0x1FFFFFFFu) == 0x0001A954u) dirty_ram_re954_note(RE954_REENTRY_INTERP);
    if (mixed_owner_on() && host_stack_in_use() > mixed_stack_budget()) {
        // Too deep on the host stack: let the dispatcher unwind and run it.
        ctx->pc = target;
        // Uses the same signal as a broken call: the frames above return one after another, and
        // the target runs from ctx->pc on a shallower stack.
        g_psx_call_bail = 1;
        return true;
    }
    run_game_row(ctx, target, row);
    return true;
}

// Checks after a call that the callee really came back: the stack pointer is as before and r31
// holds the return address. If not, a bail begins, and each caller up the stack asks again whether
// execution has arrived at its own return point.
bool psx_call_contract(CPUState *ctx, uint32_t return_address, uint32_t sp) {
    if (g_psx_call_bail) {
        // The unwinding has reached the frame that was waiting for this PC and stack pointer, so
        // the bail ends and the caller goes on normally.
        if (ctx->pc == return_address && ctx->r[29] == sp) {
            g_psx_call_bail = 0;
            g_psx_bail_resolved++;
            return true;
        }
        return false;
    }
    // Segment bits are ignored here: r31 = 0xA0012340 satisfies a return address of 0x80012340.
    if (ctx->r[29] == sp && !((ctx->r[31] ^ return_address) & 0x1FFFFFFFu)) return true;
    g_psx_call_bail = 1;
    g_psx_bail_first++;
    psx_bail_record(return_address, sp, ctx->r[31], ctx->r[29]);
    // Execution resumes where the callee meant to return once the host frames have unwound.
    ctx->pc = ctx->r[31];
    return false;
}

// True means go on at pc, with ctx->pc back at 0. On false, ctx->pc holds the new target and the
// caller has to end its block.
bool dirty_ram_pump_boundary(CPUState *ctx, uint32_t pc, int32_t site) {
    if (pump(ctx, pc, site) != PUMP_CONTINUE) return false;
    ctx->pc = 0;
    return true;
}

// Exit code of the last nonlocal call (the call/return watch's outcome).
static uint32_t s_nonlocal_exit;

// Runs the callee in a nested dispatch. Returns false with *next_pc set if the block may go on
// after the call, and true if it must end because of a bail, a PC left by the callee or a
// redirecting pump.
bool dispatch_nonlocal_call(CPUState *ctx, uint32_t target, uint32_t return_address, uint32_t *next_pc) {
    int32_t phase = g_exec_phase;
    ctx->pc = 0;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, return_address);
    g_exec_phase = phase;
    s_nonlocal_exit = g_psx_call_bail ? CALLRET_NONLOCAL_BAIL : CALLRET_NONLOCAL_LEFT_PC;
    if (g_psx_call_bail || ctx->pc) return true;
    s_nonlocal_exit = CALLRET_NONLOCAL_DONE | CALLRET_REDIRECTED;
    if (!dirty_ram_pump_boundary(ctx, return_address, 5)) return true;
    s_nonlocal_exit = CALLRET_NONLOCAL_DONE;
    *next_pc = return_address;
    return false;
}

// The call protocol; *outcome receives the call/return watch's outcome code.
// Inline at both of its calls in dirty_ram_interp_call: a JAL pays one call, not two.
[[gnu::always_inline]] static inline bool interp_call(CPUState *ctx, uint32_t target, uint32_t return_address,
                                                      bool is_jal, uint32_t link, uint32_t sp_at_call,
                                                      uint32_t *next_pc, uint32_t *outcome) {
    if (g_precise_mode || g_ls_replay_active) {
        *outcome = CALLRET_PRECISE;
        ctx->pc = target;  // slices and replays never nest calls
        return true;
    }
    uint32_t path = 0;
    bool ran = interp_enter_compiled(ctx, target);
    if (!ran && g_psx_services.overlay_loader_call_native(ctx, target)) {
        ran = true;
        // Added to the outcome codes below, so they also tell an overlay callee from a game
        // function.
        path = CALLRET_OVERLAY;
    }
    if (ran) {
        *outcome = path + (g_psx_call_bail ? CALLRET_BAIL : CALLRET_LEFT_PC);
        if (g_psx_call_bail || ctx->pc) return true;
        *outcome = path + CALLRET_CONTRACT;
        // A call that links through a register other than r31 has no claim on r31, so the
        // contract, which tests that register, is skipped for it.
        if ((is_jal || link == 31) && !psx_call_contract(ctx, return_address, sp_at_call)) return true;
        *outcome = path + (CALLRET_CONTINUED | CALLRET_REDIRECTED);
        if (!dirty_ram_pump_boundary(ctx, return_address, 5)) return true;
        *outcome = path + CALLRET_CONTINUED;
        *next_pc = return_address;
        return false;
    }
    const uint32_t phys = target & 0x1FFFFFFFu;
    // A callee that would be interpreted anyway is not nested: the block ends and the run loop
    // goes on in it, so guest call depth does not use up host stack.
    if (!in_first_64k(target) && phys < 0x200000u && dirty_ram_is_dirty_inline(phys)) {
        uint32_t word = fetch_word(phys);
        bool runnable = dirty_ram_word_looks_decodable(word) && word != 0xFFFFFFFFu && word != 0xFFFFFFFDu;
        // A JAL goes to the nested dispatch if the first word of its target does not look like an
        // instruction. Calls through a register are not held to this.
        if (!is_jal || runnable) {
            *outcome = CALLRET_RUN_LOOP;
            ctx->pc = target;  // the run loop carries on into the callee
            return true;
        }
    }
    bool ends = dispatch_nonlocal_call(ctx, target, return_address, next_pc);
    *outcome = s_nonlocal_exit;
    return ends;
}

bool dirty_ram_interp_call(CPUState *ctx, uint32_t target, uint32_t return_address, bool is_jal, uint32_t link,
                           uint32_t sp_at_call, uint32_t *next_pc) {
    uint32_t outcome;
    // The return address lies past the call and its delay slot, two words on: 0x80012348 belongs
    // to a call at 0x80012340.
    const uint32_t call_pc = return_address - 8;
    // Only calls through a register from inside the watched range are recorded. With equal bounds
    // no address qualifies and the watch is off.
    if (is_jal || !(g_callret_lo <= call_pc && call_pc < g_callret_hi))
        return interp_call(ctx, target, return_address, is_jal, link, sp_at_call, next_pc, &outcome);
    const uint64_t entry = callret_begin(ctx, call_pc, target);
    bool ends = interp_call(ctx, target, return_address, is_jal, link, sp_at_call, next_pc, &outcome);
    callret_end(entry, ctx, outcome);
    return ends;
}
