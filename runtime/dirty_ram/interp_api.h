#pragma once
// The interpreter's debugging interface: kept for its callers' signatures;
// every entry does nothing and nothing calls it.
#include <cstdint>

struct CPUState;

int interp_init();
int interp_step(CPUState *ctx);
int interp_run(CPUState *ctx, uint32_t max_steps);
int interp_hit_breakpoint(uint32_t pc);
int interp_break_add(uint32_t pc);  // -1: breakpoints are not supported
int interp_break_remove(uint32_t pc);
int interp_break_clear_all();
int interp_trace_enable(int on);
int interp_trace_count();
int interp_trace_get(uint32_t index, uint32_t *pc);
