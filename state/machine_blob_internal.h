#pragma once
// Shared between the blob's writer and loader.
#include <cstdint>

constexpr uint32_t kBlobVramBytes = 1024 * 512 * 2;

// After a load: with dirty tracking on the VRAM mirror becomes the loaded
// VRAM; with it off the mirror is invalid.
void blob_vram_mirror_after_load(const uint8_t *vram);
