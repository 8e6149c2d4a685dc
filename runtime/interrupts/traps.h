#pragma once
// Exceptions, syscalls and traps that generated code, the interpreter and the
// dispatcher raise.
#include <cstdint>

struct CPUState;

// Exception-return sentinel: EPC when the interrupted pc cannot be resumed.
constexpr uint32_t PSX_EXC_RETURN_SENTINEL = 0x80000048;
// COP0 SR bit 22 (BEV): exceptions go to the ROM vector.
constexpr uint32_t PSX_SR_BEV = 1u << 22;

// SYSCALL (function number in a0): 0 continue inline, 1 leave with ctx->pc set.
int psx_syscall(CPUState *ctx, uint32_t code);
// BREAK, overflow and misaligned accesses report and end the program.
[[noreturn]] void psx_break(CPUState *ctx, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState *ctx);
[[noreturn]] void psx_unaligned_access(CPUState *ctx, uint32_t address, uint32_t pc);
// The dispatcher's last resort for an address no table or path can run.
void psx_unknown_dispatch(CPUState *ctx, uint32_t address, uint32_t key);
// 1 for every pc except 0 and the sentinel.
int psx_is_dispatchable(uint32_t pc);
// Bail ledger: where a nested guest call came back wrong.
void psx_bail_record(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra);
// The most frequent bail (each out-pointer may be null); returns its count.
uint64_t psx_bail_ledger_top(uint32_t *function, uint32_t *target, uint32_t *sp, uint32_t *ra, uint64_t *count,
                             uint32_t *distinct);
// The first bail ever recorded (the freeze heartbeat prints it).
extern uint32_t g_bail_first_function, g_bail_first_target, g_bail_first_sp, g_bail_first_ra, g_bail_first_frame;
extern uint32_t g_bail_first_in_exception;
// Latches the first time r31 is seen equal to 1.
int psx_ra_tripwire(CPUState *ctx, uint32_t pc, uint32_t previous_ra, uint32_t site);
// What the tripwire latched (for the freeze heartbeat).
extern int g_ra_tw_latched;
extern uint32_t g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_site, g_ra_tw_frame, g_ra_tw_in_exception, g_ra_tw_sp;
// Writes text and a newline to "psx_crash.txt", then stops through psx_fatal_halt.
[[noreturn]] void trap_crash(const char *text);
// trap_crash with printf formatting (at most 255 characters).
[[noreturn]] void trap_crashf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t traps_parity_rw(CPUState *ctx, uint32_t address);

// Why the last trap cleared pc: 1 ChangeThread to the running thread (fibers),
// 2 return from a fiber switch, 3 a critical-section syscall, 4 an unknown
// dispatch survived.
extern int g_pc0_reason;
extern uint64_t g_sentinel_reach_traps;
// PSX_FAIL_FAST_UNKNOWN_DISPATCH (-1 until read; on unless it begins with '0').
extern int g_psx_fail_fast_unknown;
