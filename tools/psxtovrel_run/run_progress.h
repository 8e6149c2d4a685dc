#pragma once
// A progress line for long runs on a terminal: the VBlank reached and the
// speed, one line rewritten in place a few times a second. Nothing is shown
// when the stream is not a terminal (a log or a pipe gets only the report).
// Host time decides only when the line is redrawn, never the machine's state.
#include <cstdint>
#include <cstdio>

// Shows progress on `out` when it is a terminal (and `enabled`).
void run_progress_begin(std::FILE *out, uint64_t vblank_limit, bool enabled = true);
// Called after each VBlank; redraws the line at most every quarter second.
void run_progress_vblank(uint64_t vblank);
// Clears the line, so the report that follows starts on a clean one.
void run_progress_end();
