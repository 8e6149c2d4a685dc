/*
 * Holds the state behind the function entry and exit rings, brings it to a known start and narrows
 * it to an address range from the environment. Initialising sets the filter back to the full range
 * and clears the active flag, so the environment has to be read after it, or its filter is lost.
 */
#include "diagnostics/commands/debug_fn_trace.h"

#include <cstdlib>
#include <cstring>

#include "platform/env/psx_env.h"
#include "platform/lazy_pages.h"

FnEntryRecord *s_fn_entry;
FnExitRecord *s_fn_exit;
uint64_t s_fn_entry_seq, s_fn_exit_seq;
int32_t s_fn_stack_top;
uint64_t s_fn_unmatched_returns, s_fn_stack_overflows, s_fn_tail_calls, s_fn_direct_seen, s_fn_direct_no_cpu,
    s_fn_direct_filtered;
uint32_t s_fn_trace_filter_lo, s_fn_trace_filter_hi = 0xFFFFFFFFu;
int32_t s_fn_trace_active;

void debug_fn_trace_init() {
    // Memory from an earlier call is kept, and a failed allocation is tried again on the next one.
    if (!s_fn_entry) s_fn_entry = (FnEntryRecord *)lazy_pages_alloc(sizeof(FnEntryRecord) * kFnTraceSize);
    if (!s_fn_exit) s_fn_exit = (FnExitRecord *)lazy_pages_alloc(sizeof(FnExitRecord) * kFnTraceSize);
    s_fn_entry_seq = s_fn_exit_seq = 0;
    s_fn_stack_top = 0;
    s_fn_unmatched_returns = s_fn_stack_overflows = s_fn_tail_calls = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
}

void debug_fn_trace_filter_from_env() {
    const char *v = psx_env_text(PsxEnv::PSX_FN_FILTER);
    if (!v) return;
    char *end = nullptr;
    const unsigned long lo = std::strtoul(v, &end, 0);
    if (end == v) return;
    const char *p = end;
    while (*p == ' ' || *p == '\t') p++;
    // The end of the text is tested first because strchr also finds the terminating zero.
    if (!*p || !std::strchr(":;,-", *p)) return;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    const unsigned long hi = std::strtoul(p, &end, 0);
    // An empty or reversed range leaves the filter and the active flag as they were.
    if (end == p || lo >= hi) return;
    s_fn_trace_filter_lo = (uint32_t)lo;
    s_fn_trace_filter_hi = (uint32_t)hi;
    s_fn_trace_active = 1;
}
