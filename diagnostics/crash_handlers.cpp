#include "diagnostics/crash_trace.h"

// No crash handling is installed yet: a fault ends the process with the
// system's default action.
void psx_crash_trace_install_handlers() {}
