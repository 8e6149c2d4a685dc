#pragma once
// ROM patches applied in memory: IPS ("PATCH", 3-byte offsets, "EOF"), IPS32
// ("IPS32", 4-byte offsets, "EEOF") and BPS ("BPS1", checked by its CRC-32
// footer). A result is a buffer from malloc that the caller frees with free;
// on failure nothing is handed out and the output arguments stay unwritten.
// Outputs are capped (1 GiB; an IPS output at most 16 times its source plus
// 16 MiB), so a crafted offset or target size cannot make the launcher
// allocate gigabytes.
#include <cstddef>
#include <cstdint>

enum RomPatchFormat { kPatchUnknown = 0, kPatchIps = 1, kPatchIps32 = 2, kPatchBps = 3 };

int ips_detect_format(const uint8_t *patch, size_t size);
// 1 applied, 0 failed; the format is taken from the patch's magic.
int rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
                    size_t *out_size);
int ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
              size_t *out_size);
int bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
              size_t *out_size);

// The largest output a patch may make from a source of this size.
size_t rom_patch_output_cap(RomPatchFormat format, size_t source_size);
