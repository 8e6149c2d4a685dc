#pragma once
// The debug server's guest-thread rings: thread switches, context restores,
// saved registers and the probe trace. Nothing in the system appends to them
// yet; the commands, the clears and the freeze dumps read them by these
// layouts. They are mapped when the server starts (pages committed only when
// written); before that they read as missing. Emulation thread only.
#include <cstdint>

#include "diagnostics/commands/debug_trace_stores.h"

struct ThreadTraceEntry {
    uint64_t seq;
    uint32_t kind;
    uint32_t current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp;
    uint32_t a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
    uint32_t saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra,
        saved_pc, saved_sr;
    uint32_t task_ptr, task_state, task_mode, task_submode, istat, imask, frame;
    uint8_t in_exc;
};

struct RestoreTraceEntry {
    uint64_t seq;
    uint32_t kind;
    uint32_t jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat,
        imask, frame;
    uint8_t in_exc;
};

struct SregTraceEntry {
    uint64_t seq;
    uint32_t tcb, func, ra, sp, s0, s1, s2, s3, s4, s5, s6, s7, prev_s0, prev_s1, prev_s2, prev_s3, a0, a1, a2, a3;
    uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40, task_ptr, task_state, task_mode, task_submode, frame;
    uint8_t reason;
};

struct ProbeTraceEntry {
    uint64_t seq;
    uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    uint8_t in_exc;
};

struct ThreadRingCapacities {
    uint32_t thread, restore, sreg, probe;
};
constexpr ThreadRingCapacities kThreadRingCapacities{65536, 65536, 262144, 65536};

extern TraceStore<ThreadTraceEntry> s_thread_trace;
extern TraceStore<RestoreTraceEntry> s_restore_trace;
extern TraceStore<SregTraceEntry> s_sreg_trace;
extern TraceStore<ProbeTraceEntry> s_probe_trace;
// Zeroed by sreg_trace_clear; nothing else uses it.
extern uint8_t s_sreg_last[1280];

// (Re)maps the four rings empty (the server's start passes kThreadRingCapacities).
void debug_thread_rings_init(const ThreadRingCapacities &caps);
// The names of the thread-switch and restore kinds ("unknown" for others).
const char *thread_kind_name(uint32_t kind);
const char *restore_kind_name(uint32_t kind);
