#pragma once
// Fills the debug server's overlay loader, capture and autocompile rows
// (overlay/diag/overlay_debug_commands.cpp). Called at start-up.
void overlay_debug_commands_register();
