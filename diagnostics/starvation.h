#pragma once
// Starvation watchdog and PC sampling, run on fixed cycle periods.
void starvation_watchdog_check();
void starvation_ring_pc_sample();
// Empties the PC sample ring for a new session.
void starvation_ring_reset();
