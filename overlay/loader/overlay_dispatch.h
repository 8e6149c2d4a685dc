#pragma once
// Dispatch state shared by the loader's units: counters, the range-lookup
// cache, the stack of running native calls, the blocklist, the native ring
// and the hot table. Emulation thread only.
#include <cstdint>

#include "runtime/bus/relaxed_value.h"

struct CPUState;

constexpr int OVERLAY_ACTIVE_CAP = 64;  // native calls recorded on the active stack
constexpr int OVERLAY_BLOCK_CAP = 64;   // blocklist entries
constexpr uint32_t OVERLAY_RANGE_CACHE = 16384;
constexpr uint32_t OVERLAY_NATIVE_RING = 16384;
constexpr uint32_t OVERLAY_HOT_SLOTS = 256;

struct OverlayDispatchStats {
    uint64_t interpreted;
    uint64_t native;
    uint64_t native_calls;
    uint64_t gen_fastpath;
    uint64_t rehashes;
    uint64_t rehash_misses;
    uint64_t revalidations;
    uint64_t invalidations;
    uint64_t stale_blocks;
    uint64_t would_run_native;
    uint64_t diff_gated;
    uint64_t selfmod_blocks;
    uint64_t miss_cache_hits;  // dispatches answered by the miss cache alone
};

struct RangeLookup {
    uint32_t address;
    uint32_t gen;
    int32_t cand;  // -1 is cached too
};

struct ActiveCall {
    int32_t cand;
    uint64_t epoch;  // exception epoch when it started
    void (*flush)();
};

struct UnitFrame {
    uint64_t epoch;
    int saved_depth;
};

struct NativeCallRecord {
    uint32_t addr;
    uint32_t crc;
    uint32_t frame;
    uint64_t seq;
    int32_t returned;
};

struct HotSlot {
    uint32_t entry;
    uint64_t count;
};

struct SelfWrite {
    uint32_t pc;
    uint32_t address;
    uint32_t size;
};

struct OverlayDispatchState {
    OverlayDispatchStats stats{};
    RangeLookup range_cache[OVERLAY_RANGE_CACHE];
    ActiveCall active[OVERLAY_ACTIVE_CAP];
    int active_depth = 0;  // also counts calls beyond the recorded 64
    UnitFrame unit_frames[OVERLAY_ACTIVE_CAP];
    int unit_depth = 0;
    RelaxedValue<uint32_t> inprogress;  // read by the phase sampler
    int native_exec = 1;
    uint32_t block[OVERLAY_BLOCK_CAP];
    int block_count = 0;
    uint64_t block_hits = 0;
    NativeCallRecord ring[OVERLAY_NATIVE_RING];
    uint64_t ring_pos = 0;
    uint64_t ring_seq = 0;
    HotSlot hot[OVERLAY_HOT_SLOTS];
    SelfWrite last_selfwrite{};
};

extern OverlayDispatchState g_ovd;

// Validates a candidate against RAM: the page-generation fast path, else the
// CRC and code shape (a stale one that matches again becomes valid).
bool overlay_validate_candidate(int32_t index, bool count_revalidation);
// The preferred valid candidate whose ranges hold the physical address, or -1.
int32_t overlay_find_by_range(uint32_t phys);
// After a long jump out of native code: runs the pending flush hook, drops the
// native calls (and interpreter call units) started at or after `epoch` (all
// of them for the scheduler's unwinding) and reinstates the hook of the
// innermost call still running.
void overlay_dispatch_unwind(bool all, uint64_t epoch);
// Counters, caches, stack, blocklist, ring and hot table back to start-up.
void overlay_dispatch_reset();
void overlay_hot_count(uint32_t entry);
// Reads PSX_NATIVE_BLOCK and PSX_OVERLAY_NATIVE_OFF (loader start-up).
void overlay_dispatch_read_env();

// Switches and lists (debug server, overlay worker).
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
// The new count, the old count when present, -1 when 64 are held.
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear();
// Copies up to `capacity` entries; returns the full count.
int overlay_loader_native_block_list(uint32_t *out, int capacity);
uint64_t overlay_loader_native_block_hits();
uint32_t overlay_loader_native_inprogress();
uint32_t overlay_loader_get_inprogress();
int overlay_loader_call_unit_depth();
