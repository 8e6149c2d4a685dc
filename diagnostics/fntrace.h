#pragma once
// Function tracer: knows when the game proper has started.
int fntrace_is_game_started();
