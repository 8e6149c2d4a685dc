#pragma once
// Crash trace: the run report and the dispatch ring the traps read.
#include <cstdint>

// Writes the run report ("psx_last_run_report.json"); detail may be null.
void psx_crash_trace_dump(const char *reason, const char *detail);
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
// Notes an address no dispatch path could run.
void psx_unknown_dispatch_record(uint32_t address, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);

// Installs the process's crash handling (signals, exit hook); called first by main.
void psx_crash_trace_install_handlers();
