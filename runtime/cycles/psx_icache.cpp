// Instruction cache: tags per word, refill costs on a miss.
#include "runtime/cycles/psx_icache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/env/psx_env.h"
#include "runtime/psx_contract.h"

// Each fetch address is compared with the tag of its word slot; a miss drops the pending load
// delay, then charges either an uncached read or a line refill, and only the refill rewrites tags.
// Shadow runs go record, replay begin, replay end: the replay starts from the tags the recording
// started with, and the live tags come back afterwards. Abort leaves that sequence from any state.
uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
int g_psx_icache_active = -1;

static int s_icache_switch = -1;
static uint32_t s_icache_shadow_entry[PSX_ICACHE_WORDS];
static uint32_t s_icache_shadow_live[PSX_ICACHE_WORDS];
static int s_icache_shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying

// Uncached fetch (KSEG1 and above): one bus read of 4 cycles. A refill from
// word w reads the rest of the line: 7 - w cycles.
constexpr uint32_t UNCACHED_FETCH_CYCLES = 4;
constexpr uint32_t LINE_REFILL_CYCLES = 7;

int psx_icache_enabled() {
    if (s_icache_switch < 0) s_icache_switch = psx_env_flag(PsxEnv::PSX_ICACHE);
    return s_icache_switch;
}

void psx_icache_reset() {
    g_psx_icache_active = psx_icache_enabled();
    // The value 1 has bit 0 set, so no aligned address matches it; zero would count as a hit for
    // address 0.
    std::fill(std::begin(g_psx_icache_tv), std::end(g_psx_icache_tv), 1u);
}

void psx_icache_fetch(CPUState *ctx, uint32_t address) {
    if (g_ls_replay_active && s_icache_shadow_state != 2) return;  // replay was charged already
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
    if (!g_psx_icache_active) return;
    uint32_t index = (address >> 2) & 0x3FF;
    // Uncached addresses are never written to the tags, so they miss here and pay on each fetch.
    if (g_psx_icache_tv[index] == address) return;
    // A refill ends any load latency the following instructions could hide.
    ctx->ld_count[ctx->ld_current] = 0;
    ctx->ld_current = 0;
    if (address > 0x9FFFFFFFu) {
        psx_advance_cycles(UNCACHED_FETCH_CYCLES);
        return;
    }
    uint32_t base = address & ~0xFu;
    uint32_t word = (address >> 2) & 3;
    uint32_t *line = &g_psx_icache_tv[index & ~3u];
    // Words before the requested one are not loaded, and the added 2 keeps their tags invalid. A
    // miss at 0x80010008 has word = 2: slots 0 and 1 become invalid, 2 and 3 valid, and 7 - 2 = 5
    // cycles are charged.
    for (uint32_t i = 0; i < 4; i++) line[i] = i < word ? base + 4 * i + 2 : base + 4 * i;
    psx_advance_cycles(LINE_REFILL_CYCLES - word);
}

void psx_icache_fetch_miss(CPUState *ctx, uint32_t address) { psx_icache_fetch(ctx, address); }
void psx_icache_fetch_fn(CPUState *ctx, uint32_t address) { psx_icache_fetch(ctx, address); }

int psx_icache_shadow_record_begin() {
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin() {
    if (s_icache_shadow_state != 1) return 0;
    // The live tags must be saved before the entry tags overwrite them.
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end() {
    if (s_icache_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

void psx_icache_shadow_abort() {
    // Only a replay has replaced the live tags; after a mere recording they are still in place.
    if (s_icache_shadow_state == 2) std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}
