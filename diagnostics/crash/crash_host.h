#pragma once
// Host-side sections of the run report: the fault record and the scans of the
// host stack. Async-signal-safe; they read memory only through the safe reader.
#include <cstdint>

#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/traces/diag_text.h"

// "seh": the fault's signal, address, registers, module and a stack scan.
void crash_host_fault_section(DiagText *t, const PsxCrashException *e);
// "native_stack": return addresses into the program's own code found on the stack.
void crash_host_native_stack_section(DiagText *t, const PsxCrashException *e);

// Stack bounds of a registered thread ([lo, hi)); 0 when the thread is unknown.
int crash_host_thread_stack(long tid, uint64_t *lo, uint64_t *hi);
void crash_host_register_thread();
