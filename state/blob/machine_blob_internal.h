#pragma once
// Shared between the blob's writer and loader.
#include <cstdint>

#include "state/blob/machine_blob.h"

constexpr uint32_t kBlobVramRows = 512, kBlobVramRowBytes = 2048;  // 1024 pixels of 16 bits
constexpr uint32_t kBlobVramBytes = kBlobVramRows * kBlobVramRowBytes;
constexpr uint32_t kBlobVramRowBlocks = kBootStateVramBlocks / kBlobVramRows;
constexpr uint32_t kBlobVramBlockBytes = kBlobVramRowBytes / kBlobVramRowBlocks;

// After a load: with dirty tracking on the VRAM mirror becomes the loaded
// VRAM (its blocks taking the blob's `versions` when known); with it off the
// mirror is invalid.
void blob_vram_mirror_after_load(const uint8_t *vram, const BootStateContents *versions);
// Which VRAM blocks already hold what a blob with these block versions holds
// (the mirror's block has that version and nothing drew on it since), a row's
// 16 in one word; false when that cannot be told (no tracking, no mirror,
// VRAM not in host memory).
bool blob_vram_blocks_held(const BootStateContents &versions, uint16_t held[kBlobVramRows]);

// Whether N versions are equal, one by one (compared all at once).
template <uint32_t N>
inline bool blob_versions_equal(const uint64_t *a, const uint64_t *b) {
    uint64_t differ = 0;
    for (uint32_t k = 0; k < N; k++) differ |= a[k] ^ b[k];
    return differ == 0;
}

// Calls run(first, count) for each run of set bits in mask, lowest first.
template <class Run>
inline void blob_for_each_run(uint32_t mask, Run run) {
    while (mask) {
        const uint32_t first = uint32_t(__builtin_ctz(mask));
        const uint32_t count = uint32_t(__builtin_ctz(~(mask >> first)));
        run(first, count);
        mask &= count < 32 ? ~(((1u << count) - 1) << first) : 0u;
    }
}

// Copies the units (pages or blocks) of `count` whose versions differ from
// `held` (all of them when `held` is null); runs of them go in one copy.
// With `record`, the versions of the units copied are written there too.
void blob_copy_changed(uint8_t *to, const uint8_t *from, uint32_t unit, uint32_t count, const uint64_t *now,
                       const uint64_t *held, uint64_t *record = nullptr);
// PSX_SNAP_DELTA_VERIFY: bulk payloads written or restored over older ones
// are compared with their source; a difference is reported (false).
bool blob_delta_verify();
bool blob_check_over(const char *what, const uint8_t *at, const uint8_t *from, size_t length);
