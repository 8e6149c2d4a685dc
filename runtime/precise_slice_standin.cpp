/*
 * Answers the lockstep and slicing hooks from one settable record and runs no guest code. Bus
 * accesses are logged into the record and replies come from its fields, so a caller sets those
 * first.
 */
#include "runtime/precise_slice_standin.h"

#include "runtime/precise_slice.h"
#include "platform/standin_log.h"

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
PreciseSliceStandin g_precise_slice_standin;

void precise_slice_standin_reset() {
    g_precise_slice_standin = PreciseSliceStandin{};
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_ls_suppress_record = 0;
}

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
    standin_log(g_precise_slice_standin.hooks, {address, size, value, false});
    // With replay_read_value 5, a read of 9 answers 5 in mode 2 and 9 in modes 0 and 1; the log is
    // handed 9 each time.
    return g_ls_mode == 2 ? g_precise_slice_standin.replay_read_value : value;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
    standin_log(g_precise_slice_standin.hooks, {address, size, value, true});
}

void ls_func_enter(CPUState *, uint32_t) {}
void ls_func_exit(CPUState *, uint32_t) {}

int psx_slice_block_impl(CPUState *, uint32_t, uint32_t, uint32_t) {
    g_precise_slice_standin.slice_calls++;
    return g_precise_slice_standin.slice_result;
}

void ls_note_exception_entry() {}
