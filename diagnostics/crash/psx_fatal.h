#pragma once
// The orderly fatal stop for unrecoverable conditions: records the reason
// (first call only), writes the run report and the fatal freeze dump, prints
// the reason on stderr and ends the process with exit code 1. Exit handlers
// still run; the run report is not replaced by an "atexit" one.
[[noreturn]] void psx_fatal_halt(const char *message);
