/*
 * Logs syscalls, bails and unknown dispatch targets, and turns breaks, overflows and unaligned
 * accesses into a fatal halt with a formatted message. Where a trap lets the guest go on without a
 * test handler, it sets pc to 0.
 */
#include "doubles/runtime/traps_double.h"

#include <cstdio>

#include "diagnostics/psx_fatal.h"
#include "runtime/cpu_state.h"
#include "runtime/traps.h"

TrapsDouble g_traps_double;

void traps_double_reset() { g_traps_double = TrapsDouble{}; }

int psx_syscall(CPUState *ctx, uint32_t) {
    // The argument register is logged before the handler runs, because the handler gets the same
    // context and may change it.
    g_traps_double.syscalls.push_back(ctx->r[4]);
    // A handler's result is passed straight back, and pc is then left as the handler set it.
    if (g_traps_double.syscall_function) return g_traps_double.syscall_function(ctx);
    ctx->pc = 0;
    return 0;
}

void psx_break(CPUState *, uint32_t code, uint32_t pc) {
    char text[64];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    psx_fatal_halt(text);
}

void psx_arith_overflow(CPUState *ctx) {
    char text[64];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", ctx->pc);
    psx_fatal_halt(text);
}

void psx_unaligned_access(CPUState *, uint32_t address, uint32_t pc) {
    char text[64];
    std::snprintf(text, sizeof text, "ADEL: addr=0x%08X PC=0x%08X", address, pc);
    psx_fatal_halt(text);
}

void psx_unknown_dispatch(CPUState *ctx, uint32_t address, uint32_t key) {
    g_traps_double.unknown.push_back({address, key});
    ctx->pc = 0;
}

// Only 0 and 0x80000048 are refused; any other value counts as dispatchable, aligned or not.
int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != 0x80000048u; }

void psx_bail_record(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra) {
    g_traps_double.bails.push_back({function, sp, target, ra});
}
