#pragma once
// Dispatch state shared by the loader's units: counters, the range-lookup
// cache, the stack of running native calls, the blocklist, the native ring
// and the hot table. Defined in overlay_dispatch.cpp. Emulation thread only.
#include <cstdint>

#include "runtime/bus/relaxed_value.h"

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
