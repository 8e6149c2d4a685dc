/*
 * Holds the four guest-thread trace rings and turns the numeric kinds of switch and restore
 * entries into text. The rings share no state, and one init call maps them all, each with its own
 * capacity.
 */
#include "diagnostics/commands/debug_thread_rings.h"

TraceStore<ThreadTraceEntry> s_thread_trace;
TraceStore<RestoreTraceEntry> s_restore_trace;
TraceStore<SregTraceEntry> s_sreg_trace;
TraceStore<ProbeTraceEntry> s_probe_trace;
uint8_t s_sreg_last[1280];

void debug_thread_rings_init(const ThreadRingCapacities &caps) {
    debug_trace_store_init(s_thread_trace, caps.thread);
    debug_trace_store_init(s_restore_trace, caps.restore);
    debug_trace_store_init(s_sreg_trace, caps.sreg);
    debug_trace_store_init(s_probe_trace, caps.probe);
}

// The numbers have gaps, such as 14 to 19, and those read as "unknown"; a new kind needs its own
// case here.
const char *thread_kind_name(uint32_t kind) {
    switch (kind) {
        case 1: return "save";
        case 2: return "restore";
        case 3: return "change_enter";
        case 4: return "invalid";
        case 5: return "same";
        case 6: return "inactive_current";
        case 7: return "target_missing";
        case 8: return "switch_to";
        case 9: return "switch_back";
        case 10: return "fiber_entry";
        case 11: return "fiber_done";
        case 12: return "fiber_return_restore";
        case 13: return "fiber_dispatch_exit";
        case 20: return "syscall3_enter";
        case 24: return "syscall3_enter_in_exc";
        case 26: return "fiber_dispatch_exit_in_exc";
        case 30: return "inexc_switch_escape";
        case 31: return "inexc_switch_defer";
        case 32: return "deferred_switch_escape";
        case 33: return "deferred_switch_stale";
        default: return "unknown";
    }
}

const char *restore_kind_name(uint32_t kind) {
    // The kind is the index, so the order of the names is fixed, and the bound in the return line
    // must grow along with the list.
    static const char *const kNames[] = {"unknown", "restore_escape", "rfe_escape", "restore_resume", "rfe_resume"};
    return kind < 5 ? kNames[kind] : "unknown";
}
