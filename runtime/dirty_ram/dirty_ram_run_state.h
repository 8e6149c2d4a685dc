#pragma once
// The state of the dirty-RAM path's runs (runtime/dirty_ram/dirty_ram_dispatch.h)
// as the rest of the execution engine, the GPU and the diagnostics read and
// set it. Defined in dirty_ram_dispatch.cpp (g_precise_mode in
// precise_slice.cpp). Emulation thread only.
#include <cstdint>

#include "runtime/bus/relaxed_value.h"

extern int32_t g_dirty_interp_active;  // an interpreted run or slice is in progress
extern RelaxedValue<int32_t>
    g_exec_phase;  // 1 interpreting, 3 nested compiled call or handler (the phase sampler reads it)
extern uint64_t g_dirty_ram_insns_run;  // instructions interpreted in total (delay slots included)
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_window_dispatches;
extern uint32_t g_dirty_interp_chain_target;  // PC the last run left; an entry there continues it
extern int32_t g_mixed_depth;                 // compiled calls nested from interpreted code
extern int32_t g_precise_mode;                // 1 while a precise slice runs (the interpreter makes no calls then)
