#pragma once
// Precise-vertex tracking: beside each word that may carry a packed screen
// vertex, a shadow with the vertex's full-precision position (16.16) and
// depth, moved along with the word through GTE registers, CPU registers,
// scratchpad and RAM. A shadow counts only while its generation is current
// and its raw word still equals the word found, so a shadow can go missing
// but is never wrong. Emulation thread only.
#include <cstdint>

struct PGXPValue {
    int32_t x;  // 16.16
    int32_t y;  // 16.16
    uint16_t z;
    uint16_t flags;  // bit 0 X valid, bit 1 Y valid, bit 2 Z valid
    uint32_t value;
    uint32_t generation;
};

struct PGXPStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, w_valid,
        produced, swc2_stores;
};

// Control.
void pgxp_set_enabled(int on);
int pgxp_enabled();
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance();
void pgxp_get_stats(PGXPStats *out);
void pgxp_suppress_begin();
void pgxp_suppress_end();
void pgxp_invalidate_all();
// Bytes of RAM shadow committed so far: pages are taken only when a shadow
// is written into them.
uint64_t pgxp_shadow_committed_bytes();

// From the GTE. A projection produced screen word `word` with the full
// precision position (x, y in 16.16) and depth z; the shadow FIFO of SXY0-SXY2
// moves like the GTE's.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word);
// GTE data register n was written by the CPU with `value`; its shadow is reset.
void pgxp_gte_reg_written(uint32_t n, uint32_t value);
// After SWC2 of GTE register n to `address` (generated code's path).
void pgxp_store_gte_reg(uint32_t address, uint32_t n);
// 1 with the precise position of a current memory shadow of `word` whose Z is known.
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z);
int pgxp_get_gte_sxy_checked(int i, uint32_t word, int check, int32_t *x, int32_t *y);

struct CPUState;

// Interpreter hooks, each run after the instruction; they do nothing unless
// g_pgxp_active is set (the interpreter tests it first). Generated code never
// calls them: it reaches tracking through the GTE only.
extern int g_pgxp_active;
void psx_pgxp_load(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t address);

// Query helpers for tests and the debug server.
int pgxp_get_gte_sxy(int i, int32_t *x, int32_t *y);
void pgxp_test_seed_gte_sxy(int i, uint32_t word, int32_t x, int32_t y, uint16_t z, int current);
void pgxp_test_get_gte_sxy(int i, uint32_t *word, int32_t *x, int32_t *y, uint16_t *z, int *valid);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t generation);
uint32_t pgxp_test_suppress_depth();
int pgxp_test_active();
