#pragma once
// Routines the translator's generated functions call beside the contract's
// timing and memory routines: resume, the instructions whose effect is longer
// than a line (multiply/divide, COP0 writes, address errors), each doing
// exactly what the interpreter does for the same instruction (it shares the
// multiply/divide and address-error routines), except an overflowing ADD,
// ADDI or SUB: the interpreter wraps, generated code stops the run. Every
// generated unit carries its own static inline copy. Emulation thread only.
#include <cstdint>

#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "runtime/bus/memory_plain_store.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/cycles/psx_spin_loop.h"
#include "runtime/cycles/psx_unit_timing.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_check_quiet.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/psx_dispatch_tables.h"

// Entry: the resume address pc names (masked to its physical form), cleared.
static inline uint32_t psx_tr_take_resume(CPUState *ctx) {
    uint32_t resume = ctx->pc;
    ctx->pc = 0;
    return resume & 0x1FFFFFFFu;
}

// The console's address-error exception (code 4 load/fetch, 5 store): the
// exception registers, the mode stack, and pc at the vector.
static inline void psx_tr_address_error(CPUState *ctx, uint32_t pc, uint32_t address, uint32_t code) {
    uint32_t *c0 = ctx->cop0;
    c0[PSX_COP0_BADVADDR] = address;
    c0[PSX_COP0_EPC] = pc;
    c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    uint32_t sr = c0[PSX_COP0_SR];
    c0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}

// ADD, ADDI and SUB at pc: an overflowing result is the program's fault,
// reported with the instruction's address (no return).
static inline uint32_t psx_tr_unless_overflow(CPUState *ctx, uint32_t pc, bool overflowed, int32_t result) {
    if (__builtin_expect(overflowed, 0)) {
        ctx->pc = pc;
        psx_arith_overflow(ctx);
    }
    return (uint32_t)result;
}

static inline uint32_t psx_tr_add(CPUState *ctx, uint32_t pc, uint32_t a, uint32_t b) {
    int32_t sum;
    const bool overflowed = __builtin_add_overflow((int32_t)a, (int32_t)b, &sum);
    return psx_tr_unless_overflow(ctx, pc, overflowed, sum);
}

static inline uint32_t psx_tr_sub(CPUState *ctx, uint32_t pc, uint32_t a, uint32_t b) {
    int32_t difference;
    const bool overflowed = __builtin_sub_overflow((int32_t)a, (int32_t)b, &difference);
    return psx_tr_unless_overflow(ctx, pc, overflowed, difference);
}

static inline void psx_tr_mult(CPUState *ctx, uint32_t a, uint32_t b) {
    int64_t p = (int64_t)(int32_t)a * (int32_t)b;
    ctx->hi = (uint32_t)((uint64_t)p >> 32);
    ctx->lo = (uint32_t)p;
    psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)a));
}

static inline void psx_tr_multu(CPUState *ctx, uint32_t a, uint32_t b) {
    uint64_t p = (uint64_t)a * b;
    ctx->hi = (uint32_t)(p >> 32);
    ctx->lo = (uint32_t)p;
    psx_muldiv_set(ctx, psx_mult_latency_u(a));
}

static inline void psx_tr_div(CPUState *ctx, uint32_t a, uint32_t b) {
    psx_div_result(a, b, &ctx->lo, &ctx->hi);
    psx_muldiv_set(ctx, PSX_DIV_LATENCY);
}

static inline void psx_tr_divu(CPUState *ctx, uint32_t a, uint32_t b) {
    psx_divu_result(a, b, &ctx->lo, &ctx->hi);
    psx_muldiv_set(ctx, PSX_DIV_LATENCY);
}

// MFC0/CFC0: the value arrives like a load of latency 0.
static inline void psx_tr_mfc0(CPUState *ctx, uint32_t rt, uint32_t rd) {
    if (rt) ctx->r[rt] = ctx->cop0[rd];
    ctx->ld_pending = (uint8_t)rt;
    ctx->ld_latency = 0;
}

// The register write of MTC0/CTC0, shared by translated code and the
// interpreter. True when it was SR or Cause and left a software interrupt
// pending and enabled, which the caller must take at once.
static inline bool psx_cop0_write(uint32_t *c0, uint32_t rd, uint32_t v) {
    if (rd == PSX_COP0_CAUSE) {
        c0[rd] = (c0[rd] & ~0x300u) | (v & 0x300u);  // only the software interrupt bits
    } else {
        c0[rd] = v;
    }
    if (rd != PSX_COP0_SR && rd != PSX_COP0_CAUSE) return false;
    uint32_t sr = c0[PSX_COP0_SR];
    return (c0[PSX_COP0_CAUSE] & sr & 0x300u) && (sr & 1);
}

// MTC0/CTC0 at pc. A software interrupt the write leaves pending and enabled
// is taken at once: true means the check moved execution away (pc holds where
// to go on), false carries on after the instruction.
static inline bool psx_tr_mtc0(CPUState *ctx, uint32_t pc, uint32_t rd, uint32_t v) {
    if (!psx_cop0_write(ctx->cop0, rd, v)) return false;
    psx_cyc_batch_flush();  // the interrupt sees every cycle charged so far
    ctx->pc = pc + 4;
    psx_check_interrupts_at(ctx, pc + 4);
    if (ctx->pc && ctx->pc != pc + 4) return true;
    ctx->pc = 0;
    return false;
}

// RFE: pop the mode stack; delivery learns that the handler returned.
static inline void psx_tr_rfe(CPUState *ctx) {
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
}

// SWC2: the GTE data register goes to memory.
static inline void psx_tr_swc2(CPUState *ctx, uint32_t pc, uint32_t address, uint32_t n) {
    psx_gte_stall(ctx);
    g_debug_last_store_pc = pc;
    ctx->write_word(address, gte_read_data(ctx, n));
    gte_precision_store_word(address, n);
}

static inline void psx_tr_lwc2(CPUState *ctx, uint32_t address, uint32_t n) {
    psx_gte_stall(ctx);
    gte_write_data(ctx, n, psx_cyc_lwc2_read(ctx, address));
}

// A generated function's cycles: each of its functions counts the cycles
// its instructions charge in a local (c_) and hands them to the contract's
// charge only where they can be seen: before every call out of line (bus
// accesses, stalls, the GTE, an instruction-cache miss), at block ends and
// when it leaves. The cycle count and batch are then the same at each of
// those points as when every instruction charged on its own.
[[gnu::always_inline]] static inline void psx_tr_commit(uint32_t &c) {
    if (c) {
        const uint32_t n = c;
        c = 0;  // before the charge: device service may leave by a long jump
        psx_cyc_charge(n);
    }
}

struct PsxChargeLocal {
    uint32_t &c;
    void operator()(uint32_t n) const { c += n; }
    void settle() const { psx_tr_commit(c); }
};

// The block's cycles and the batch go to the count, as psx_tr_commit and
// psx_cyc_batch_flush do; their commonest case (fast mode, inside generated
// code, no accumulator, no wrap) in one add.
[[gnu::always_inline]] static inline void psx_tr_commit_all(uint32_t &c) {
    if (!psx_cyc_slow_mode() && !psx_in_device_service && !g_psx_cyc_local_acc && g_psx_cyc_bb_defer > 0) {
        const uint32_t batch = g_psx_cyc_batch, n = batch + c;
        if (n >= batch) {
            c = 0;
            if (n) {
                g_psx_cyc_batch = 0;
                g_psx_cyc_batch_limit = 0;
                psx_cycle_count += n;
                if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
            }
            return;
        }
    }
    psx_tr_commit(c);
    psx_cyc_batch_flush();
}

// Steps whose scoreboard work the translator has partly done: the previous
// instruction of the block was a step, so no load is pending (what
// psx_cyc_step does then); and when the one before it was a step too, the
// empty slot and ld_previous already hold what a step writes there. Nothing
// between two steps of a block touches ld_latency, ld_previous or the empty
// slot (an instruction-cache refill resets only the current counter).
template <class Charge>
[[gnu::always_inline]] static inline void psx_tr_step_unloaded(CPUState *ctx, uint32_t mask, Charge charge) {
    psx_cyc_issue(ctx, charge);
    psx_cyc_clear_named(ctx, mask & ~1u);
    ctx->ld_count[PSX_LD_NONE] = (uint8_t)ctx->ld_latency;
    ctx->ld_previous = PSX_LD_NONE;
}

template <class Charge>
[[gnu::always_inline]] static inline void psx_tr_step_settled(CPUState *ctx, uint32_t mask, Charge charge) {
    psx_cyc_issue(ctx, charge);
    psx_cyc_clear_named(ctx, mask & ~1u);
}

// Block end: commit the cycles, then the safe point for the block that runs
// next: psx_check_interrupts_at with its quiet pass (nothing pending, nothing
// to poll) inline, as the interpreter's block ends have it.
[[gnu::always_inline]] static inline void psx_tr_block_end(CPUState *ctx, uint32_t next, uint32_t &c) {
    psx_tr_commit_all(c);
    const bool nothing_pending = psx_irq_nothing_pending(ctx);  // the commit left no batch to flush
    if (nothing_pending && psx_check_interrupts_quiet_committed(ctx)) return;
    uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = next;
    if (!nothing_pending || !psx_check_interrupts_quiet_nothing_pending(ctx)) psx_check_interrupts(ctx);
    s_compiled_interrupt_resume_pc = saved;
}

// Whether a polling loop's back edge (runtime/cycles/psx_spin_loop.h) looks:
// not where no iteration could run ahead (the idle skip, the switch off); a
// record left behind then no longer matches the safe point's counters; not
// while the loop waits after refusals (the record is then taken anew).
[[gnu::always_inline]] static inline bool psx_tr_spin_looks(PsxSpinLoop &loop) {
    if (!g_psx_spin_run_ahead || psx_idle_skip_may_run()) return false;
    if (loop.seen && loop.wait) {
        if (--loop.wait == 0) loop.seen = false;
        return false;
    }
    return true;
}

// The back edge of a polling loop: the iterations that may run ahead (0: none).
[[gnu::always_inline]] static inline uint64_t psx_tr_spin_back_edge(CPUState *ctx, PsxSpinLoop &loop,
                                                                    const PsxSpinShape &shape, bool fetches_hit) {
    return psx_tr_spin_looks(loop) ? psx_spin_loop_back_edge(ctx, loop, shape, fetches_hit) : 0;
}

// The back edge of a polling loop that calls a leaf reading only main RAM:
// as above, with both of the iteration's dispatches (the call and the
// return) known to run their rows plainly now.
[[gnu::always_inline]] static inline uint64_t psx_tr_call_loop_back_edge(CPUState *ctx, PsxSpinLoop &loop,
                                                                         const PsxSpinShape &shape,
                                                                         const PsxSpinCall &call, bool fetches_hit) {
    if (!psx_tr_spin_looks(loop)) return 0;
    const bool plain = psx_dispatch_runs_plain_row(ctx, call.callee) && psx_dispatch_runs_plain_row(ctx, call.ret);
    return psx_spin_loop_back_edge(ctx, loop, shape, fetches_hit, &call, plain);
}

// Instruction-cache fetch with its hit (one tag compare) inline; everything
// else, the switch and lockstep replays included, is psx_icache_fetch's.
[[gnu::always_inline]] static inline void psx_tr_icache(CPUState *ctx, uint32_t address, uint32_t &c) {
    if (g_psx_icache_tv[(address >> 2) & (PSX_ICACHE_WORDS - 1)] != address) {
        psx_tr_commit(c);
        psx_icache_fetch(ctx, address);
    }
}

// Precise slicing at a block start, with the cycles committed first.
[[gnu::always_inline]] static inline bool psx_tr_slice_block(CPUState *ctx, uint32_t address, uint32_t n, uint32_t &c) {
    if (!g_psx_precise_slice) return false;
    psx_tr_commit(c);
    return psx_slice_block_impl(ctx, address, n, 0);
}

// At a block start, or after a store with more of its block after it: a store
// has changed the bytes of the running function since the last such test, so
// its translation may be stale from here on. pc names the next instruction
// and the function leaves; the dispatcher checks the bytes again and runs the
// new code (one test of a flag when nothing changed).
[[gnu::always_inline]] static inline bool psx_tr_text_patched(CPUState *ctx, uint32_t here) {
    if (__builtin_expect(!g_dirty_ram_running_text.patched, 1)) return false;
    g_dirty_ram_running_text.patched = 0;
    ctx->pc = here;
    return true;
}

// A store of generated game code with more of its block after it. Only a
// store down the chain can change the running function's bytes (the inline
// case refuses the text image), so only then is the patched flag tested: true
// leaves with pc at next, where the word now in RAM runs instead of its stale
// translation, as in the interpreter (and on the console while that word's
// cache line is not fetched yet). The plain store tests nothing more.
template <uint32_t Size>
[[gnu::always_inline]] static inline bool psx_tr_store_patching(CPUState *ctx, uint32_t a, uint32_t v, uint32_t next) {
    void (*const cpu_write)(uint32_t, uint32_t) = Size == 4   ? ctx->write_word
                                                  : Size == 2 ? ctx->write_half
                                                              : ctx->write_byte;
    void (*const bus_write)(uint32_t, uint32_t) = Size == 4   ? psx_write_word
                                                  : Size == 2 ? psx_write_half
                                                              : psx_write_byte;
    if (cpu_write != bus_write) {
        cpu_write(a, v);
    } else if (psx_plain_ram_store(a, v, Size)) {
        return false;
    } else {
        psx_bus_store(a, v, Size);
    }
    return psx_tr_text_patched(ctx, next);
}

// Running off the end into the next function on the host stack: its code
// range, an (address, length) pair, is the running text now (the caller
// leaves right after).
static inline void psx_tr_running_text(const uint32_t *range) { g_dirty_ram_running_text = {range, 1, 0}; }
