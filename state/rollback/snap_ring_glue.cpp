// Between the snapshot ring and the machine-state blob: uncompressed saves
// with their timing telemetry, and loads that leave the snapshot in place.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "state/blob/machine_blob.h"
#include "state/rollback/snap_pool.h"
#include "state/rollback/snap_ring.h"

namespace {
SnapRingTelemetry s_tele;  // for the process; never reset
}

const SnapRingTelemetry &netplay_snap_ring_telemetry() { return s_tele; }

namespace {

// Builds a blob with `build` (out, size), the caller's CPU record standing in
// for the machine's (its pc set to the resume PC) while the blob is written.
template <class Build>
bool save_as(CPUState *ctx, uint8_t **out, size_t *size, Build build) {
    CPUState *bound = psx_machine_cpu();
    const bool stand_in = bound && ctx && bound != ctx;
    uint8_t kept[PSX_CPU_SAVED_BYTES];
    if (stand_in) {
        std::memcpy(kept, bound, PSX_CPU_SAVED_BYTES);
        std::memcpy(bound, ctx, PSX_CPU_SAVED_BYTES);
    }
    *out = nullptr;
    *size = 0;
    const bool built = build(out, size);
    if (stand_in) std::memcpy(bound, kept, PSX_CPU_SAVED_BYTES);
    if (built && *out && *size) return true;
    std::free(*out);
    *out = nullptr;
    return false;
}

}  // namespace

bool netplay_snap_ring_save(KytSnapRing *ring, uint32_t tick, CPUState *ctx, uint32_t bios_id, uint32_t entry_pc) {
    if (!ring || !ctx) return false;
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t *blob = nullptr;
    size_t size = 0;
    // Written over a snapshot the ring let go of: only what changed is copied.
    // A tick saved again (a replay) goes over its own older snapshot, the
    // closest there is; that one is gone even if the save fails.
    kyt_snap_ring_drop_tick(ring, tick);
    const auto pooled = [&](uint8_t **out, size_t *length) {
        return snap_pool_save(bios_id, entry_pc, tick, out, length);
    };
    if (!save_as(ctx, &blob, &size, pooled)) return false;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const uint32_t dirty = boot_state_last_vram_dirty_rows();
    const int incremental = boot_state_last_vram_incremental();
    SnapRingTelemetry &t = s_tele;
    t.saves++;
    t.total_bytes += size;
    t.total_ms += ms;
    t.dirty_rows_sum += dirty;
    t.incremental_saves += incremental ? 1 : 0;
    if (t.saves % 64 == 0) {
        const double n = t.saves;
        std::fprintf(stderr,
                     "psxtovrel: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u "
                     "incr=%d (avg_dirty=%.1f incr%%=%.0f)\n",
                     t.saves, ms, t.total_ms / n, size, double(t.total_bytes) / n, dirty, incremental,
                     double(t.dirty_rows_sum) / n, t.incremental_saves * 100.0 / n);
        std::fflush(stderr);
    }
    return kyt_snap_ring_store(ring, tick, blob, size);
}

bool netplay_snap_blob_save(CPUState *ctx, uint32_t bios_id, uint32_t entry_pc, uint8_t **out, size_t *size) {
    const auto fresh = [&](uint8_t **blob, size_t *length) {
        return boot_state_save_buffer_raw(bios_id, entry_pc, blob, length) != 0;
    };
    return save_as(ctx, out, size, fresh);
}

int netplay_snap_ring_load(KytSnapRing *ring, uint32_t tick, CPUState *ctx, uint32_t bios_id, uint32_t entry_pc) {
    uint64_t size = 0;
    const uint8_t *blob = kyt_snap_ring_peek(ring, tick, &size);
    return netplay_snap_blob_load(blob, size, ctx, bios_id, entry_pc);
}

int netplay_snap_blob_load(const uint8_t *blob, uint64_t size, CPUState *ctx, uint32_t bios_id, uint32_t entry_pc) {
    if (!blob || size == 0 || !ctx) return 0;
    char why[256];
    // A blob of the pool's: only what differs from the machine is copied in.
    if (!boot_state_load_buffer(blob, size_t(size), bios_id, entry_pc, why, sizeof why, snap_pool_contents(blob)))
        return 0;
    // The machine's CPU was restored; a caller holding another record gets its words.
    CPUState *bound = psx_machine_cpu();
    if (bound && bound != ctx) std::memcpy(ctx, bound, PSX_CPU_SAVED_BYTES);
    return 1;
}
