#pragma once
// Polling loops of translated code, run ahead exactly. A loop whose shape the
// translator found (runtime/cycles/psx_loop_shape.h) repeats
// the same iteration as long as nothing outside it runs: no device event, no
// interrupt, no host poll. Its accesses are main-RAM reads and register
// accesses the device says repeat alike (a steady register's read, a store of
// what the register holds), each stepping its device's row alone. Once two
// back edges in a row saw the same scoreboard with only quiet passes and lone
// row steps between them, every further iteration costs the same cycles and
// leaves the same registers but for its counters. The iterations up to the
// next service point are then charged in one add, with the safe point's pass
// counters as those passes would leave them; their register accesses are made
// again at the cycles each iteration would make them, so every device sees
// what it would have seen (its trace records and access counts included),
// or, where the device has such a form (the drive's status wait, the
// movie's poll of a DMA channel), all of
// them in one go: the device stepped once to the last, its records and
// counts written as those accesses would have written them; the caller advances the counters by repeating the loop's
// counter slice. A loop may also call one leaf that only reads main RAM (psx_call_loop_shape_of): its call and return
// are two dispatches an iteration, each a quiet entry pass, a dispatch-tail entry and a lockstep entry, which a
// run-ahead writes as the skipped iterations would have (psx_tr_call_loop_back_edge in runtime/psx_translated_ops.h
// asks the dispatcher whether both run plainly). Emulation thread only.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/cycles/psx_loop_shape.h"
#include "runtime/machine/psx_services.h"

// One access of the iteration the last back edge saw.
struct PsxSpinAccess {
    uint32_t address;
    uint32_t value;  // the value a load gave or a store wrote
    uint64_t at;     // the cycle count right after it: a register access's own cycle
};

// One loop's record in its generated function's frame (trivial, so a long
// jump may abandon it; a call loop's is static, as its function is left at
// every call): what the last back edge saw.
struct PsxSpinLoop {
    uint64_t count;       // cycle count after the back edge's pass
    uint64_t services;    // device service passes by then
    uint64_t lone;        // of them, register accesses that stepped a row alone
    uint64_t entries;     // safe-point entries by then
    uint64_t quiet;       // quiet passes by then
    uint64_t cycles;      // a run-ahead's iteration: its cycles (set where the back edge allows one)
    uint64_t dispatches;  // dispatch-tail entries by then
    uint64_t epoch;       // g_psx_spin_epoch then
    uint64_t call_at[2];  // a call loop's iteration: its two dispatches' cycles after its start
    uint32_t latency;     // ld_latency
    uint8_t board[36];    // ld_count, ld_current, ld_previous, ld_pending
    bool seen;            // a back edge filled the record
    bool fetched;         // every fetch of the loop hit the cache there: no iteration since refilled a line
    uint8_t refused;      // back edges in a row that compared and found no run-ahead
    uint8_t wait;         // back edges still to pass without a look (set only while seen)
    PsxSpinAccess access[kPsxLoopMaxAccesses];  // filled by the loop's accesses as they run
};

// What the runtime needs of a loop's shape (the translator writes it out as a
// constant beside the record).
struct PsxSpinShape {
    uint8_t transfers;  // block ends per iteration
    uint8_t accesses;
    uint8_t stores;  // bit j: access j is a store
    uint8_t sizes[kPsxLoopMaxAccesses];
};

// The call of a call loop: the leaf's entry and the return address.
struct PsxSpinCall {
    uint32_t callee;
    uint32_t ret;
};

// A loop refused this many times in a row passes the next kPsxSpinWait back
// edges without a look: a loop that never runs ahead (a device that is never
// steady in it) then costs little more than its own iterations. Only the
// host's work depends on when a run-ahead starts, never the guest's.
inline constexpr uint8_t kPsxSpinRefusalsBeforeWait = 4;
inline constexpr uint8_t kPsxSpinWait = 32;

// 0: every iteration runs (tests compare the two).
extern int g_psx_spin_run_ahead;
// Run-aheads, the iterations run ahead and the cycles they took, for
// benchmarks; replayed register reads that did not give what the loop saw
// (0 unless a device's steady answer was wrong).
extern uint64_t g_psx_spin_runs;
extern uint64_t g_psx_spin_iterations;
extern uint64_t g_psx_spin_cycles;
extern uint64_t g_psx_spin_mismatches;
// Of g_psx_spin_cycles, those of loops that call a leaf.
extern uint64_t g_psx_spin_call_cycles;
// Of g_psx_spin_iterations, those whose register accesses were made in one go
// (psx_io_poll_run) instead of one by one.
extern uint64_t g_psx_spin_iterations_in_one_go;
// Moves at every state restore: a record kept before it never matches after.
extern uint64_t g_psx_spin_epoch;

// At the loop's back edge, after the block end's pass, before the jump to the
// loop's start; fetches_hit: every instruction fetch of the loop hits the
// cache. The iterations that may run ahead now (0: none; the record then
// holds this back edge).
// A call loop also passes its call and whether both of its dispatches would
// run their generated functions and record only what a run-ahead writes.
uint64_t psx_spin_loop_back_edge(CPUState *ctx, PsxSpinLoop &loop, const PsxSpinShape &shape, bool fetches_hit,
                                 const PsxSpinCall *call = nullptr, bool dispatches_plain = false);
// Runs at most n of those iterations ahead (n no more than the back edge
// allowed) and returns how many ran; the caller then advances the counters by
// that many iterations. The record holds this back edge afterwards.
uint64_t psx_spin_loop_run_ahead(CPUState *ctx, PsxSpinLoop &loop, const PsxSpinShape &shape, uint64_t n,
                                 const PsxSpinCall *call = nullptr);

// The idle-loop skip may take a safe-point pass: its switch is not known off
// and neither netplay nor the self-check hold the skip back (under them every
// pass is the plain one whatever the switch says, often never read).
[[gnu::always_inline]] static inline bool psx_idle_skip_may_run() {
    return g_idle_skip_enabled != 0 && !g_psx_netplay_active && !g_psx_selfcheck_active;
}

// A fetch of address hits the instruction cache (no refill, no charge).
[[gnu::always_inline]] static inline bool psx_tr_fetch_hits(uint32_t address) {
    return g_psx_icache_tv[(address >> 2) & (PSX_ICACHE_WORDS - 1)] == address;
}
