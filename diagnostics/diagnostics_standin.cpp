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
    g_diagnostics_standin = DiagnosticsStandin{};
}


void parity_trace_note_write(uint32_t offset, uint32_t size, uint32_t pc) {
    if (g_diagnostics_standin.record_parity_writes) standin_log(g_diagnostics_standin.parity_writes, {offset, size, pc});
}

int parity_trace_is_armed() { return g_diagnostics_standin.parity_armed; }
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*)(CPUState *, uint32_t), CPUState *) {
    standin_log(g_diagnostics_standin.parity_events, {kind, pc, ra, sp, target});
}

void starvation_watchdog_check() { g_diagnostics_standin.watchdog_checks++; }
void starvation_watchdog_heartbeat() {}
void starvation_ring_pc_sample() { g_diagnostics_standin.pc_samples++; }
void starvation_ring_reset() { g_diagnostics_standin.starvation_resets++; }


void parity_trace_config(uint32_t tcb, uint32_t trigger_pc, uint32_t, uint32_t, const uint32_t *watch,
                         int watch_count) {
    g_diagnostics_standin.parity_tcb = tcb;
    g_diagnostics_standin.parity_trigger = trigger_pc;
    g_diagnostics_standin.parity_watch.assign(watch, watch + (watch && watch_count > 0 ? watch_count : 0));
}
void parity_trace_arm(int on) { g_diagnostics_standin.parity_armed = on; }
void device_trace_arm(int on) { g_diagnostics_standin.device_trace_armed = on; }

int event_ring_record_aux(int kind, int detail, uint32_t value) {
    standin_log(g_diagnostics_standin.events, {kind, detail, value});
    return g_diagnostics_standin.exec_mode;
}

void event_ring_record(int kind, int detail) { event_ring_record_aux(kind, detail, 0); }

void device_trace_note(uint32_t source, uint32_t value) {
    standin_log(g_diagnostics_standin.device_notes, {source, value, psx_cycle_count});
}


