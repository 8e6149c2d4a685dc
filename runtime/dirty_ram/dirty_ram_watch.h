#pragma once
// Debug watches of the dirty-RAM interpreter: the call/return watch over
// interpreted JALR calls, the instruction freeze and gate, the S3 and RA-load
// watch settings with their snapshots, the interpreter's one-record logs and
// the per-frame entry statistics of two watched sites. Only the debug server
// sets them; the interpreter reads them with one test when they are off.
// Emulation thread only.
#include <cstddef>
#include <cstdint>

struct CPUState;

// Call/return watch: JALRs whose own address lies in [lo, hi) are recorded.
struct CallretEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, pc, target, path;  // path: the outcome code of the call
    uint32_t sp_before, ra_before, s0_before, s3_before;
    uint32_t pc_after, ra_after, sp_after, s0_after, s3_after, v0_after;
    uint32_t bail, rfe_pending, escape_reason, in_exception;
    uint32_t static_delta, block_delta, exception_delta;
    uint32_t last_func;
    // Counters at the call, for the deltas.
    uint64_t static_at_call, blocks_at_call, exceptions_at_call;
};
constexpr uint32_t kCallretRingSize = 64;
extern uint32_t g_callret_lo, g_callret_hi;
extern uint64_t g_callret_seq;
extern CallretEntry g_callret_ring[kCallretRingSize];
int callret_armed();
// Outcome codes of an interpreted call (the overlay path adds 5 to 2..5;
// 0x100 marks a return the pump redirected).
enum : uint32_t {
    CALLRET_PRECISE = 1,
    CALLRET_BAIL = 2,
    CALLRET_LEFT_PC = 3,
    CALLRET_CONTRACT = 4,
    CALLRET_CONTINUED = 5,
    CALLRET_OVERLAY = 5,  // added to the four above
    CALLRET_NONLOCAL_BAIL = 11,
    CALLRET_NONLOCAL_LEFT_PC = 12,
    CALLRET_NONLOCAL_DONE = 13,
    CALLRET_RUN_LOOP = 14,
    CALLRET_REDIRECTED = 0x100,
};
// Opens an entry for a JALR at pc (call only while armed and pc in range) and
// returns its sequence; the end completes it unless nested calls reused its slot.
uint64_t callret_begin(CPUState *ctx, uint32_t pc, uint32_t target);
void callret_end(uint64_t seq, CPUState *ctx, uint32_t outcome);

// Instruction freeze: at the nth dirty-RAM dispatch of the physical address
// the instruction log and the armed function trace stop.
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen;
extern uint32_t g_insn_freeze_on_target;
struct RegSnapshot {
    uint32_t valid, pc, insn, aux;  // aux: the thread control block, or the source address
    uint32_t r[32];
};
extern RegSnapshot g_insn_freeze_snapshot;
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;
// Called by the dirty-RAM dispatch for every physical target while a freeze is set.
inline void dirty_ram_freeze_note(uint32_t physical) {
    if (g_insn_freeze_addr && physical == g_insn_freeze_addr && ++g_insn_freeze_count >= g_insn_freeze_nth)
        g_insn_log_frozen = 1;
}

// S3 watch window and RA-load watch value with what they caught.
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
struct S3SmearSnapshot {
    uint32_t valid, frame, call_target, s3_new, s3_old, insn, pc;
};
extern S3SmearSnapshot g_s3_smear_snapshot;
extern uint32_t g_ra_load_watch;
extern RegSnapshot g_ra_load_snapshot;  // aux: the source address; r[31]: ra before

// The interpreter's logs: one record each with a sequence counter.
struct DirtyBlockLogRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
struct DirtyFlowLogRecord {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct DirtyInsnLogRecord {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1,
        current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
};
extern DirtyBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
extern DirtyFlowLogRecord g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
extern DirtyInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
// Overwrites the instruction log's record with a marker (unless frozen).
void dirty_ram_log_marker(uint32_t marker, uint32_t value, char tag);

// Entry statistics per host frame: the interpreter entered at 0x8001A954 and
// dirty-RAM dispatches of 0x8001A954 and 0x80046264.
enum { RE954_REENTRY_INTERP = 0, RE954_DISPATCH_A954 = 1, RE954_DISPATCH_6264 = 2 };
void dirty_ram_re954_note(int site);
inline bool dirty_ram_re954_site(uint32_t physical) { return physical == 0x0001A954u || physical == 0x00046264u; }
inline void dirty_ram_re954_note_dispatch(uint32_t physical) {
    if (physical == 0x0001A954u)
        dirty_ram_re954_note(RE954_DISPATCH_A954);
    else if (physical == 0x00046264u)
        dirty_ram_re954_note(RE954_DISPATCH_6264);
}
// Three lines, one per site; returns the length written (cut at whole lines).
int dirty_ram_re954_json(char *buffer, std::size_t size);

// Forgets every watch, log and statistic (tests).
void dirty_ram_watch_reset();
