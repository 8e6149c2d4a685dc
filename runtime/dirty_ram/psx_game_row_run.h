#pragma once
// Running a generated game function from its dispatch row: the check at its
// entry, pc at the row's resume address, the row's code ranges as the running
// text while it runs, and the VSync query replacement offered first. Inline:
// the dispatcher's loop runs it at every game function it dispatches.
// Emulation thread only.
#include <cstdint>

#include "disc/cdrom/vsync_query.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/interrupts/interrupt_check_quiet.h"
#include "runtime/psx_dispatch_tables.h"

// Long jumps may cross a run: an outer running text it does not put back only
// makes a later function leave once at a block start for nothing.
[[gnu::always_inline]] inline void psx_game_row_run(CPUState *ctx, const PsxGameDispatchRow *row, uint32_t address) {
    psx_irq_dispatch_entry_check(ctx, address);
    ctx->pc = row->resume;
    const DirtyRamRunningText outer = g_dirty_ram_running_text;
    g_dirty_ram_running_text = {&g_psx_game_ranges[row->range_index].start, row->range_count, 0};
    if (!psx_vsync_query_hle_try(ctx, address)) row->fn(ctx);
    g_dirty_ram_running_text = outer;
}

// The game-side lookup of the dirty-RAM path: runs the generated game function
// of `address` when its row's text passes now; 1 when it ran, else 0.
inline int psx_dispatch_game_compiled(CPUState *ctx, uint32_t address) {
    const PsxGameDispatchRow *row = psx_game_row_native_ok(address);
    if (!row) return 0;
    psx_game_row_run(ctx, row, address);
    return 1;
}
