#pragma once
// The local debug server: a TCP service on 127.0.0.1 that answers one JSON
// request line per connection. An I/O thread accepts and reads requests; the
// command runs on the emulation thread at debug_server_poll, and its answer
// lines go back through the I/O thread. Nothing starts it unless a program
// calls debug_server_init (psxtovrel-run --debug-port). The hooks below are
// what the rest of the system calls.
#include <cstdint>

#include "diagnostics/debug_hooks.h"

struct CPUState;

// --- The server (frame) ---
// Starts the server on 127.0.0.1:port (port > 0 replaces the default 4470).
// Failures are logged and leave the server down.
void debug_server_init(int32_t port);
// 1 listening, the port and the errno of a failed socket or bind (each may be null).
void debug_server_get_status(int32_t *listening, int32_t *port, int32_t *listen_err);
// Ends the I/O thread and closes the socket; also run at every process exit.
void debug_server_shutdown();
// What "quit" does once its answer is sent, in a program whose run loop can
// end (the handler asks it to; the program then ends as at its normal end).
// Without one, and after a fatal stop, "quit" shuts the server down and
// exits with 0.
void debug_server_set_quit_handler(void (*handler)());
// After a fatal stop: false at once when no server listens; otherwise prints
// the FATAL line and serves requests until "quit" ends the process (exit 0).
bool debug_server_serve_post_mortem(const char *reason);
int debug_server_is_connected();  // never a client socket here: always 0
// Answer lines of the running command (dropped when none runs).
void debug_server_send_line(const char *text);
void debug_server_send_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
uint64_t debug_server_get_tcp_stall_ms();
uint64_t debug_server_get_tcp_drops();
// Times debug_server_poll was called (cheap; tests observe the poll sites).
uint64_t debug_server_poll_calls();
// Requests the emulation thread has served (a ping, answered by the I/O
// thread, is none of them).
uint64_t debug_server_requests_served();

// --- Hooks the execution core and the devices call ---
void debug_server_log_thread_event(int kind, uint32_t tcb, uint32_t a, uint32_t b);
void debug_server_log_restore_event(int kind, uint32_t value, uint32_t which);
void debug_server_log_sio_write(uint32_t address, uint32_t value, uint32_t size);
void debug_server_log_probe();
void debug_server_cyc_observe();
void debug_server_log_call_entry_cpu();
void debug_server_log_call_entry_fn(uint32_t address);
// Pad overrides set by the input commands; one call counts as one frame.
uint32_t debug_server_get_input_override();
int debug_server_get_axis_override(uint8_t axes[4]);
int debug_server_turbo_enabled();
// One pass over the byte watchpoints.
void debug_server_check_watchpoints();
// A dispatch of guest RAM code at `target`: steps the cycle watch and returns 1
// when the dirty-RAM break fired on this call (latching ra, a0-a3 and sp from
// `cpu`, zeros without one). It never waits; its caller decides what to do.
int debug_server_dirty_break_maybe_pause(uint32_t target, const CPUState *cpu);
// Disarms the break and forgets its hits and latched values (tests).
void debug_dirty_break_reset();

// The FMV quiet flag: while set, the frame recorder only counts frames and the
// watchpoint comparison does nothing. Setting it needs PSX_DEBUG_FMV_QUIET
// unset or not beginning with "0" (read on the first call). Returns the flag.
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();
