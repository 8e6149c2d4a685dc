#pragma once
// Exceptions, syscalls and traps that generated code and the interpreter raise.
#include <cstdint>

struct CPUState;

// SYSCALL (function number in a0): 0 continue inline, 1 leave with ctx->pc set.
int psx_syscall(CPUState *ctx, uint32_t code);
// BREAK: reports and ends the program.
[[noreturn]] void psx_break(CPUState *ctx, uint32_t code, uint32_t pc);
// Bail ledger: where a nested guest call came back wrong.
void psx_bail_record(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra);
