/*
 * Implements some of the diagnostics hooks by logging their arguments in one global record, which
 * a caller can inspect afterwards. The arm and config calls store their values there, and
 * diagnostics_standin_reset puts everything back to its defaults between uses.
 */
#include "diagnostics/diagnostics_standin.h"

#include "diagnostics/debug_cpu.h"
#include "diagnostics/debug_server.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/fntrace.h"
#include "diagnostics/parity_trace.h"
#include "diagnostics/starvation.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_services.h"
#include "platform/standin_log.h"

DiagnosticsStandin g_diagnostics_standin;

void diagnostics_standin_reset() {
    // Assigning a fresh object also turns record_parity_writes back on, so a caller that wants it
    // off must clear it after the reset.
    g_diagnostics_standin = DiagnosticsStandin{};
}


void parity_trace_note_write(uint32_t offset, uint32_t size, uint32_t pc) {
    if (g_diagnostics_standin.record_parity_writes) standin_log(g_diagnostics_standin.parity_writes, {offset, size, pc});
}

int parity_trace_is_armed() { return g_diagnostics_standin.parity_armed; }
// Logs whether or not the trace is armed, and never calls the guest read function.
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*)(CPUState *, uint32_t), CPUState *) {
    standin_log(g_diagnostics_standin.parity_events, {kind, pc, ra, sp, target});
}



void parity_trace_config(uint32_t tcb, uint32_t trigger_pc, uint32_t, uint32_t, const uint32_t *watch,
                         int watch_count) {
    g_diagnostics_standin.parity_tcb = tcb;
    g_diagnostics_standin.parity_trigger = trigger_pc;
    // A null list or a count of zero or less gives an empty range, which clears the earlier watch
    // list.
    g_diagnostics_standin.parity_watch.assign(watch, watch + (watch && watch_count > 0 ? watch_count : 0));
}
void parity_trace_arm(int on) { g_diagnostics_standin.parity_armed = on; }





