/* The contract between the runtime and compiled overlay shards: the guest CPU
 * record as shards see it, the callback table every shard receives in its
 * overlay_init, and the ABI number that names both. Shards are C (the tcc
 * tier compiles C) and link nothing of the runtime: everything they need
 * reaches them through this table. The runtime includes this header too, so
 * both sides are pinned to the same offsets by the asserts below.
 *
 * A change of slot order, slot meaning or CPUState layout needs a new
 * PSX_OVERLAY_ABI. */
#ifndef PSX_OVERLAY_ABI_H
#define PSX_OVERLAY_ABI_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>

#include "runtime/cpu_state.h"
#define PSX_OVERLAY_STATIC_ASSERT static_assert
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Shards' view of the runtime's CPUState (runtime/cpu_state.h). */
typedef struct CPUState {
    uint32_t r[32];
    uint32_t pc; /* on entry: the resume label (0 = none); on return: the next target */
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t (*read_word)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);
    uint32_t (*read_half)(uint32_t address);
    void (*write_half)(uint32_t address, uint32_t value);
    uint32_t (*read_byte)(uint32_t address);
    void (*write_byte)(uint32_t address, uint32_t value);
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t ld_count[33];
    uint8_t ld_current;
    uint8_t ld_previous;
    uint8_t ld_pending;
    uint32_t ld_latency;
} CPUState;
#define PSX_OVERLAY_STATIC_ASSERT _Static_assert
#endif

#define PSX_OVERLAY_ABI 0x16
#define PSX_OVERLAY_CALLBACK_SLOTS 44

PSX_OVERLAY_STATIC_ASSERT(sizeof(CPUState) == 632, "CPUState is 632 bytes");
PSX_OVERLAY_STATIC_ASSERT(offsetof(CPUState, pc) == 128, "the resume PC sits at byte 128");
PSX_OVERLAY_STATIC_ASSERT(offsetof(CPUState, hi) == 132 && offsetof(CPUState, lo) == 136, "HI and LO");
PSX_OVERLAY_STATIC_ASSERT(offsetof(CPUState, cop0) == 140, "COP0 registers");
PSX_OVERLAY_STATIC_ASSERT(offsetof(CPUState, gte_data) == 268 && offsetof(CPUState, gte_ctrl) == 396, "GTE registers");
PSX_OVERLAY_STATIC_ASSERT(offsetof(CPUState, read_word) == 528, "bus callbacks");
PSX_OVERLAY_STATIC_ASSERT(offsetof(CPUState, muldiv_busy_until) == 576 && offsetof(CPUState, gte_busy_until) == 584,
                          "busy-until stamps");
PSX_OVERLAY_STATIC_ASSERT(offsetof(CPUState, ld_count) == 592 && offsetof(CPUState, ld_current) == 625 &&
                              offsetof(CPUState, ld_pending) == 627 && offsetof(CPUState, ld_latency) == 628,
                          "load-delay scoreboard");

/* Precise-geometry hooks (slot 43 points at one of these). */
typedef struct PsxPgxpHooks {
    void (*load)(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*store)(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*alu)(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
    void (*muldiv)(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo);
    void (*cop2)(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t address);
} PsxPgxpHooks;

/* The 44 slots, in order. Filled once by the loader, never written again; every
 * shard gets the same address. */
typedef struct OverlayCallbackTable {
    /* 0: a guest call the shard cannot resolve itself */
    void (*dispatch_call)(CPUState *ctx, uint32_t target, uint32_t expected_return);
    /* 1, 2: interrupt check points, without and with the continuation address */
    void (*check_interrupts)(CPUState *ctx);
    void (*check_interrupts_at)(CPUState *ctx, uint32_t continuation);
    /* 3: charges n guest cycles exactly as the generated code's psx_advance_cycles */
    void (*advance_cycles)(uint32_t n);
    /* 4: one COP2 command word on the GTE registers of ctx */
    void (*gte_execute)(CPUState *ctx, uint32_t command);
    /* 5: SYSCALL; nonzero means the compiled function must return at once */
    int (*syscall)(CPUState *ctx, uint32_t code);
    /* 6: a target nothing can run */
    void (*unknown_dispatch)(CPUState *ctx, uint32_t address, uint32_t key);
    /* 7: always null */
    void *reserved7;
    /* 8: leaves a handler when a savestate restore happened inside it */
    int (*restore_state_escape)(void);
    /* 9-11: call-bail flag and its counters */
    int *call_bail;
    uint64_t *bail_first;
    uint64_t *bail_resolved;
    /* 12-15: widescreen hooks */
    uint16_t (*ws_backdrop_x)(uint16_t value);
    int32_t (*ws_x_margin)(void);
    void (*ws_sprite_tag)(CPUState *ctx);
    uint32_t (*ws_backdrop_value)(uint32_t value, bool right_side, uint32_t column);
    /* 16: the shard was entered at an address it has no label for; it must then
     * return without running anything */
    void (*native_bad_entry)(void *ignored, uint32_t owner, uint32_t pc);
    /* 17-20: timed loads off the RAM fast path */
    uint32_t (*load_word_slow)(CPUState *ctx, uint32_t address, int dest, uint32_t mask);
    uint32_t (*load_half_slow)(CPUState *ctx, uint32_t address, int dest, uint32_t mask);
    uint32_t (*load_byte)(CPUState *ctx, uint32_t address, int dest, uint32_t mask);
    uint32_t (*lwc2_read)(CPUState *ctx, uint32_t address);
    /* 21: instruction-cache fetch of a 16-byte line */
    void (*icache_fetch)(CPUState *ctx, uint32_t address);
    /* 22-27: multiply/divide and GTE timing */
    void (*muldiv_set)(CPUState *ctx, uint32_t latency);
    void (*muldiv_stall)(CPUState *ctx);
    uint32_t (*mult_latency_s)(int32_t operand);
    uint32_t (*mult_latency_u)(uint32_t operand);
    void (*gte_stall)(CPUState *ctx);
    void (*gte_read)(CPUState *ctx, int dest_reg);
    /* 28: precise slicing; nonzero means the block returns at once */
    int (*slice_block)(CPUState *ctx, uint32_t block_address, uint32_t insn_count, uint32_t force);
    /* 29-32: GTE register moves */
    uint32_t (*gte_read_data)(CPUState *ctx, uint32_t n);
    uint32_t (*gte_read_ctrl)(CPUState *ctx, uint32_t n);
    void (*gte_write_data)(CPUState *ctx, uint32_t n, uint32_t value);
    void (*gte_write_ctrl)(CPUState *ctx, uint32_t n, uint32_t value);
    /* 33: RFE inside a handler */
    uint32_t (*rfe_mark_escape)(void);
    /* 34-41: widescreen and precise-geometry store hooks */
    uint32_t (*ws_player_x_bound)(uint32_t value);
    void (*gte_precision_store_word)(uint32_t address, uint32_t n);
    int32_t (*ws_depth_bound)(int32_t bound);
    uint32_t (*ws_plane_nx)(uint32_t value);
    uint32_t (*ws_xclip_bound)(uint32_t value);
    uint32_t (*ws_cull_keep_result)(uint32_t result, uint32_t forced);
    uint32_t (*ws_aspect_cone_result)(uint32_t pc, uint32_t result, uint32_t object, int32_t x, int32_t z, int32_t y);
    uint32_t (*ws_angle_widen)(uint32_t angle);
    /* 42: a game-text address may run its generated function directly */
    int (*game_text_native_ok)(uint32_t address);
    /* 43: the precise-geometry hooks */
    const PsxPgxpHooks *pgxp;
} OverlayCallbackTable;

PSX_OVERLAY_STATIC_ASSERT(sizeof(OverlayCallbackTable) == PSX_OVERLAY_CALLBACK_SLOTS * sizeof(void *),
                          "44 pointer-sized slots");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayCallbackTable, reserved7) == 7 * sizeof(void *), "slot 7");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayCallbackTable, native_bad_entry) == 16 * sizeof(void *), "slot 16");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayCallbackTable, slice_block) == 28 * sizeof(void *), "slot 28");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayCallbackTable, ws_player_x_bound) == 34 * sizeof(void *), "slot 34");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayCallbackTable, pgxp) == 43 * sizeof(void *), "slot 43");

#endif
