#pragma once
// Instruction cache model: 4 KiB direct-mapped, 16-byte lines; a miss charges
// its refill cycles through the cycle model. Emulation thread only.
#include <cstdint>

struct CPUState;

constexpr uint32_t PSX_ICACHE_WORDS = 1024;  // 256 lines x 4 words

// One tag per cached word: the full guest address of the word, or a value
// with bit 0 or 1 set (never equal to an aligned fetch address) when invalid.
// Saved with the machine state (4,096 bytes).
extern uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
extern int g_psx_icache_active;  // -1 until first read

int psx_icache_enabled();  // cached PSX_ICACHE switch
void psx_icache_reset();
void psx_icache_fetch(CPUState *ctx, uint32_t address);
void psx_icache_fetch_miss(CPUState *ctx, uint32_t address);
void psx_icache_fetch_fn(CPUState *ctx, uint32_t address);

// Shadow runs of overlay code leave no trace in the tags.
int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();
