#pragma once
// The function entry and exit traces of the debug server. Nothing records
// entries or exits into them in this system; debug_server_init allocates them
// and the fn_* commands, the freeze check and the freeze dumps read them.
#include <cstdint>

struct FnEntryRecord {
    uint64_t seq, exit_seq;
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
    uint64_t seq, entry_seq;
    uint32_t func, v0, v1, depth, frame;
};
constexpr uint32_t kFnTraceSize = 262144;
extern FnEntryRecord *s_fn_entry;
extern FnExitRecord *s_fn_exit;
extern uint64_t s_fn_entry_seq, s_fn_exit_seq;
extern int32_t s_fn_stack_top;
extern uint64_t s_fn_unmatched_returns, s_fn_stack_overflows, s_fn_tail_calls, s_fn_direct_seen, s_fn_direct_no_cpu,
    s_fn_direct_filtered;
extern uint32_t s_fn_trace_filter_lo, s_fn_trace_filter_hi;
extern int32_t s_fn_trace_active;

// Allocates the rings if needed and resets sequences, depth, counters and filter.
void debug_fn_trace_init();
// Reads PSX_FN_FILTER ("lo:hi", "lo-hi", "lo,hi" or "lo;hi", base 0).
void debug_fn_trace_filter_from_env();
