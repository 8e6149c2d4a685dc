#pragma once
// Shard manifests (".ranges"): which guest bytes each compiled function was
// compiled from, and the checks the loader applies to those bytes in RAM.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int OVERLAY_MAX_RANGES = 16;

// One F record with its R records.
struct ManifestEntry {
    uint32_t entry;                       // KSEG0 form: (address AND 0x1FFFFFFF) OR 0x80000000
    uint32_t crc;                         // CRC-32 of the ranges' bytes, fed in manifest order
    int32_t present;                      // 1 when parsed
    uint32_t starts[OVERLAY_MAX_RANGES];  // as written
    uint32_t lengths[OVERLAY_MAX_RANGES];
    int32_t range_count;
};

// Provenance kinds of the header line.
enum : int {
    MANIFEST_KIND_UNKNOWN = -1,  // a malformed or repeated header
    MANIFEST_KIND_NONE = 0,
    MANIFEST_KIND_HOSTED = 1,
    MANIFEST_KIND_ORPHAN = 2,
};

struct ParsedManifest {
    std::vector<ManifestEntry> entries;
    uint64_t pair_id = 0;
    int has_pair = 0;
    int kind = MANIFEST_KIND_NONE;
};

// Parses and checks a manifest file. 1 when accepted (at least one F, well
// formed, every F with ranges inside RAM that hold its entry, no two F for
// one physical entry, the last F structurally valid); 0 otherwise, with `out`
// emptied.
int parse_manifest(const char *path, ParsedManifest *out);
// The same on text already in memory.
int parse_manifest_text(const char *text, size_t size, ParsedManifest *out);

// The loader's structural check of one entry (KSEG0 entry and starts, word
// aligned, 1..16 ranges of at least 4 bytes inside RAM, no overlap, the entry
// at least one word before the end of a range).
bool man_structurally_valid(const ManifestEntry &e);

// The code-shape rule over ranges of guest RAM (physical or KSEG0 starts):
// every branch's delay slot lies inside the ranges and is no branch itself;
// REGIMM only with rt 0, 1, 16, 17; no coprocessor branch and no
// branch-likely anywhere. Ranges out of bounds are refused.
bool ranges_delay_slots_hashed(const uint8_t *ram, const uint32_t *starts, const uint32_t *lengths, int count);

// CRC-32 of the ranges' bytes in RAM, in order, at physical offsets. The
// ranges must lie inside RAM.
uint32_t overlay_ranges_crc(const uint8_t *ram, const uint32_t *starts, const uint32_t *lengths, int count);

// Whether the bytes an entry names match RAM now: CRC and code shape.
bool overlay_entry_matches_ram(const uint8_t *ram, const uint32_t *starts, const uint32_t *lengths, int count,
                               uint32_t crc, uint32_t *crc_out);
