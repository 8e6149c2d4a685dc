#pragma once
// The stop request: SIGINT, SIGTERM and SIGHUP only note that the user asked
// the process to end. The main loop (and each tool's loop) polls it, winds
// down and returns normally, so exit handlers (savers, the run report) run.
// A second signal while the first is still pending ends the process at once
// (the signal's default action), so a loop that never polls can be left.

// The signal that asked to stop (SIGINT, SIGTERM or SIGHUP), 0 when none did.
int psx_stop_requested();
