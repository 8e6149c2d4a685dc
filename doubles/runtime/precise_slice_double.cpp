/*
 * Holds the mode flags the runtime reads and logs the read and write hooks in one ordered list.
 * The block-slice call is counted and answered with a preset result, and the enter, exit and
 * exception notes do nothing.
 */
#include "doubles/runtime/precise_slice_double.h"

#include "runtime/precise_slice.h"

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
PreciseSliceDouble g_precise_slice_double;

void precise_slice_double_reset() {
    g_precise_slice_double = PreciseSliceDouble{};
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_ls_suppress_record = 0;
}

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
    // The log takes the value passed in, so in mode 2 it can differ from the value returned.
    g_precise_slice_double.hooks.push_back({address, size, value, false});
    return g_ls_mode == 2 ? g_precise_slice_double.replay_read_value : value;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
    g_precise_slice_double.hooks.push_back({address, size, value, true});
}

void ls_func_enter(CPUState *, uint32_t) {}
void ls_func_exit(CPUState *, uint32_t) {}

int psx_slice_block_impl(CPUState *, uint32_t, uint32_t, uint32_t) {
    g_precise_slice_double.slice_calls++;
    return g_precise_slice_double.slice_result;
}

void ls_note_exception_entry() {}
