#pragma once
// Fills the debug server's rows that read layers above the core (savestate
// requests and status, the game options, the FMV skip settings, the present
// ring and the present shot). Called at start-up.
void frontend_debug_commands_register();
