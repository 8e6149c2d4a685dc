#pragma once
// What follows psx_scheduler_run: the end of the run (exit trace, the final
// lines, the orderly shutdown) or, for a match started from the lobby that
// asked to go back there, the teardown that lets the launcher run again.
// Main thread only.
struct CPUState;

// The session goes back to the lobby: a return was asked for and the session
// was started from a lobby launch.
bool session_returns_to_lobby();

// The end path. Writes the exit trace to the current folder, halts through
// the fatal stop when PSX_EXIT_HALT is on, prints the completion and slice
// diagnostics lines, shuts the runtime down, closes the window and SDL.
// Returns the exit code, 0.
int session_end(const CPUState &cpu);

// The return-to-lobby teardown: netplay, rewind, cards, audio, pads and the
// window go; the machine itself is re-initialised by the next boot pass.
void session_lobby_teardown();
