#pragma once
// Guest cycle accounting at the console's CPU clock, and device service.
//
// Every device runs on `psx_cycle_count`. Charges collect in a small batch
// (`g_psx_cyc_batch`) and are committed at block ends; devices are advanced
// lazily, whenever the count reaches `psx_next_service_cycle` (at most 16,384
// cycles ahead), when the bus touches a device register, or on a slow path.
// Emulation thread only: these are plain variables, no locks.
#include <cstdint>

#include "runtime/bus/relaxed_value.h"
#include "runtime/cycles/psx_clock.h"

struct CPUState;

// --- clock and service point ---
extern uint64_t psx_next_service_cycle;  // devices must be serviced when the count reaches this
extern int psx_in_device_service;        // device service is running (charges go straight to the count)
extern uint64_t g_psx_cycle_fast_limit;  // cleared at every service
extern uint64_t g_psx_service_passes;    // device service passes so far (any change of a device's state)
extern uint64_t g_psx_lone_row_syncs;    // of those, register accesses that stepped one device alone
extern uint64_t g_psx_walk_steps_alone;  // cycles the GPU's list walk stepped with the other rows waiting

// --- charging state shared with the inline contract routines ---
extern uint32_t g_psx_cyc_batch;                    // charged but not yet added to psx_cycle_count
extern uint32_t g_psx_cyc_batch_limit;              // batch bound outside generated code (<= 64)
extern int g_psx_cyc_bb_defer;                      // generated functions active on the host stack
extern uint32_t *g_psx_cyc_local_acc;               // optional private accumulator (nothing installs one)
extern RelaxedValue<uint32_t> g_psx_last_fn_entry;  // last generated function entered from its top (sampled)
extern uint32_t g_debug_last_store_pc;              // guest address of the last store instruction
extern int g_psx_precise_slice;                     // precise block slicing is on
extern int g_event_step_conservative;               // conservative single-step mode
extern int g_psx_cps_mode;                          // generated code follows the resume convention

// --- diagnostics ---
extern int g_plp_cycle_diag;  // count every device service while set
extern uint64_t g_plp_svc_calls;
// While set, every distance the service keeps, and every device it skips as
// idle, is checked against the device's own answer; differences are counted
// (they would change the service's steps).
extern int g_psx_deadline_check;
extern uint64_t g_psx_deadline_mismatches;

// --- idle skip ---
extern int g_idle_skip_enabled;   // -1 = PSX_IDLE_SKIP not read yet
extern int g_idle_note_suppress;  // set while compiled overlay code runs
extern uint64_t g_idle_skip_cycles;
extern uint64_t g_idle_skip_count;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

// Device service and register-access sync. A device whose distance is steady
// (runtime/machine/psx_machine_devices.h) is asked once and its next event kept as a
// cycle number until psx_device_events_changed or psx_device_rows_changed (the
// clock interface) says it changed; the service's public entry says so too.
void psx_devices_service_to_now();
void psx_devices_mmio_sync();
// The sync of an access to one device's registers (a row bit) that reads and
// changes that device alone, and whose state no other row's advance moves:
// while no device event is due, that row alone steps to the count.
void psx_devices_mmio_sync_row(uint32_t row);
// Brings the rows such an access left behind up to it. Readers of device
// state outside a register access and the service call it first; the check
// is inline since nearly every call finds the rows level.
extern uint32_t g_psx_rows_ahead;  // bit i: row i stands ahead of the others
void psx_devices_settle_rows();
inline void psx_devices_settle() {
    if (g_psx_rows_ahead) psx_devices_settle_rows();
}
// Charge path in load/store replay or conservative mode.
void psx_advance_cycles_slow(uint32_t n);

// Idle-loop skip, called at every interrupt check.
int psx_idle_skip_is_enabled();
void psx_idle_note_check(CPUState *ctx, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event();

// Cycle replay for shadow runs (only while load/store replay runs).
int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end();

// Lifecycle.
void psx_cycles_reset_for_boot();
// After a state load: the charging state and the devices' service start from
// the restored count. The CPU's timing (load-delay scoreboard, busy units) is
// machine state and stays as the state put it.
void psx_cycles_resync_after_restore();
void psx_event_step_conservative_env_init();
void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();

// Multiply/divide unit timing.
uint32_t psx_mult_latency_s(int32_t operand);
uint32_t psx_mult_latency_u(uint32_t operand);
void psx_muldiv_set(CPUState *ctx, uint32_t latency);
void psx_muldiv_stall(CPUState *ctx);
constexpr uint32_t PSX_DIV_LATENCY = 37;

// GTE timing.
uint32_t psx_gte_cmd_latency(uint32_t command);
void psx_gte_set(CPUState *ctx, uint32_t latency);
void psx_gte_stall(CPUState *ctx);
void psx_gte_read(CPUState *ctx, int dest_reg);
