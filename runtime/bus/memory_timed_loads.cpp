// Timed loads for generated code: region costs, the load-delay scoreboard and
// the device catch-up before every non-RAM access.
#include <cstdlib>
#include <cstring>

#include "diagnostics/debug_hooks.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/io_registers.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_decode.h"
#include "runtime/bus/memory_internal.h"
#include "runtime/dma/dma.h"
#include "runtime/psx_contract.h"

int g_psx_load_delay = -1;
int g_psx_mmio_wait = -1;
int g_psx_poll_proof = -1;

enum LoadKind { LOAD_WORD, LOAD_HALF, LOAD_BYTE, LOAD_LWC2 };

int psx_load_delay_enabled() {
    if (g_psx_load_delay < 0) g_psx_load_delay = psx_env_flag(PsxEnv::PSX_LOAD_DELAY);
    return g_psx_load_delay;
}

static int mmio_wait_enabled() {
    if (g_psx_mmio_wait < 0) g_psx_mmio_wait = psx_env_flag(PsxEnv::PSX_MMIO_WAIT);
    return g_psx_mmio_wait;
}

static uint32_t poll_proof_cycles() {
    if (g_psx_poll_proof < 0) g_psx_poll_proof = int(psx_env_int(PsxEnv::PSX_POLL_PROOF));
    return (uint32_t)g_psx_poll_proof;
}

struct RegionCost {
    uint32_t lo, hi;  // physical range, inclusive
    uint8_t cost[4];  // word, half, byte, LWC2
};

// Bus wait states of the console's I/O devices (the load's cost beyond its issue cycle).
static constexpr RegionCost IO_COSTS[] = {
    {0x1F801C00u, 0x1F801FFFu, {38, 18, 18, 37}},  // SPU
    {0x1F801800u, 0x1F80180Fu, {26, 14, 8, 25}},   // CD-ROM
    {0x1F801810u, 0x1F801817u, {3, 3, 3, 2}},      // GPU
    {0x1F801820u, 0x1F801827u, {3, 3, 3, 2}},      // MDEC
    {0x1F801000u, 0x1F801023u, {3, 3, 3, 2}},      // memory control
    {0x1F801040u, 0x1F80105Fu, {3, 3, 3, 2}},      // SIO
    {0x1F801070u, 0x1F801077u, {3, 3, 3, 2}},      // interrupt controller
    {0x1F801080u, 0x1F80113Fu, {3, 3, 3, 2}},      // DMA and root counters
};
static constexpr uint8_t RAM_COST[4] = {5, 5, 5, 4};
static constexpr uint8_t DEFAULT_COST[4] = {2, 2, 2, 1};  // ROM, expansion, other I/O

// Each word of 0x1F801000-0x1F801FFF: its row's cost for each load kind, or
// the default cost outside every row; every row starts and ends on a word
// boundary there.
constexpr uint32_t IO_COST_BASE = 0x1F801000u;
constexpr uint32_t IO_COST_WORDS = 0x400;
struct IoCostTable {
    uint8_t cost[IO_COST_WORDS][4];
};
constexpr IoCostTable make_io_costs() {
    IoCostTable t{};
    for (uint32_t i = 0; i < IO_COST_WORDS; i++) {
        const uint32_t p = IO_COST_BASE + 4 * i;
        const uint8_t *cost = DEFAULT_COST;
        for (const RegionCost &row : IO_COSTS) {
            if (p >= row.lo && p <= row.hi) {
                cost = row.cost;
                break;
            }
        }
        for (int k = 0; k < 4; k++) t.cost[i][k] = cost[k];
    }
    return t;
}
constexpr IoCostTable kIoCosts = make_io_costs();

[[gnu::always_inline]] static inline uint32_t region_cost(uint32_t address, LoadKind kind) {
    if (psx_is_ram_address(address)) return RAM_COST[kind];
    const uint32_t word = ((address & 0x1FFFFFFFu) - IO_COST_BASE) >> 2;
    const int wait = g_psx_mmio_wait;
    if (word < IO_COST_WORDS && (wait > 0 || (wait < 0 && mmio_wait_enabled()))) return kIoCosts.cost[word][kind];
    return DEFAULT_COST[kind];
}

// Charge of a non-scratchpad load: c, plus 2 when no load was pending.
[[gnu::always_inline]] static inline void charge_load(CPUState *ctx, uint32_t address, uint32_t c) {
    psx_advance_cycles(ctx->ld_previous == PSX_LD_NONE ? c + 2 : c);
    if (psx_is_ram_address(address) && !g_ls_replay_active) {
        if (uint32_t extra = poll_proof_cycles()) psx_advance_cycles(extra);
    }
}

// Steps 2-8 of a timed load: issue cycle, scoreboard, region cost.
[[gnu::always_inline]] static inline void load_timing(CPUState *ctx, uint32_t address, int dest, uint32_t mask,
                                                      LoadKind kind) {
    psx_cyc_issue(ctx);
    psx_cyc_clear_named(ctx, mask & ~1u);
    uint8_t q = ctx->ld_pending;
    if (q == (uint8_t)dest) {
        ctx->ld_count[0] = (uint8_t)ctx->ld_latency;
        ctx->ld_previous = 0;
        ctx->ld_count[ctx->ld_current] = 0;
    } else {
        ctx->ld_count[q] = (uint8_t)ctx->ld_latency;
        ctx->ld_previous = q;
        ctx->ld_count[ctx->ld_current | (q & 31)] = 0;
    }
    ctx->ld_pending = PSX_LD_NONE;
    ctx->ld_current = 0;
    if (psx_is_scratchpad_physical(address)) {
        ctx->ld_latency = 0;
        ctx->ld_pending = (uint8_t)dest;
        return;
    }
    uint32_t c = region_cost(address, kind);
    ctx->ld_latency = c;
    charge_load(ctx, address, c);
    ctx->ld_pending = (uint8_t)dest;
}

static bool ram_read_diverted() {
    return g_ls_mode || g_ls_replay_active || g_ds_recording || g_ram_read_watch_active || g_dma_exec_depth > 0;
}

// A register read that nothing records or replays: the hooked read would do
// no more than pass it to the registers.
[[gnu::always_inline]] static inline bool io_read_plain(uint32_t address) {
    return psx_is_io_address(address) && (g_ls_mode | g_ds_recording) == 0;
}

uint32_t psx_cyc_load_word_slow(CPUState *ctx, uint32_t address, int dest, uint32_t mask) {
    if (psx_cyc_load_delay_on()) load_timing(ctx, address, dest, mask, LOAD_WORD);
    if (io_read_plain(address)) return psx_io_read(address, 4);
    return psx_read_word(address);
}

uint32_t psx_cyc_load_half_slow(CPUState *ctx, uint32_t address, int dest, uint32_t mask) {
    if (psx_cyc_load_delay_on()) load_timing(ctx, address, dest, mask, LOAD_HALF);
    if (io_read_plain(address)) return psx_io_read(address, 2) & 0xFFFFu;
    return psx_read_half(address) & 0xFFFFu;
}

uint32_t psx_cyc_load_byte(CPUState *ctx, uint32_t address, int dest, uint32_t mask) {
    if (psx_cyc_load_delay_on()) load_timing(ctx, address, dest, mask, LOAD_BYTE);
    if (io_read_plain(address)) return psx_io_read(address, 1) & 0xFFu;  // the polled status bytes
    if (psx_is_ram_address(address) && !ram_read_diverted()) return ram[address & 0x1FFFFFu];
    return psx_read_byte(address) & 0xFFu;
}

uint32_t psx_cyc_load_word_timing_only(CPUState *ctx, uint32_t address, int dest, uint32_t mask) {
    if (psx_cyc_load_delay_on()) load_timing(ctx, address, dest, mask, LOAD_WORD);
    return 0;
}

uint32_t psx_cyc_lwc2_read(CPUState *ctx, uint32_t address) {
    ctx->ld_count[ctx->ld_current] = 0;
    ctx->ld_current = 0;
    ctx->ld_pending = PSX_LD_NONE;
    if (psx_is_scratchpad_physical(address)) {
        ctx->ld_latency = 0;
    } else {
        uint32_t c = region_cost(address, LOAD_LWC2);
        ctx->ld_latency = c;
        charge_load(ctx, address, c);
    }
    uint32_t o = address & 0x1FFFFFu;
    if (psx_is_ram_address(address) && o <= 0x1FFFFCu && !ram_read_diverted()) {
        uint32_t v;
        std::memcpy(&v, ram + o, 4);
        return v;
    }
    if (io_read_plain(address)) return psx_io_read(address, 4);
    return psx_read_word(address);
}
