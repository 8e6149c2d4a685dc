#pragma once
// The load/store lockstep: records the bus accesses of one run and replays
// them against another run of the same code to find where compiled and
// interpreted execution part ways; the bus, the interrupt delivery and the
// dirty-RAM path call its hooks. The debug lockstep modes ride on it.
// Defined in lockstep_trace.cpp and lockstep_debug.cpp. Emulation thread only.
#include <cstddef>
#include <cstdint>

struct CPUState;

extern int g_ls_mode;             // 0 off, 1 record, 2 replay
extern int g_ls_replay_active;    // a lockstep replay runs
extern int g_ls_suppress_record;  // nesting counter that suspends recording

constexpr uint32_t PSX_LS_TRACE_CAP = 65536;
struct LsTraceEntry {
    uint8_t kind;  // 0 read, 1 write
    uint8_t size;  // 1, 2 or 4
    uint32_t address;
    uint32_t value;
};
// First mismatch kinds of a replay.
enum LsMismatchKind : uint32_t {
    LS_MISMATCH_READ_ADDR = 1,   // expected = address read now, actual = traced address
    LS_MISMATCH_WRITE_ADDR = 2,  // kind, size or address of a write differ
    LS_MISMATCH_WRITE_VAL = 3,   // expected = value written now, actual = traced value
};

// Bus hooks: reads after the access with the value read, writes before it.
uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t size, uint32_t value);

// Shadow comparison of the overlay loader: record one run, replay another.
bool ls_shadow_record_begin();
bool ls_shadow_record_end(uint32_t *entries, int *saw_exception);
bool ls_shadow_replay_begin();
bool ls_shadow_replay_end(uint32_t *index, uint32_t *kind, uint32_t *pc, uint32_t *address, uint32_t *expected,
                          uint32_t *actual);
void ls_shadow_abort();

// The recorded trace (read-only view) and whether a replay ran past its end.
const LsTraceEntry *ls_trace_entries(uint32_t *count);
bool ls_trace_overflowed();
bool ls_replay_exhausted();

// Interrupt delivery tells the lockstep that an exception starts.
void ls_note_exception_entry();
void ls_suppress_begin();
void ls_suppress_end();

// --- debug lockstep modes (armed only by the debug server) -------------------
void ls_set_window(uint32_t first_frame, uint32_t last_frame);
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t first_frame, uint32_t last_frame);
void ls_func_set_record_only(int flag);
// Frame-window mode: called at block leaders; records one block's accesses
// and replays it in the interpreter at the next leader.
void ls_at_leader(uint32_t pc, const uint32_t *regs);
// Per-function mode around a compiled call from the dirty-RAM path: every
// entry is counted; the mode itself runs only while it watches (a window is
// open or a call armed), so a dispatch pays one flag test otherwise.
extern bool g_ls_func_watch;
extern uint64_t g_ls_func_entries;
void ls_func_enter_watched(CPUState *ctx, uint32_t address);
void ls_func_exit_watched(CPUState *ctx, uint32_t address, bool ran);
inline void ls_func_enter(CPUState *ctx, uint32_t address) {
    g_ls_func_entries++;
    if (g_ls_func_watch) ls_func_enter_watched(ctx, address);
}
inline void ls_func_exit(CPUState *ctx, uint32_t address, bool ran) {
    if (g_ls_func_watch) ls_func_exit_watched(ctx, address, ran);
}
// JSON reports of the two modes; return the bytes written (0 when the buffer is too small).
size_t ls_get_diverge_json(char *buffer, size_t size);
size_t ls_get_func_json(char *buffer, size_t size);

// Clears slicing statistics, every lockstep state and the debug modes.
void precise_slice_reset();
