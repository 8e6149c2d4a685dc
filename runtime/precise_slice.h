#pragma once
// Precise block slicing and the load/store lockstep shadow.
#include <cstdint>

struct CPUState;

extern int g_ls_mode;             // 0 off, 1 record, 2 replay
extern int g_ls_replay_active;    // a lockstep replay runs
extern int g_ls_suppress_record;

// Record/replay hooks of the hooked bus accesses.
uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t size, uint32_t value);

// Per-function lockstep hooks around a compiled call from the dirty-RAM path.
void ls_func_enter(CPUState *ctx, uint32_t address);
void ls_func_exit(CPUState *ctx, uint32_t address);

// Non-zero: the block ran elsewhere and ctx->pc is set.
int psx_slice_block_impl(CPUState *ctx, uint32_t block_address, uint32_t insn_count, uint32_t flags);

// Interrupt delivery tells the lockstep that an exception starts.
void ls_note_exception_entry();

// Reads PSX_PRECISE_SLICE once: precise slicing is on only when its first
// character is "1".
void psx_precise_slice_init_from_env();
