#pragma once
// What the console core (runtime/, gpu/, devices/, disc/) calls and reads of
// the diagnostics: the debug server's hooks, the traces' record calls, the
// crash report and the fatal stop, the freeze heartbeat's safe point. The
// bodies live in diagnostics/, which includes the core freely; this header is
// the only one of diagnostics/ the core includes, and it includes nothing but
// the standard library, so no include loop runs through the two. Emulation
// thread only.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct CPUState;
struct PsxCrashException;

// --- Debug server hooks (server/) ---
// The CPU record registered with debug_server_set_cpu (null before); the
// crash reports and the diagnostic records read registers through it.
extern CPUState *debug_cpu_ptr;
// General registers 31 and 29 of the registered CPU; 0 before registration.
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();
// Runs at most one pending request; returns at once when no server runs.
void debug_server_poll();
void debug_server_wait_if_paused();
// Set while the RAM read watch is on: the bus's word reads leave their fast path.
extern int g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
void debug_server_trace_write_check(uint32_t offset, uint32_t old_value, uint32_t new_value, uint32_t size);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t size);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t size);
// Told of every BIOS table call (the table key).
void debug_server_trace_dispatch(uint32_t key);

// --- The dispatch observer hub (traces/fntrace) ---
// The dispatcher records every dispatch itself (fntrace_record,
// runtime/psx_dispatch_record.h): into the recent-dispatch ring, the
// stack-switch test, and one test of the observers' switches together.
struct DispatchTailEntry {
    uint64_t cycle;
    uint32_t addr, ra, sp;
};
constexpr uint32_t kDispatchTailSize = 128;
extern DispatchTailEntry g_disp_tail[kDispatchTailSize];
extern uint64_t g_disp_tail_seq;
extern uint32_t s_spdom_prev_sp;  // the stack pointer of the last dispatch
// A stack switch's ring entry.
void fntrace_note_stack_switch(CPUState *ctx, uint32_t address);
// The observers past the rings, in their order (the text translation to the
// armed trace), and the switches that say one has work: the armed entry
// trace's, the parity trace's, the game's entry until it started, the last
// flattened-bail count seen.
void fntrace_record_observers(CPUState *ctx, uint32_t address);
extern int s_arm_wanted;
extern bool g_parity_trace_armed;
extern uint32_t s_game_entry_phys;
extern uint64_t g_fntrace_last_flat;
int fntrace_is_game_started();
// A state load: the flag as the state had it, without the actions (what they
// did is in the state). A state from before the start starts the game again.
void fntrace_restore_game_started(int started);
// The game-start flag (tests set it directly).
extern int32_t s_game_started;
// The game-start test of the dirty-RAM dispatch: one flag test once the game runs.
void fntrace_maybe_mark_game_started_slow(CPUState *ctx, uint32_t pc);
inline void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t pc) {
    if (!s_game_started) fntrace_maybe_mark_game_started_slow(ctx, pc);
}

// --- Event and device traces (traces/) ---
// Appends one event ring entry and returns the execution mode recorded.
int event_ring_record_aux(int kind, int detail, uint32_t aux);
int event_ring_record(int kind, int detail);
// Notes a raised interrupt line with a value while the device trace is armed;
// returns the frame number.
uint32_t device_trace_note(uint32_t source, uint32_t value);

// --- Parity trace (traces/parity_trace) ---
// Record kinds (parity_kind_str names them).
enum : int {
    kParityDispatch = 0,
    kParityChangeThread = 1,
    kParityRfe = 2,
    kParityYield = 3,  // the SYSCALL trap's thread change
    kParitySave = 4,
    kParityRestore = 5,
    kParityTrigger = 6,
};
// Set while armed, not frozen and watching at least one word: the bus's
// per-store test, kept inline so a disarmed trace costs one load and branch.
extern uint8_t g_parity_writes_live;
void parity_trace_note_write_live(uint32_t address, uint32_t size, uint32_t pc);
// Called by the bus for every RAM store (physical address, bytes, store PC).
inline void parity_trace_note_write(uint32_t address, uint32_t size, uint32_t pc) {
    if (g_parity_writes_live) parity_trace_note_write_live(address, size, pc);
}
int parity_trace_is_armed();
// Records one event; reads guest words through `read` (with `ctx`).
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read)(CPUState *, uint32_t), CPUState *ctx);

// --- Crash report and fatal stop (crash/) ---
// The orderly fatal stop for unrecoverable conditions: records the reason
// (first call only), writes the run report and the fatal freeze dump, prints
// the reason on stderr and ends the process with exit code 1. Exit handlers
// still run; the run report is not replaced by an "atexit" one.
[[noreturn]] void psx_fatal_halt(const char *message);
// Writes the run report; reason null or empty means unknown, exception may be
// null. Async-signal-safe. Returns 1 when the file was written.
int psx_crash_trace_dump(const char *reason, const PsxCrashException *exception);
// The dispatch ring: nothing writes it, so readers always find it empty.
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint64_t seq);
// The unknown-dispatch ring: every target no dispatch path could run.
void psx_unknown_dispatch_record(uint32_t address, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);

// --- Freeze heartbeat and starvation watch (freeze/) ---
// The heartbeat never reads the machine: every tick it asks the emulation
// thread, which answers at its next safe point by publishing a reading.
extern std::atomic<int> g_freeze_publish_request;
// Publishes a reading now; emulation thread only.
void freeze_heartbeat_publish();
// At a safe point of the emulation thread: answers a pending request.
inline void freeze_heartbeat_poll() {
    if (g_freeze_publish_request.load(std::memory_order_relaxed)) freeze_heartbeat_publish();
}
void starvation_watchdog_check();
void starvation_ring_pc_sample();

// --- Text for diagnostic records (traces/diag_text) ---
// A fixed buffer that is filled front to back. An append whose formatted text
// does not fit whole is dropped: the position does not move. One byte always
// stays free for the terminating zero. Async-signal-safe.
struct DiagText {
    char *buf;
    size_t cap;
    size_t pos;
};
// printf-style formatting with a small set of conversions: %s %c %d %u %x %X %p
// with the flags '0' and a width, and the length modifiers l, ll and z.
// Returns 1 when the text was appended, 0 when it was dropped.
int diag_text_appendf(DiagText *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
