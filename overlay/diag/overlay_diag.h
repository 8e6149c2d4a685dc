#pragma once
// The loader's diagnostics: counters and status getters (the front end's
// performance snapshot and the debug server read them), the dispatch probe
// for one address (overlay/diag/overlay_probe.h), and the JSON dumps. Each
// getter writes only the out-pointers that are not null. Emulation thread only.
//
// A dump writes into the caller's buffer of `size` bytes and returns the
// length written (0 when `size` cannot hold the closing brackets). Records
// are added while the room left exceeds the dump's margin; the closing
// brackets are always written. Addresses and CRCs are "0x%08X" strings.
#include <cstddef>
#include <cstdint>

#include "overlay/diag/overlay_probe.h"

// The shadow comparison's switches and summary are in overlay/loader/overlay_shadow.h.

// DLL count, invalidations, no-manifest count, native dispatches, interpreted
// dispatches, stale blocks, last self-write PC, address and size, DLL count
// again, revalidations.
void overlay_loader_get_counters(uint64_t *dlls, uint64_t *invalidations, uint64_t *no_manifest, uint64_t *native,
                                 uint64_t *interpreted, uint64_t *stale_blocks, uint32_t *selfwrite_pc,
                                 uint32_t *selfwrite_addr, uint32_t *selfwrite_size, uint64_t *dlls_again,
                                 uint64_t *revalidations);
// "N shards loaded, N calls native, N interpreted" (the loaded DLLs and the
// dispatches into RAM code) into `out`; the length, as snprintf counts it.
int overlay_loader_dispatch_summary(char *out, size_t size);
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

// JSON dumps.
int overlay_loader_dump_shadow(char *buf, int size);
int overlay_loader_dump_shadow_detail(char *buf, int size);
int overlay_loader_dump_native_ring(char *buf, int size);
int overlay_loader_dump_candidates(char *buf, int size);
int overlay_loader_dump_candidates_at(uint32_t address, char *buf, int size);
int overlay_loader_dump_lazy_at(uint32_t address, char *buf, int size);
