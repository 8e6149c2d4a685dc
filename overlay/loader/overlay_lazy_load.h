#pragma once
// On-demand loading: which not-yet-loaded shard can serve a guest address,
// the miss cache that keeps dispatch from asking again too soon, the load
// freeze and the rescan. Emulation thread only.
#include <cstdint>

// Loads the best shard whose manifest can run the physical address now; 1 when
// one was loaded.
int overlay_try_load_region(uint32_t phys);
// Whether the lazy index holds an entry at this physical address.
bool overlay_lazy_has_entry(uint32_t phys);
// Whether the lazy row could serve the address (with the region test when
// region_must_match).
bool lazy_is_loadable(int row, uint32_t region, uint32_t phys, bool region_must_match);
// The region try_load_region starts from for an address: its page, stepped
// down over dirty pages (no lower than page 0 in the first 64 KiB, page 16
// below the floor, the floor page above it).
uint32_t overlay_lazy_region_of(uint32_t phys);

// The miss cache: 16,384 slots keyed by address and three generations.
bool overlay_miss_cached(uint32_t phys);
void overlay_miss_remember(uint32_t phys);

// Regions looked at since the last reset (up to 256), for status reports.
int overlay_checked_region_count();
uint32_t overlay_checked_region(int index);
// Whether an on-demand load ever found a file to load.
int overlay_lazy_found_file();

// overlay_loader_clear_lazy_miss, overlay_loader_note_code_write and the load
// freeze are declared in overlay/loader/overlay_loader.h.
// Rescans the cache (nothing while inactive, frozen or resimulating).
void overlay_loader_rescan();
// Miss cache, generations, checked regions and freeze back to start-up.
void overlay_lazy_load_reset();
