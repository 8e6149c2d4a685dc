#pragma once
// Starvation watchdog and PC sampling, run on fixed cycle periods.
void starvation_watchdog_check();
// Told that the emulation thread (or the debug server's send) is alive.
void starvation_watchdog_heartbeat();
void starvation_ring_pc_sample();
// Empties the PC sample ring for a new session.
void starvation_ring_reset();
