#pragma once
// The record of every dispatch step (fntrace_record): the mod runtime's entry
// check, the diagnostics' recent-dispatch ring and stack-switch test, then the
// observers (diagnostics/debug_hooks.h) only when one of them has work. Inline
// in the dispatcher's loop: a call per dispatch would cost more than the
// record itself. Emulation thread only.
#include <cstdint>

#include "diagnostics/debug_hooks.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"

// The observers after the ring cost one test of their switches together when
// none has anything to do (the game runs, nothing armed, no new bail, no wild
// jump).
inline bool fntrace_observers_wanted(uint32_t address) {
    // Each term is non-zero exactly where its observer has something to do.
    const uint64_t wanted = uint64_t(uint32_t(g_text_xlate_dispatch_on | g_parity_trace_armed | s_arm_wanted) |
                                     (s_game_started ? 0u : s_game_entry_phys)) |
                            (g_psx_bail_flattened ^ g_fntrace_last_flat);
    return wanted || !(address & 0x1FFFFFC0u);
}

// A record of a dispatch of address with these registers writes the ring's
// entry alone: no mod watch, no stack switch, no observer with work.
inline bool fntrace_record_is_plain(const CPUState *ctx, uint32_t address) {
    return (address & 0x1FFFFFFFu) != g_mod_dispatch_watch && (s_spdom_prev_sp ^ ctx->r[29]) <= 0xFFFFu &&
           !fntrace_observers_wanted(address);
}

inline void fntrace_record(CPUState *ctx, uint32_t address) {
    if ((address & 0x1FFFFFFFu) == g_mod_dispatch_watch) g_psx_services.mod_runtime_on_dispatch(address);
    const uint32_t ra = ctx ? ctx->r[31] : 0, sp = ctx ? ctx->r[29] : 0;
    DispatchTailEntry &tail = g_disp_tail[g_disp_tail_seq & (kDispatchTailSize - 1)];
    tail.addr = address;
    tail.ra = ra;
    tail.sp = sp;
    tail.cycle = psx_cycle_count;
    g_disp_tail_seq++;
    if ((s_spdom_prev_sp ^ sp) > 0xFFFFu) fntrace_note_stack_switch(ctx, address);
    if (fntrace_observers_wanted(address)) fntrace_record_observers(ctx, address);
}
