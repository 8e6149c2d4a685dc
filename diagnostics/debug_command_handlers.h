/*
 * Declares the debug command handlers, which share one signature so that a single function pointer
 * type can refer to each of them. The declarations are kept in alphabetical order and need nothing
 * beyond the fixed-width integer types.
 */
#pragma once
// Handlers of the core's own rows (diagnostics/debug_cmd_*.cpp).
#include <cstdint>

// A handler returns nothing, so its caller cannot learn of success or failure from the call
// itself. The id is a signed 32-bit value passed by copy, and the line is const, so a handler that
// wants to cut it into pieces has to work on its own copy.
void dbgcmd_continue(int32_t id, const char *line);
void dbgcmd_cycles_to_next_event(int32_t id, const char *line);
void dbgcmd_first_failure(int32_t id, const char *line);
void dbgcmd_frame(int32_t id, const char *line);
void dbgcmd_frame_fingerprint(int32_t id, const char *line);
void dbgcmd_frame_range(int32_t id, const char *line);
void dbgcmd_frame_timeseries(int32_t id, const char *line);
void dbgcmd_get_frame(int32_t id, const char *line);
void dbgcmd_get_registers(int32_t id, const char *line);
void dbgcmd_get_snapshots(int32_t id, const char *line);
void dbgcmd_history(int32_t id, const char *line);
void dbgcmd_irq_state(int32_t id, const char *line);
void dbgcmd_mem_words(int32_t id, const char *line);
void dbgcmd_pause(int32_t id, const char *line);
void dbgcmd_ping(int32_t id, const char *line);
void dbgcmd_quit(int32_t id, const char *line);
void dbgcmd_read_frame_ram(int32_t id, const char *line);
void dbgcmd_read_ram(int32_t id, const char *line);
void dbgcmd_record_frame(int32_t id, const char *line);
void dbgcmd_record_frame_dump(int32_t id, const char *line);
void dbgcmd_record_reads_dump(int32_t id, const char *line);
void dbgcmd_run_to_frame(int32_t id, const char *line);
void dbgcmd_set_snapshot(int32_t id, const char *line);
void dbgcmd_step(int32_t id, const char *line);
void dbgcmd_synth_recurse(int32_t id, const char *line);
void dbgcmd_timers_state(int32_t id, const char *line);
void dbgcmd_turbo(int32_t id, const char *line);
void dbgcmd_turbo_state(int32_t id, const char *line);
void dbgcmd_vblank_rate(int32_t id, const char *line);
void dbgcmd_vk_perf(int32_t id, const char *line);
void dbgcmd_write_ram(int32_t id, const char *line);
