// Precise block slicing: a generated block whose interrupt would otherwise be
// seen late runs in the interpreter with a check between instructions.
#include "runtime/dirty_ram/precise_slice.h"

#include <cstdlib>

#include "platform/env/psx_env.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_decode.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_interp.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/psx_dispatch_tables.h"

int32_t g_precise_mode;
uint64_t g_slice_fired;
uint64_t g_slice_irq_taken;
uint32_t g_slice_entry_deliverable;
uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_last_committed;
// How the last slice ended; cleared when a slice starts and filled in once it is over.
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want, g_slice_exit_dispatchable,
    g_slice_exit_dirty, g_slice_exit_in_text;

namespace {

int s_always;       // slice every block
uint32_t s_margin;  // extra cycles added to a block's length

constexpr uint32_t kSrIec = 1u << 0;
constexpr uint32_t kSrIm2 = 1u << 10;
constexpr uint32_t kSoftwareBits = 0x300u;
constexpr int32_t kSliceSite = 7;  // the pump site of checks made inside a slice

// Needs a pending source, interrupts enabled in SR and no exception in progress. A hardware source
// also needs SR bit 10, while the software bits were already masked with their own enable bits.
bool interrupt_deliverable(const CPUState *ctx) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t soft = ctx->cop0[PSX_COP0_CAUSE] & sr & kSoftwareBits;
    if (!(i_stat & i_mask) && !soft) return false;
    if (psx_get_in_exception() || !(sr & kSrIec)) return false;
    return (sr & kSrIm2) || soft;
}

// RAM is read by its offset within 2 MiB, so 0x80010000 fetches from 0x10000 whichever mirror x
// names.
uint32_t fetch(uint32_t x) { return psx_is_ram_address(x) ? fetch_word(x & 0x1FFFFFu) : psx_read_word_raw(x); }

bool is_dirty(uint32_t x) { return dirty_ram_is_dirty(x & 0x1FFFFFFFu); }

// Compiled code can take over at x.
bool dispatchable(uint32_t x) { return !psx_game_address_in_text(x) || is_dirty(x) || psx_game_is_function_entry(x); }

// Takes a deliverable interrupt at x; returns where execution goes on.
uint32_t take_interrupt(CPUState *ctx, uint32_t x) {
    // Recorded before the check, because delivery may change these registers.
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    g_slice_last_committed = x;
    g_cosim_dirty_pump_site = kSliceSite;
    // The instruction at x has not run yet, so this is where the interrupted code must resume.
    g_dirty_safe_resume_pc = x;
    ctx->pc = x;
    psx_check_interrupts(ctx);
    // A pc of zero names no address, so execution then goes on at x.
    const uint32_t next = ctx->pc ? ctx->pc : x;
    ctx->pc = 0;
    g_slice_irq_taken++;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
    return next;
}

// The iter field counts completed instructions: 0 means the slice stopped before finishing one.
struct SliceEnd {
    uint32_t pc;
    uint32_t reason;
    uint32_t iter;
};

// Interprets from a until compiled code can take over, a call bails, an instruction is unsupported
// or the cap is reached. Normally a handoff is tried only at a block end. Once an interrupt was
// taken it is tried after each instruction, since the resume address may lie inside a block. One
// slice takes at most one interrupt.
SliceEnd run_slice(CPUState *ctx, uint32_t a) {
    uint32_t x = a;
    bool delivered = false;
    // Checked on entry, then after each instruction: nothing between that
    // check and the next instruction can make an interrupt deliverable.
    if (interrupt_deliverable(ctx)) {
        x = take_interrupt(ctx, x);
        if (g_psx_call_bail) return {x, SLICE_EXIT_CALL_BAIL, 0};
        if (dispatchable(x)) return {x, SLICE_EXIT_HANDOFF, 0};
        delivered = true;
    }
    for (uint32_t i = 0;;) {
        g_unsupported_seen = 0;
        uint32_t next = x + 4;
        ctx->pc = 0;
        const bool block_end = exec_one_fetched(ctx, x, fetch(x), &next);
        // Leaves before the counters move, so the unsupported instruction is not counted, and x +
        // 4 puts the exit past it.
        if (g_unsupported_seen) return {x + 4, SLICE_EXIT_UNSUPPORTED, i};
        i++;
        g_dirty_ram_insns_run++;
        // A block end leaves its target in ctx->pc; otherwise next holds the following address,
        // preset to x + 4.
        x = block_end ? ctx->pc : next;
        ctx->pc = 0;
        if (!delivered && interrupt_deliverable(ctx)) {
            x = take_interrupt(ctx, x);
            if (g_psx_call_bail) return {x, SLICE_EXIT_CALL_BAIL, i};
            delivered = true;
            if (dispatchable(x)) return {x, SLICE_EXIT_HANDOFF, i};
        }
        if (g_psx_call_bail) return {x, SLICE_EXIT_CALL_BAIL, i};
        if ((block_end || delivered) && dispatchable(x)) return {x, SLICE_EXIT_HANDOFF, i};
        // Bounds a slice that finds no place to hand off. Coming last, it lets a handoff at the
        // same instruction win.
        if (i >= PSX_SLICE_INSN_CAP) return {x, SLICE_EXIT_CAP, i};
    }
}

}  // namespace

void psx_precise_slice_configure(int always, uint32_t margin) {
    s_always = always;
    s_margin = margin;
}

void psx_precise_slice_init_from_env() {
    static int s_read = 0;
    // Read once, so a later call cannot undo settings made through psx_precise_slice_configure.
    if (s_read) return;
    s_read = 1;
    g_psx_precise_slice = psx_env_flag(PsxEnv::PSX_PRECISE_SLICE);
    psx_precise_slice_configure(psx_env_flag(PsxEnv::PSX_PRECISE_ALWAYS),
                                (uint32_t)psx_env_int(PsxEnv::PSX_PRECISE_MARGIN));
}

// Returns 0 with the CPU state untouched when no slice is needed, or 1 after a slice, with ctx->pc
// at the address to continue from.
int psx_slice_block_impl(CPUState *ctx, uint32_t a, uint32_t n, uint32_t force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    const uint32_t next_event = cycles_to_next_event();
    // A sum that wraps becomes the largest value, so a huge length or margin counts as reaching
    // the event instead of looking short.
    const uint32_t reach = n + s_margin < n ? 0xFFFFFFFFu : n + s_margin;
    const bool deliverable = interrupt_deliverable(ctx);
    // With n = 20 and a margin of 5, an event 25 cycles away is reached and the block is sliced;
    // at 26 cycles the function returns 0.
    if (!deliverable && !s_always && !force && reach < next_event) return 0;

    g_slice_fired++;
    g_slice_entry_deliverable = deliverable;
    ctx->pc = a;
    // The active flag and phase may already be set by an enclosing run and must come back
    // afterwards; the mode is 0 here, by the first test.
    const int32_t saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_block = a;
    g_slice_last_first_pc = a;
    g_slice_last_first_insn = fetch(a);
    g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = 0;
    g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = 0;

    const SliceEnd end = run_slice(ctx, a);

    // A load result still held back by the load delay must be in the registers before other code
    // continues from them.
    dirty_ram_ld_delay_flush(ctx->r);
    ctx->pc = end.pc;
    g_slice_exit_pc = end.pc;
    g_slice_exit_reason = end.reason;
    g_slice_exit_iter = end.iter;
    // Set only for a handoff; the fields below describe the exit address whatever the reason, so a
    // cap or bail exit can be told apart.
    g_slice_exit_want = end.reason == SLICE_EXIT_HANDOFF;
    g_slice_exit_dirty = is_dirty(end.pc);
    g_slice_exit_in_text = psx_game_address_in_text(end.pc) != 0;
    g_slice_exit_dispatchable = dispatchable(end.pc);
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}
