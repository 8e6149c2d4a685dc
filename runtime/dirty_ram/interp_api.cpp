/*
 * Each entry ignores its arguments and returns 0, except that adding a breakpoint returns -1;
 * interp_trace_get leaves its output unwritten.
 */
#include "runtime/dirty_ram/interp_api.h"

int interp_init() { return 0; }
int interp_step(CPUState *) { return 0; }
int interp_run(CPUState *, uint32_t) { return 0; }
int interp_hit_breakpoint(uint32_t) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
int interp_break_clear_all() { return 0; }
int interp_trace_enable(int) { return 0; }
int interp_trace_count() { return 0; }
int interp_trace_get(uint32_t, uint32_t *) { return 0; }
