#pragma once
// The loader's diagnostics: counters and status getters (the front end's
// performance snapshot and the debug server read them), the dispatch probe
// for one address, and the JSON dumps. Each getter writes only the
// out-pointers that are not null. Emulation thread only.
//
// A dump writes into the caller's buffer of `size` bytes and returns the
// length written (0 when `size` cannot hold the closing brackets). Records
// are added while the room left exceeds the dump's margin; the closing
// brackets are always written. Addresses and CRCs are "0x%08X" strings.
#include <cstddef>
#include <cstdint>

// The shadow comparison's switches and summary are in overlay/loader/overlay_shadow.h.

// DLL count, invalidations, no-manifest count, native dispatches, interpreted
// dispatches, stale blocks, last self-write PC, address and size, DLL count
// again, revalidations.
void overlay_loader_get_counters(uint64_t *dlls, uint64_t *invalidations, uint64_t *no_manifest, uint64_t *native,
                                 uint64_t *interpreted, uint64_t *stale_blocks, uint32_t *selfwrite_pc,
                                 uint32_t *selfwrite_addr, uint32_t *selfwrite_size, uint64_t *dlls_again,
                                 uint64_t *revalidations);
// Valid count, self-modification count, candidate count, DLL count, last CRC,
// rehashes, rehash misses, last CRC again.
void overlay_loader_get_reload_debug(uint64_t *valid, uint64_t *selfmod, uint64_t *candidates, uint64_t *dlls,
                                     uint32_t *last_crc, uint64_t *rehashes, uint64_t *rehash_misses,
                                     uint32_t *last_crc_again);
// Active flag, valid count, checked regions, the cache root and game id
// (copied into the caller's buffers with their sizes), the checked regions (up
// to `region_capacity`, with the number copied), last CRC, and whether an
// on-demand load ever found a file.
void overlay_loader_get_status(int *active, uint64_t *valid, int *checked_regions, char *root, size_t root_size,
                               char *game_id, size_t game_id_size, uint32_t *regions, int region_capacity,
                               int *regions_copied, uint32_t *last_crc, int *found_file);
// The hottest entry and its count (the first of equal counts), then every
// count cleared; zeros while the hot table is off.
void overlay_loader_take_hot_native(uint32_t *entry, uint64_t *count);
uint64_t overlay_loader_gen_fastpath();
uint32_t overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();
uint64_t overlay_loader_candidate_overflow();
uint64_t overlay_loader_pair_aliases();

// The dispatch probe: armed for one physical address, it notes each dispatch
// of that address in the continuation model.
enum OverlayProbeOutcome : int32_t {
    PROBE_NO_CANDIDATE = 0,
    PROBE_MISMATCH = 1,  // CRC or code shape
    PROBE_NATIVE = 2,
    PROBE_DEVICE_TOUCH = 3,
    PROBE_NATIVE_OFF = 4,     // native execution off, or blocklisted
    PROBE_DIFF_INTERIOR = 5,  // selected for comparison as an interior entry
};
struct OverlayProbe {
    uint32_t address;  // physical; 0 when not armed
    uint64_t hits;
    int32_t range_result;  // -2 before the first hit
    uint32_t found_entry;
    int32_t range_count;
    int32_t matched;
    int32_t outcome;
    int32_t in_range;  // non-blocked candidates whose ranges hold the address
};
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t *address, uint64_t *hits, uint32_t *found_entry, int32_t *range_result,
                                  int32_t *range_count, int32_t *matched, int32_t *outcome, int32_t *in_range);
// Dispatch's side: whether the probe is armed for this address, and its notes.
bool overlay_probe_armed(uint32_t phys);
void overlay_probe_lookup(uint32_t phys, int32_t range_result);
void overlay_probe_outcome(int32_t outcome);
void overlay_probe_reset();

// JSON dumps.
int overlay_loader_dump_shadow(char *buf, int size);
int overlay_loader_dump_shadow_detail(char *buf, int size);
int overlay_loader_dump_native_ring(char *buf, int size);
int overlay_loader_dump_candidates(char *buf, int size);
int overlay_loader_dump_candidates_at(uint32_t address, char *buf, int size);
int overlay_loader_dump_lazy_at(uint32_t address, char *buf, int size);
