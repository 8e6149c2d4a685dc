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

// The code ranges of the table in force, for the running text.
extern const PsxCodeRange *g_psx_game_ranges;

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
