#pragma once
// The dirty-RAM path's entry and its run of a validated game function, and
// both together for a game function whose row is known to pass now
// (psx_game_row_passes_now): what dirty_ram_dispatch does for it, without the
// look at its text. Inline: the dispatcher's loop takes most game functions
// (calls and the returns to their callers) this way, and the calls in between
// cost more than the work. Emulation thread only; long jumps may cross these
// frames, so they keep plain data only.
#include <cstdint>

#include "diagnostics/debug_hooks.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"
#include "runtime/dirty_ram/psx_game_row_run.h"
#include "runtime/machine/lockstep.h"
#include "runtime/psx_dispatch_entry.h"

// The recursion guard's halt once the depth is past the limit. No limit is
// below 32, so a shallower dispatch needs no look at it.
void dirty_ram_recursion_guard();
constexpr int kDirtyRamRecursionFloor = 32;

// The entry of every dirty-path dispatch: the recursion guard, the trace
// module's note, the entry statistics, and the run state (saved, then set).
[[gnu::always_inline]] inline void dirty_ram_dispatch_enter(CPUState *ctx, uint32_t a, int32_t &saved_active,
                                                            int32_t &saved_phase) {
    if (__builtin_expect(g_psx_dispatch_depth > kDirtyRamRecursionFloor, 0)) dirty_ram_recursion_guard();
    fntrace_maybe_mark_game_started(ctx, a);
    const uint32_t e = a & 0x1FFFFFFFu;
    dirty_ram_re954_note_dispatch(e);
    dirty_ram_freeze_note(e);
    saved_active = g_dirty_interp_active;
    saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
}

// A validated game function (its row passed the text check just now) runs as
// a nested call from the dirty path: the phase at 3, bracketed by the
// per-function lockstep hooks.
[[gnu::always_inline]] inline void dirty_ram_nested_row_run(CPUState *ctx, uint32_t a, const PsxGameDispatchRow *row) {
    const int32_t phase = g_exec_phase;
    g_mixed_depth++;
    g_exec_phase = 3;
    ls_func_enter(ctx, a);
    psx_game_row_run(ctx, row, a);
    ls_func_exit(ctx, a, true);
    g_exec_phase = phase;
    g_mixed_depth--;
}

[[gnu::always_inline]] inline void dirty_ram_game_step(CPUState *ctx, uint32_t a, const PsxGameDispatchRow *row) {
    int32_t saved_active, saved_phase;
    dirty_ram_dispatch_enter(ctx, a, saved_active, saved_phase);
    dirty_ram_nested_row_run(ctx, a, row);
    g_exec_phase = saved_phase;
    g_dirty_interp_active = saved_active;
}
