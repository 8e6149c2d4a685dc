#pragma once
// Pieces of the interpreter shared between its source files.
#include <cstdint>

struct CPUState;

// Widescreen hook sites: the result an instruction writes when the widescreen
// engine replaces it (only called while widescreen is on). `result` is the
// plain result; the operands are still unchanged in ctx.
uint32_t interp_ws_result(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t result);
// Native-wide backdrop columns at ADDU/OR/ADDI/ADDIU: true when the instruction
// was completed here.
bool interp_ws_backdrop(CPUState *ctx, uint32_t pc, uint32_t insn);
// The automatic cull test at a BLTZ: whether the branch is taken.
bool interp_ws_bltz_taken(uint32_t pc, uint32_t rs_value);

// Call protocol for JAL and JALR from interpreted code (the dirty-RAM path).
// `link` is the link register written, `sp_at_call` r29 when the call was made.
// True ends the block (ctx->pc set); false continues at *next_pc.
bool dirty_ram_interp_call(CPUState *ctx, uint32_t target, uint32_t return_address, bool is_jal, uint32_t link,
                           uint32_t sp_at_call, uint32_t *next_pc);
