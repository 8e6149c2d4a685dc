#pragma once
// Polling loops of translated code, run ahead exactly. A loop the translator
// found to be one block that branches to itself, reads only registers it never
// writes and main RAM, and stores nothing, repeats the same iteration as long
// as nothing outside it runs: no device service, no interrupt, no host poll.
// Once two back edges in a row saw the same scoreboard with a quiet pass
// between them, every further iteration costs the same cycles and leaves the
// same registers, so the iterations up to the next service point are charged
// in one add, with the safe point's pass counters as those passes would leave
// them. Emulation thread only.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/machine/psx_services.h"

// One loop's record in its generated function's frame (trivial, so a long
// jump may abandon it): what the last back edge saw.
struct PsxSpinLoop {
    uint64_t count;      // cycle count after the back edge's pass
    uint64_t services;   // device service passes by then
    uint64_t entries;    // safe-point entries by then
    uint64_t quiet;      // quiet passes by then
    uint32_t addresses;  // OR of the loop's load addresses since the last back edge
    uint32_t latency;    // ld_latency
    uint8_t board[36];   // ld_count, ld_current, ld_previous, ld_pending
    bool seen;           // a back edge filled the record
};

// 0: every iteration runs (tests compare the two).
extern int g_psx_spin_run_ahead;
// Iterations run ahead and the cycles they took, for benchmarks.
extern uint64_t g_psx_spin_runs;
extern uint64_t g_psx_spin_iterations;
extern uint64_t g_psx_spin_cycles;

// At the loop's back edge, after the block end's pass, before the jump to the
// loop's start; fetches_hit: every instruction fetch of the loop hits the cache.
void psx_spin_loop_back_edge(CPUState *ctx, PsxSpinLoop &loop, bool fetches_hit);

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
