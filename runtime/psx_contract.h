#pragma once
// The routines generated code calls for every block, instruction, load and
// store. Each generated unit carries its own static inline copy, so they keep
// no state of their own beyond the globals of the cycle model and the bus.
// Emulation thread only.
#include <cstdint>
#include <cstring>

#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/lockstep.h"
#include "runtime/psx_word_ops.h"

// Latency a RAM load hands to its counter, and its stall when issued alone
// (issue cycle + 7) or right behind another load (issue cycle + 5).
constexpr uint32_t PSX_RAM_LOAD_LATENCY = 5;
constexpr uint32_t PSX_RAM_LOAD_STALL_ALONE = 7;

static inline bool psx_cyc_slow_mode() { return g_ls_replay_active || g_event_step_conservative; }

// The count with what is charged but not committed yet (psx_get_cycle_count inline).
static inline uint64_t psx_cyc_count_now() {
    uint64_t c = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
    return c;
}

// Adds n to the committed count (n already includes any folded batch).
static inline void psx_cyc_commit(uint32_t n) {
    if (psx_cyc_slow_mode()) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// Adds the batch and n to psx_cycle_count, servicing devices when due.
static inline void psx_advance_cycles(uint32_t n) {
    uint32_t batch = g_psx_cyc_batch;
    if (batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        uint32_t sum = batch + n;
        if (sum < n) {
            psx_cyc_commit(batch);  // the sum would wrap: commit the batch on its own first
        } else {
            n = sum;
        }
    }
    psx_cyc_commit(n);
}

// Charges n cycles through accumulator, batch or direct add.
static inline void psx_cyc_charge_full(uint32_t n) {
    if (psx_cyc_slow_mode()) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (uint32_t *acc = g_psx_cyc_local_acc) {
        uint32_t old = *acc;
        uint32_t sum = old + n;
        if (sum < old || sum > 0x0FFFFFFFu) {
            *acc = 0;
            g_psx_cyc_local_acc = nullptr;
            psx_advance_cycles(old);
            g_psx_cyc_local_acc = acc;
            *acc = n;
        } else {
            *acc = sum;
        }
        return;
    }
    uint32_t batch = g_psx_cyc_batch;
    uint32_t sum = batch + n;
    if (sum < batch) {
        psx_advance_cycles(n);  // would wrap: commit now
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = sum;  // inside generated code: committed at the block end
        return;
    }
    if (batch == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) {
            g_psx_cyc_batch_limit = 1;
            psx_advance_cycles(n);
            return;
        }
        uint64_t d = psx_next_service_cycle - psx_cycle_count;
        if (d < 64) {
            g_psx_cyc_batch_limit = (uint32_t)d;
            if (sum >= d) {
                psx_advance_cycles(n);
                return;
            }
        } else {
            g_psx_cyc_batch_limit = 64;
        }
        g_psx_cyc_batch = sum;
        return;
    }
    if (sum >= g_psx_cyc_batch_limit) {
        psx_advance_cycles(n);
        return;
    }
    g_psx_cyc_batch = sum;
}

// psx_cyc_charge_full with its commonest cases inline (each RAM load charges
// twice): in fast mode outside device service with no accumulator, inside
// generated code the batch grows unbounded (short of a wrap); outside it a
// batch that stays below its limit grows, and an empty batch far from the
// next service opens with a limit of 64.
[[gnu::always_inline]] static inline void psx_cyc_charge(uint32_t n) {
    if (!psx_cyc_slow_mode() && !psx_in_device_service && !g_psx_cyc_local_acc) {
        uint32_t batch = g_psx_cyc_batch;
        uint32_t sum = batch + n;
        if (g_psx_cyc_bb_defer > 0) {
            if (sum >= batch) {  // inside generated code the batch grows until the block end
                g_psx_cyc_batch = sum;
                return;
            }
        } else if (batch) {
            if (sum >= batch && sum < g_psx_cyc_batch_limit) {
                g_psx_cyc_batch = sum;
                return;
            }
        } else if (g_psx_cyc_bb_defer <= 0 && psx_cycle_count < psx_next_service_cycle &&
                   psx_next_service_cycle - psx_cycle_count >= 64) {
            g_psx_cyc_batch_limit = 64;
            g_psx_cyc_batch = n;
            return;
        }
    }
    psx_cyc_charge_full(n);
}

// Where the timing routines below put an instruction's cycles: the charge
// above at once, or a generated function's own count, which it commits
// wherever cycles can be seen (runtime/psx_translated_ops.h). `settle` runs
// before a routine leaves for code that can see them.
struct PsxChargeNow {
    [[gnu::always_inline]] void operator()(uint32_t n) const { psx_cyc_charge(n); }
    void settle() const {}
};

// Issue cycle: free while an earlier load's latency can hide it.
template <class Charge = PsxChargeNow>
[[gnu::always_inline]] static inline void psx_cyc_issue(CPUState *ctx, Charge charge = Charge()) {
    uint8_t &hide = ctx->ld_count[ctx->ld_current];
    if (hide) {
        hide--;
    } else {
        charge(1);
    }
}

// Naming a register ends the latency that register can still hide.
[[gnu::always_inline]] static inline void psx_cyc_clear_named(CPUState *ctx, uint32_t mask) {
    while (mask) {
        ctx->ld_count[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
}

// One instruction cycle with the load-delay scoreboard.
template <class Charge = PsxChargeNow>
[[gnu::always_inline]] static inline void psx_cyc_step(CPUState *ctx, uint32_t mask, Charge charge = Charge()) {
    psx_cyc_issue(ctx, charge);
    psx_cyc_clear_named(ctx, mask & ~1u);
    uint8_t pending = ctx->ld_pending;
    ctx->ld_count[pending] = (uint8_t)ctx->ld_latency;
    ctx->ld_current = (uint8_t)(ctx->ld_current | (pending & 31));
    ctx->ld_previous = pending;
    ctx->ld_pending = PSX_LD_NONE;
}

// Timing and scoreboard of a main-RAM load on the fast path.
template <class Charge = PsxChargeNow>
[[gnu::always_inline]] static inline void psx_cyc_ram_load_timing(CPUState *ctx, int dest, uint32_t mask,
                                                                  Charge charge = Charge()) {
    psx_cyc_issue(ctx, charge);
    psx_cyc_clear_named(ctx, mask);
    uint8_t p = ctx->ld_pending;
    uint32_t stall;
    if (p == (uint8_t)dest) {
        ctx->ld_count[0] = (uint8_t)ctx->ld_latency;
        ctx->ld_previous = 0;
        ctx->ld_count[ctx->ld_current] = 0;
        stall = PSX_RAM_LOAD_LATENCY;
    } else {
        ctx->ld_count[p] = (uint8_t)ctx->ld_latency;
        ctx->ld_previous = p;
        ctx->ld_count[ctx->ld_current | (p & 31)] = 0;
        stall = p == PSX_LD_NONE ? PSX_RAM_LOAD_STALL_ALONE : PSX_RAM_LOAD_LATENCY;
    }
    ctx->ld_pending = PSX_LD_NONE;
    ctx->ld_current = 0;
    ctx->ld_latency = PSX_RAM_LOAD_LATENCY;
    charge(stall);
    ctx->ld_pending = (uint8_t)dest;
}

static inline bool psx_cyc_load_takes_slow_path(uint32_t address) {
    return g_ls_mode || g_ds_recording || (address & 0x1F800000u);
}

static inline bool psx_cyc_load_delay_on() {
    int on = g_psx_load_delay;
    return (on < 0 ? psx_load_delay_enabled() : on) != 0;
}

// Timed word load with the RAM fast path.
template <class Charge = PsxChargeNow>
[[gnu::always_inline]] static inline uint32_t psx_cyc_load_word(CPUState *ctx, uint32_t address, int dest,
                                                                uint32_t mask, Charge charge = Charge()) {
    if (psx_cyc_load_takes_slow_path(address)) {
        charge.settle();
        return psx_cyc_load_word_slow(ctx, address, dest, mask);
    }
    if (psx_cyc_load_delay_on()) psx_cyc_ram_load_timing(ctx, dest, mask, charge);
    uint32_t v;
    std::memcpy(&v, ram + (address & 0x1FFFFCu), 4);
    return v;
}

// Timed halfword load with the RAM fast path (value in the low 16 bits).
template <class Charge = PsxChargeNow>
[[gnu::always_inline]] static inline uint16_t psx_cyc_load_half(CPUState *ctx, uint32_t address, int dest,
                                                                uint32_t mask, Charge charge = Charge()) {
    if (psx_cyc_load_takes_slow_path(address)) {
        charge.settle();
        return (uint16_t)psx_cyc_load_half_slow(ctx, address, dest, mask);
    }
    if (psx_cyc_load_delay_on()) psx_cyc_ram_load_timing(ctx, dest, mask, charge);
    uint16_t v;
    std::memcpy(&v, ram + (address & 0x1FFFFEu), 2);
    return v;
}

// Unaligned load halves: merge the aligned word into the register value v.
template <class Charge = PsxChargeNow>
static inline uint32_t psx_lwl(CPUState *ctx, uint32_t address, uint32_t v, int dest, uint32_t mask,
                               Charge charge = Charge()) {
    return psx_merge_lwl(address, psx_cyc_load_word(ctx, address & ~3u, dest, mask, charge), v);
}

template <class Charge = PsxChargeNow>
static inline uint32_t psx_lwr(CPUState *ctx, uint32_t address, uint32_t v, int dest, uint32_t mask,
                               Charge charge = Charge()) {
    return psx_merge_lwr(address, psx_cyc_load_word(ctx, address & ~3u, dest, mask, charge), v);
}

// Unaligned store halves: read-modify-write of the aligned word; no charge.
static inline void psx_swl(CPUState *ctx, uint32_t address, uint32_t v) {
    const uint32_t a = address & ~3u;
    ctx->write_word(a, psx_merge_swl(address, ctx->read_word(a), v));
}

static inline void psx_swr(CPUState *ctx, uint32_t address, uint32_t v) {
    const uint32_t a = address & ~3u;
    ctx->write_word(a, psx_merge_swr(address, ctx->read_word(a), v));
}

// Commit at a block end: the accumulator (if any) and the batch.
[[gnu::always_inline]] static inline void psx_cyc_batch_flush() {
    if (uint32_t *acc = g_psx_cyc_local_acc) {
        if (uint32_t v = *acc) {
            *acc = 0;
            g_psx_cyc_local_acc = nullptr;
            psx_advance_cycles(v);
            g_psx_cyc_local_acc = acc;
        }
    }
    if (g_psx_cyc_batch) psx_advance_cycles(0);
}

// Exit sequence of a generated function: only the outermost one commits.
[[gnu::always_inline]] static inline void psx_cyc_bb_defer_end() {
    if (g_psx_cyc_bb_defer > 0) g_psx_cyc_bb_defer--;
    if (g_psx_cyc_bb_defer > 0) return;
    psx_cyc_batch_flush();
}
