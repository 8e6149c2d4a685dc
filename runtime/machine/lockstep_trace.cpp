// The load/store lockstep trace: the bus accesses of one run are recorded,
// then replayed against another run of the same code; the first access that
// differs is kept.
#include "runtime/machine/lockstep_trace.h"

#include "runtime/machine/lockstep.h"

// Keeps one recording of bus accesses and checks a second run against it. In mode 1 the hooks
// append to the trace; in mode 2 they answer reads from it and compare writes. s_owner allows one
// user at a time, so a start has to be followed by its stop or by ls_shadow_abort before another
// start succeeds. The shadow functions wrap the same start and stop calls that the debug modes use
// directly.
int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;
uint32_t s_ls_cur_pc;

namespace {

enum Owner { OWNER_NONE = 0, OWNER_RECORD = 1, OWNER_REPLAY = 2 };

LsTraceEntry s_trace[PSX_LS_TRACE_CAP];
uint32_t s_count;
// Never passes s_count, since the hooks advance it only over an entry that fits the access.
uint32_t s_index;
bool s_overflow;
bool s_exhausted;
bool s_saw_exception;
int s_owner;
LsMismatch s_mismatch;

void append(uint8_t kind, uint32_t address, uint32_t size, uint32_t value) {
    // A full trace drops the access and sets the flag, which makes ls_replay_start refuse the cut
    // recording.
    if (s_count >= PSX_LS_TRACE_CAP) {
        s_overflow = true;
        return;
    }
    s_trace[s_count++] = {kind, (uint8_t)size, address, value};
}

void note_mismatch(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    if (s_mismatch.found) return;  // only the first one counts
    s_mismatch = {true, kind, s_ls_cur_pc, address, expected, actual, s_index};
}

}  // namespace

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
    if (g_ls_mode == 1) {
        append(0, address, size, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_index >= s_count) {
        s_exhausted = true;
        return 0;
    }
    const LsTraceEntry &e = s_trace[s_index];
    if (e.kind == 0 && e.size == size && e.address == address) {
        s_index++;
        // Returning the recorded value keeps a location that has changed since, such as an I/O
        // register, from making the runs differ.
        return e.value;
    }
    // A different kind or size is reported this way too. The index stays put and the run continues
    // with zero as the value read.
    note_mismatch(LS_MISMATCH_READ_ADDR, address, address, e.address);
    return 0;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
    if (g_ls_mode == 1) {
        append(1, address, size, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_index >= s_count) {
        s_exhausted = true;
        return;
    }
    const LsTraceEntry &e = s_trace[s_index];
    if (e.kind == 1 && e.size == size && e.address == address) {
        s_index++;
        // The address fits, so the entry is consumed and the replay stays in step despite the
        // different value.
        if (e.value != value) note_mismatch(LS_MISMATCH_WRITE_VAL, address, value, e.value);
        return;
    }
    note_mismatch(LS_MISMATCH_WRITE_ADDR, address, address, e.address);
}

void ls_trace_clear() {
    s_count = s_index = 0;
    s_overflow = s_exhausted = s_saw_exception = false;
    s_mismatch = {};
}

bool ls_record_start() {
    if (s_owner != OWNER_NONE || g_ls_mode || g_ls_replay_active) return false;
    ls_trace_clear();
    s_owner = OWNER_RECORD;
    g_ls_mode = 1;
    return true;
}

void ls_record_stop() {
    // Entries and flags survive for the replay and the reports. The owner is not checked, so the
    // caller must hold the recording.
    g_ls_mode = 0;
    s_owner = OWNER_NONE;
}

bool ls_replay_start() {
    if (s_owner != OWNER_NONE || g_ls_mode || g_ls_replay_active || s_overflow) return false;
    // s_count is kept, so one recording can be replayed more than once.
    s_index = 0;
    s_exhausted = false;
    s_mismatch = {};
    s_owner = OWNER_REPLAY;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return true;
}

bool ls_replay_stop(LsMismatch *mismatch) {
    // Unused entries fail as well: 7 of 10 consumed without a mismatch is still no match.
    const bool match = !s_mismatch.found && !s_exhausted && s_index == s_count;
    if (mismatch) *mismatch = s_mismatch;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_owner = OWNER_NONE;
    return match;
}

bool ls_shadow_record_begin() {
    if (ls_debug_modes_busy()) return false;
    return ls_record_start();
}

bool ls_shadow_record_end(uint32_t *entries, int *saw_exception) {
    if (s_owner != OWNER_RECORD) return false;
    ls_record_stop();
    if (entries) *entries = s_count;
    if (saw_exception) *saw_exception = s_saw_exception;
    // On overflow the outputs are filled all the same, with entries at the cap of 65536.
    return !s_overflow;
}

bool ls_shadow_replay_begin() { return ls_replay_start(); }

bool ls_shadow_replay_end(uint32_t *index, uint32_t *kind, uint32_t *pc, uint32_t *address, uint32_t *expected,
                          uint32_t *actual) {
    if (s_owner != OWNER_REPLAY) return false;
    LsMismatch m;
    const bool match = ls_replay_stop(&m);
    // Still valid here, because stopping the replay does not reset the index.
    if (index) *index = s_index;
    if (kind) *kind = m.kind;
    if (pc) *pc = m.pc;
    if (address) *address = m.address;
    if (expected) *expected = m.expected;
    if (actual) *actual = m.actual;
    return match;
}

void ls_shadow_abort() {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_owner = OWNER_NONE;
    s_saw_exception = false;
}

const LsTraceEntry *ls_trace_entries(uint32_t *count) {
    if (count) *count = s_count;
    return s_trace;
}
uint32_t ls_replay_index() { return s_index; }
bool ls_trace_overflowed() { return s_overflow; }
bool ls_replay_exhausted() { return s_exhausted; }

void ls_note_exception_entry() {
    ls_debug_note_exception();
    // Exceptions outside a recording leave the flag alone.
    if (s_owner == OWNER_RECORD) s_saw_exception = true;
}

void ls_suppress_begin() { g_ls_suppress_record++; }
void ls_suppress_end() {
    // An unpaired end is ignored, so the nesting count cannot go negative.
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

void ls_trace_reset() {
    ls_shadow_abort();
    ls_trace_clear();
    g_ls_suppress_record = 0;
    s_ls_cur_pc = 0;
}
