#pragma once
// What generated code, the contract's inline routines and the execution loop
// share with cycle accounting: the service point, the charging state and the
// device service's entry. Defined with cycle accounting (psx_cycles.cpp), whose
// header holds the rest. Emulation thread only.
#include <cstdint>

#include "runtime/bus/relaxed_value.h"

// --- clock and service point ---
extern uint64_t psx_next_service_cycle;  // devices must be serviced when the count reaches this
extern int psx_in_device_service;        // device service is running (charges go straight to the count)
extern uint64_t g_psx_service_passes;    // device service passes so far (any change of a device's state)
extern uint64_t g_psx_lone_row_syncs;    // of those, register accesses that stepped one device alone
extern uint64_t g_psx_walk_steps_alone;  // cycles the GPU's list walk stepped with the other rows waiting

// --- charging state shared with the inline contract routines ---
extern uint32_t g_psx_cyc_batch;                    // charged but not yet added to psx_cycle_count
extern uint32_t g_psx_cyc_batch_limit;              // batch bound outside generated code (<= 64)
extern int g_psx_cyc_bb_defer;                      // generated functions active on the host stack
extern uint32_t *g_psx_cyc_local_acc;               // optional private accumulator (nothing installs one)
extern RelaxedValue<uint32_t> g_psx_last_fn_entry;  // last generated function entered from its top (sampled)
extern int g_psx_precise_slice;                     // precise block slicing is on
extern int g_event_step_conservative;               // conservative single-step mode
extern int g_psx_cps_mode;                          // generated code follows the resume convention

// Device service. A device whose distance is steady
// (runtime/machine/psx_machine_devices.h) is asked once and its next event kept as a
// cycle number until psx_device_events_changed or psx_device_rows_changed (the
// clock interface) says it changed; the service's public entry says so too.
// The register-access syncs and the settle are in the clock interface.
void psx_devices_service_to_now();
// Charge path in load/store replay or conservative mode.
void psx_advance_cycles_slow(uint32_t n);
