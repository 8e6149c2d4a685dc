#pragma once
// Guest cycle accounting at the console's CPU clock, and device service
// (what generated code and the execution loop charge through is
// runtime/cycles/psx_charging.h, what devices and the bus see is
// runtime/cycles/psx_clock.h).
//
// Every device runs on `psx_cycle_count`. Charges collect in a small batch
// (`g_psx_cyc_batch`) and are committed at block ends; devices are advanced
// lazily, whenever the count reaches `psx_next_service_cycle` (at most 16,384
// cycles ahead), when the bus touches a device register, or on a slow path.
// Emulation thread only: these are plain variables, no locks.
#include <cstdint>

#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"

struct CPUState;

// --- diagnostics ---
extern int g_plp_cycle_diag;  // count every device service while set
extern uint64_t g_plp_svc_calls;
// While set, every distance the service keeps, and every device it skips as
// idle, is checked against the device's own answer; differences are counted
// (they would change the service's steps).
extern int g_psx_deadline_check;
extern uint64_t g_psx_deadline_mismatches;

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
