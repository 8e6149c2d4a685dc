#pragma once
// R3000 interpreter: executes one guest instruction at a time on the one
// CPUState, for dirty-RAM runs and precise slices. Charges cycles and keeps the
// load-delay scoreboard the way generated code does; models the load delay
// slot for BIOS code. Emulation thread only; one interpreter at a time.
#include <cstdint>

struct CPUState;

// Unsupported-instruction latch: a word the interpreter does not implement
// changes no guest state; it is recorded here and the block ends.
extern int32_t g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char *g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;

// Executes the instruction `insn` at `pc` with the load-delay model. True when
// it ended a block (ctx->pc then holds where execution goes on); false when
// execution continues at *next_pc.
bool exec_one_fetched(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc);
// The same without the load-delay model.
bool exec_one_fetched_inner(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc);
// Straight-line run of interpreted code from *pc: executes instructions one
// after another, with the per-instruction checks of the dirty-RAM run loop,
// until one of them stops it. *pc is then the instruction that stopped it
// (block end, unsupported) or the next sequential PC; *count and
// g_dirty_ram_insns_run count the instructions executed (not an unsupported one).
enum InterpRunStop {
    INTERP_STOP_UNSUPPORTED,  // the latch is set; nothing was executed
    INTERP_STOP_BLOCK_END,    // ctx->pc holds where execution goes on
    INTERP_STOP_HANDOFF,      // game code became valid at *pc and ran compiled
    INTERP_STOP_EXPECTED,     // *pc reached limits.expected
    INTERP_STOP_CLEAN_PAGE,   // *pc entered another page that is not dirty
    INTERP_STOP_GUARD,        // *count reached limits.max_count
};
struct InterpRunLimits {
    bool watch_entries;  // hand over to validated game code met on the way
    uint32_t expected;   // the caller's return address, or 0
    uint64_t max_count;
};
InterpRunStop dirty_ram_interp_run(CPUState *ctx, uint32_t *pc, uint64_t *count, const InterpRunLimits &limits);
// Executes the word at pc as a branch delay slot.
void exec_delay_slot(CPUState *ctx, uint32_t pc);

// Commits a pending delayed load into regs (r0 stays 0); returns its register, 0 if none.
uint32_t dirty_ram_ld_delay_flush(uint32_t *regs);
// Drops a pending delayed load (after a state restore).
void dirty_ram_ld_delay_discard();

// The RAM word at a physical address.
uint32_t fetch_word(uint32_t phys);
// A word the interpreter recognises as an instruction it can run.
bool dirty_ram_word_looks_decodable(uint32_t word);

// Widescreen helpers that only the interpreter uses. The kind (0 none, 1 or 2)
// of the native-wide backdrop column site at pc, scanning `count` RAM words
// from the physical address window_start; *magnitude receives its offset.
uint32_t psx_ws_backdrop_kind_at(uint32_t count, uint32_t window_start, uint32_t pc, uint32_t *magnitude);
// The code around pc compares against the screen size (cached per PC).
bool ws_cull_site(uint32_t pc);
