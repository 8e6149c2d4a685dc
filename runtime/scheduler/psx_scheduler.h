#pragma once
// Guest threads and the scheduler loop.
//
// The console's kernel keeps threads as TCBs in guest RAM; ChangeThread
// switches them. Two interchangeable schedulers carry the switch over to host
// execution:
//  - deterministic (default): the running thread is saved into its TCB and the
//    host stack unwinds to the scheduler loop by a long jump; the loop resumes
//    the new thread from its TCB. All guest threads share one host stack.
//  - fibers: every guest thread runs on a host fiber of its own.
//
// Kernel cells (read and written through the bus): the word at 0x108 points to
// a record whose first word is the current TCB; 0x110 holds the TCB array's
// address and 0x114 its size in bytes (192 bytes per TCB). Note that the loop
// starts the current TCB's thread from its saved resume PC when the kernel
// tables name one; otherwise it starts at ctx->pc.
//
// Emulation thread only. Frames a long jump to the loop abandons (dispatcher,
// interpreter, device service, generated code) hold plain data only.
#include <cstdint>

struct CPUState;

// --- guest TCB layout ---
constexpr uint32_t PSX_TCB_BYTES = 192;
constexpr uint32_t PSX_TCB_FIELD_STATUS = 0;  // 0x4000 in use, 0x1000 free
constexpr uint32_t PSX_TCB_FIELD_REGS = 8;    // r1..r31 at 8 + 4i (r0 never written)
constexpr uint32_t PSX_TCB_FIELD_RESUME_PC = 136;
constexpr uint32_t PSX_TCB_FIELD_HI = 140;
constexpr uint32_t PSX_TCB_FIELD_LO = 144;
constexpr uint32_t PSX_TCB_FIELD_SR = 148;
constexpr uint32_t PSX_TCB_FIELD_CAUSE = 152;
constexpr uint32_t PSX_TCB_IN_USE = 0x4000;
constexpr uint32_t PSX_TCB_FREE = 0x1000;

// --- scheduler state ---
enum PsxSchedKind : uint32_t {
    PSX_SCHED_RESUME = 0,     // resume the current TCB (or ctx->pc)
    PSX_SCHED_SWITCH = 1,     // thread switch: resume the current TCB, which is the new one
    PSX_SCHED_RESUME_AT = 2,  // resume at the given pc
    PSX_SCHED_END = 3,
    PSX_SCHED_LOBBY = 4,  // return to the lobby
    PSX_SCHED_FATAL = 5,  // structured fatal
    // Resume at a loaded state's pc: the interrupts it holds pending are
    // weighed there first, as at the check the state was saved at.
    PSX_SCHED_RESTORE_AT = 6,
};
struct PsxSchedEscape {
    uint32_t kind, tcb, pc;
};
extern int g_in_scheduler_run;
extern PsxSchedEscape g_sched_escape;
extern uint32_t g_sched_return_tcb;  // the TCB that switched to the running thread
extern int g_sched_top_level_resume;
extern int g_return_to_lobby_req;

// Diagnostic rings (256 entries each, index = sequence mod 256).
constexpr uint32_t PSX_SCHED_RING = 256;
struct PsxSchedEscapeEntry {
    uint32_t seq, frame, kind, from_tcb, to_tcb, zero, pc, ra, sp;
};
struct PsxThreadCtxEntry {
    uint32_t seq, frame;
    uint8_t kind;  // 0 save, 1 restore
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
extern PsxSchedEscapeEntry g_sched_escape_ring[PSX_SCHED_RING];
extern uint64_t g_sched_escape_seq;
extern PsxThreadCtxEntry g_thread_ctx_ring[PSX_SCHED_RING];
extern uint64_t g_thread_ctx_ring_seq;

// --- the loop (front end) ---
// Runs the guest until its code ends with nothing to return to, or a lobby
// return is requested.
void psx_scheduler_run(CPUState *ctx);
// After a state load: unwinds to the loop and resumes at pc (top-level resume).
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();
// Sets the request; inside the loop also unwinds to it, so psx_scheduler_run returns.
void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();
// Sets g_sched_escape to {kind, tcb, pc} and long-jumps to the scheduler loop.
[[noreturn]] void psx_scheduler_escape(uint32_t kind, uint32_t tcb, uint32_t pc);

// --- mode ---
// 1 deterministic, 0 fibers: PSX_HLE_SCHEDULER when set and non-empty (off when
// it begins with '0', read once), else the default.
int psx_hle_scheduler_enabled();
void psx_hle_scheduler_set_default(int enabled);
// Fiber stack size from PSX_FIBER_STACK_KB (read once): 1 MiB unset, at least 256 KiB.
uint64_t psx_fiber_stack_bytes();

// --- TCBs ---
int psx_sched_tcb_valid(uint32_t tcb);
void psx_save_context_to_tcb(CPUState *ctx, uint32_t tcb, uint32_t resume_pc);
// Returns the saved resume PC (also left in r26).
uint32_t psx_restore_context_from_tcb(CPUState *ctx, uint32_t tcb);
void psx_sched_save_context(CPUState *ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_sched_current_tcb();
void psx_sched_set_current_tcb(uint32_t tcb);

// --- ChangeThread ---
// SYSCALL a0 = 3 with the target TCB in a1; the syscall's result convention
// (0 continue inline, 1 leave with ctx->pc set). A switch in deterministic mode
// does not return.
int psx_change_thread(CPUState *ctx, uint32_t target_tcb);
// Start routine of every guest-thread fiber (param: its host-thread entry).
void psx_thread_fiber_entry(void *entry);

// Power-on: no thread to return to, no pending escape, no fibers; the
// switches read once stay as read.
void psx_scheduler_reset_for_boot();
// Tests: also forget the switches read once.
void psx_scheduler_reset_for_test();
