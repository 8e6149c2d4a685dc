#pragma once
// Inside the lockstep: the trace shared by the shadow comparison and the
// debug modes. Public entry points are in runtime/machine/lockstep.h.
#include <cstdint>

#include "runtime/machine/lockstep.h"

struct LsMismatch {
    bool found;
    uint32_t kind;  // LsMismatchKind
    uint32_t pc;
    uint32_t address;
    uint32_t expected;
    uint32_t actual;
    uint32_t index;  // trace position of the mismatch
};

// The guest PC being replayed (set by the replay loops; stamps mismatches).
extern uint32_t s_ls_cur_pc;

// Recording and replay without the shadow API's checks on the debug modes.
bool ls_record_start();
void ls_record_stop();
bool ls_replay_start();
// True on a match: no mismatch, not exhausted, every entry consumed.
bool ls_replay_stop(LsMismatch *mismatch);
uint32_t ls_replay_index();
void ls_trace_clear();
void ls_trace_reset();

// The debug modes hold the trace (the shadow comparison must wait).
bool ls_debug_modes_busy();
void ls_debug_note_exception();
void ls_debug_reset();
