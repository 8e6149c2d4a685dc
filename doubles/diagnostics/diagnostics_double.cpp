/*
 * Gives the diagnostics calls a place to land: some bump a counter, some append their arguments to
 * a list, and others do nothing. Several queries answer from fields a test sets. What is recorded
 * sits in one global object, while the watch flag and the CPU pointer are separate globals.
 */
#include "doubles/diagnostics/diagnostics_double.h"

#include "diagnostics/debug_cpu.h"
#include "diagnostics/debug_server.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/fntrace.h"
#include "diagnostics/parity_trace.h"
#include "diagnostics/starvation.h"
#include "runtime/psx_cycles.h"

DiagnosticsDouble g_diagnostics_double;
int g_ram_read_watch_active = 0;

void diagnostics_double_reset() {
    // A fresh object drops the lists and counters at once; the watch flag lies outside it and
    // needs its own line.
    g_diagnostics_double = DiagnosticsDouble{};
    g_ram_read_watch_active = 0;
}

int fntrace_is_game_started() { return g_diagnostics_double.game_started; }
void fntrace_maybe_mark_game_started(CPUState *, uint32_t) {}
void debug_server_wait_if_paused() {}

void debug_server_trace_ram_read_watch(uint32_t, uint32_t) { g_diagnostics_double.ram_read_watches++; }
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {
    g_diagnostics_double.write_checks++;
}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_poll() { g_diagnostics_double.debug_server_polls++; }

void parity_trace_note_write(uint32_t offset, uint32_t size, uint32_t pc) {
    // With the switch off nothing is stored, so the list stays the same size however many writes
    // run.
    if (g_diagnostics_double.record_parity_writes) g_diagnostics_double.parity_writes.push_back({offset, size, pc});
}

int parity_trace_is_armed() { return g_diagnostics_double.parity_armed; }
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*)(CPUState *, uint32_t), CPUState *) {
    g_diagnostics_double.parity_events.push_back({kind, pc, ra, sp, target});
}

void starvation_watchdog_check() { g_diagnostics_double.watchdog_checks++; }
void starvation_ring_pc_sample() { g_diagnostics_double.pc_samples++; }

int event_ring_record_aux(int kind, int detail, uint32_t value) {
    g_diagnostics_double.events.push_back({kind, detail, value});
    return g_diagnostics_double.exec_mode;
}

// Shares the list with the aux form, so a plain event appears there with value 0.
void event_ring_record(int kind, int detail) { event_ring_record_aux(kind, detail, 0); }

void device_trace_note(uint32_t source, uint32_t value) {
    // Stamped with the cycle count at the moment of the call.
    g_diagnostics_double.device_notes.push_back({source, value, psx_cycle_count});
}

CPUState *debug_cpu_ptr = nullptr;

void fntrace_record(CPUState *, uint32_t address) { g_diagnostics_double.dispatches.push_back(address); }
void debug_server_trace_dispatch(uint32_t key) { g_diagnostics_double.traced_table_keys.push_back(key); }
