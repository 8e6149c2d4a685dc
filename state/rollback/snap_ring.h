#pragma once
// A fixed-capacity store of machine-state snapshots keyed by tick. The ring
// owns the buffers it is given (malloc'd) and never looks inside them; it lets
// go of them through snap_pool_release, which keeps its own for later saves
// and frees the rest. Rollback and rewind each keep one. Emulation thread only.
#include <cstddef>
#include <cstdint>

struct CPUState;

struct KytSnapEntry {
    uint32_t used;
    uint32_t tick;
    uint8_t *data;
    uint64_t size;
};

struct KytSnapRing {
    KytSnapEntry *entries;
    uint32_t capacity;  // 1..512
    uint32_t count;
    uint32_t next;  // where the search for a free entry starts
};

constexpr uint32_t kKytSnapRingDefault = 40;
constexpr uint32_t kKytSnapRingMax = 512;

// Capacity 0 becomes 40, above 512 becomes 512; null when allocation fails.
KytSnapRing *kyt_snap_ring_create(uint32_t capacity);
void kyt_snap_ring_destroy(KytSnapRing *ring);
uint32_t kyt_snap_ring_depth(const KytSnapRing *ring);
uint32_t kyt_snap_ring_count(const KytSnapRing *ring);
bool kyt_snap_ring_has(const KytSnapRing *ring, uint32_t tick);
// Takes the buffer: replaces the same tick, fills a free entry, or evicts the
// oldest tick. False (buffer not taken) for a null buffer, size 0 or null ring.
bool kyt_snap_ring_store(KytSnapRing *ring, uint32_t tick, uint8_t *buffer, uint64_t size);
// The stored buffer (still owned by the ring) or null; *size 0 when absent.
const uint8_t *kyt_snap_ring_peek(const KytSnapRing *ring, uint32_t tick, uint64_t *size);
bool kyt_snap_ring_drop_tick(KytSnapRing *ring, uint32_t tick);
// Drops every entry with a greater tick; returns how many.
uint32_t kyt_snap_ring_drop_after(KytSnapRing *ring, uint32_t tick);
// Smallest / largest used tick (unsigned); 0 for an empty or null ring.
uint32_t kyt_snap_ring_oldest_tick(const KytSnapRing *ring);
uint32_t kyt_snap_ring_newest_tick(const KytSnapRing *ring);

// The machine's state as an uncompressed blob stored under tick, with ctx's
// registers as the CPU's, and save telemetry (a line on standard error every
// 64th save). The tick's older snapshot is dropped first (so it is gone when
// the save fails).
bool netplay_snap_ring_save(KytSnapRing *ring, uint32_t tick, CPUState *ctx, uint32_t bios_id, uint32_t entry_pc);
// Restores the snapshot of tick (it stays in the ring) into the machine and
// ctx: the blob load's result, or 0 when the tick is absent, empty, or ctx is
// null. A refused blob leaves the machine as it was.
int netplay_snap_ring_load(KytSnapRing *ring, uint32_t tick, CPUState *ctx, uint32_t bios_id, uint32_t entry_pc);
// The machine's state as an uncompressed blob (malloc'd, the caller frees it)
// with ctx's registers as the CPU's; false when it cannot be written.
bool netplay_snap_blob_save(CPUState *ctx, uint32_t bios_id, uint32_t entry_pc, uint8_t **out, size_t *size);
// Restores a blob kept outside the ring (a pinned copy) the same way.
int netplay_snap_blob_load(const uint8_t *blob, uint64_t size, CPUState *ctx, uint32_t bios_id, uint32_t entry_pc);

struct SnapRingTelemetry {
    uint32_t saves;
    uint64_t total_bytes;
    double total_ms;
    uint64_t dirty_rows_sum;
    uint32_t incremental_saves;
};
const SnapRingTelemetry &netplay_snap_ring_telemetry();
