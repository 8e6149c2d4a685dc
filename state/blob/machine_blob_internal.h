#pragma once
// Shared between the blob's writer and loader.
#include <cstdint>

constexpr uint32_t kBlobVramRows = 512, kBlobVramRowBytes = 2048;  // 1024 pixels of 16 bits
constexpr uint32_t kBlobVramBytes = kBlobVramRows * kBlobVramRowBytes;

// After a load: with dirty tracking on the VRAM mirror becomes the loaded
// VRAM (its rows taking the blob's `versions` when known); with it off the
// mirror is invalid.
void blob_vram_mirror_after_load(const uint8_t *vram, const uint64_t *versions);
// Which VRAM rows already hold what a blob with these row versions holds
// (the mirror's row has that version and nothing drew on it since); false
// when that cannot be told (no tracking, no mirror, VRAM not in host memory).
bool blob_vram_rows_held(const uint64_t *versions, uint64_t held[8]);

// Copies the units (pages or rows) of `count` whose versions differ from
// `held` (all of them when `held` is null); runs of them go in one copy.
void blob_copy_changed(uint8_t *to, const uint8_t *from, uint32_t unit, uint32_t count, const uint64_t *now,
                       const uint64_t *held);
// PSX_SNAP_DELTA_VERIFY: bulk payloads written or restored over older ones
// are compared with their source; a difference is reported (false).
bool blob_delta_verify();
bool blob_check_over(const char *what, const uint8_t *at, const uint8_t *from, size_t length);
