#pragma once
// Fills the debug server's rows that read layers above the core (savestate
// requests and status, the game options, the FMV skip settings, the present
// ring and the present shot). Called at start-up.
void frontend_debug_commands_register();
// The rows of the present stack's profile and the text translation's report
// (called by frontend_debug_commands_register).
void frontend_debug_profile_commands_register();
// The native-wide switch and scanline rows (likewise).
void frontend_debug_ws_commands_register();
