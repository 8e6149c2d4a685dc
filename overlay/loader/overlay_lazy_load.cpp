/*
 * Picks a shard for a guest address that no loaded code serves, loads it, and remembers addresses
 * for which nothing was found. A request derives a region from the dirty pages, lets the indexed
 * manifest rows compete, and hands the winner to load_one_dll, trying the next best if that fails.
 * Remembered misses carry generation numbers, so a code write, a load or a rescan outdates them
 * all at once without touching the slots. The lists and cache rows come from g_ovl, while the miss
 * slots, the freeze and the checked regions are private to these functions.
 */
#include "overlay/loader/overlay_lazy_load.h"

#include <cstring>

#include "netplay/session/psx_netplay.h"
#include "overlay/loader/overlay_lazy_index.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_warmup.h"
#include "runtime/dirty_ram/dirty_ram.h"

namespace {

struct MissSlot {
    uint32_t address;
    uint32_t code_gen;
    uint32_t watch_gen;
    uint32_t lazy_gen;
};

constexpr uint32_t kMissSlots = 16384;
constexpr int kCheckedCap = 256;

MissSlot s_miss[kMissSlots];
// Starts at 1 and skips 0 on wrap, so a zeroed slot never passes for a remembered miss, not even
// for address 0.
uint32_t s_watch_gen = 1;
uint32_t s_checked[kCheckedCap];
int s_checked_count = 0;
int s_found_file = 0;
int s_frozen = 0;

// Direct mapped by word address, so addresses 64 KiB apart share a slot and the later one replaces
// the earlier: 0x10004 and 0x20004 both give slot 1.
MissSlot &miss_slot(uint32_t phys) { return s_miss[(phys >> 2) & (kMissSlots - 1)]; }

void clear_miss() { std::memset(s_miss, 0, sizeof s_miss); }

bool refused_now() { return s_frozen || psx_netplay_is_resimulating(); }

// One bit per page, 32 to a word: page 35 is bit 3 of word 1.
bool page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1; }

void note_checked(uint32_t region) {
    for (int i = 0; i < s_checked_count; ++i)
        if (s_checked[i] == region) return;
    if (s_checked_count < kCheckedCap) s_checked[s_checked_count++] = region;
}

bool row_contains(const ManifestEntry &e, uint32_t phys) {
    // The entry address counts even if none of the ranges covers it.
    if ((e.entry & 0x1FFFFFFFu) == phys) return true;
    for (int r = 0; r < e.range_count; ++r) {
        uint32_t s = e.starts[r] & 0x1FFFFFFFu;
        // Subtracting first avoids the overflow that s + length could have near the top of the
        // address space.
        if (phys >= s && phys - s < e.lengths[r]) return true;
    }
    return false;
}

// All of a shard's manifest entries indexed, and every one matching RAM.
bool complete(int cache_row) {
    const CacheIndexRow &row = g_ovl.rows[cache_row];
    return row.manifest_count > 0 && row.registered_count == row.manifest_count &&
           overlay_lazy_bundle_matches(cache_row);
}

// Higher flavour, then the newer file, then the path that compares greater.
bool preferred(int a, int b) {
    if (b < 0) return true;
    const CacheIndexRow &x = g_ovl.rows[g_ovl.lazy_rows[a].cache_row], &y = g_ovl.rows[g_ovl.lazy_rows[b].cache_row];
    if (x.flavour != y.flavour) return x.flavour > y.flavour;
    if (x.write_time != y.write_time) return x.write_time > y.write_time;
    return std::strcmp(x.path, y.path) > 0;
}

struct Choice {
    int exact = -1;
    int complete_row = -1;
};

// The first pass takes rows whose entry is exactly phys. The region is left out of the loadable
// test there because a complete shard may win from another region, while c.exact still demands the
// same one. Only without an exact hit does the second pass look at rows that merely cover the
// page, and then the region must match for both choices.
Choice compete(uint32_t phys, uint32_t region) {
    Choice c;
    for (int32_t i = g_ovl.lazy_chain_head[ovl_entry_hash(phys)]; i >= 0; i = g_ovl.lazy_rows[i].next_in_chain) {
        const LazyManifestRow &row = g_ovl.lazy_rows[i];
        if ((row.entry.entry & 0x1FFFFFFFu) != phys || !lazy_is_loadable(i, region, phys, false)) continue;
        if (g_ovl.rows[row.cache_row].region == region && preferred(i, c.exact)) c.exact = i;
        if (complete(row.cache_row) && preferred(i, c.complete_row)) c.complete_row = i;
    }
    // The page lists cover the first 2 MiB of RAM, so a higher address must not index them.
    if (c.exact >= 0 || phys >= 0x200000u) return c;
    int in_range = -1;
    for (int32_t l = g_ovl.lazy_page_head[phys >> 12]; l >= 0; l = g_ovl.lazy_links[l].next) {
        int32_t i = g_ovl.lazy_links[l].item;
        const LazyManifestRow &row = g_ovl.lazy_rows[i];
        if ((row.entry.entry & 0x1FFFFFFFu) == phys || !lazy_is_loadable(i, region, phys, true)) continue;
        if (preferred(i, in_range)) in_range = i;
        if (complete(row.cache_row) && preferred(i, c.complete_row)) c.complete_row = i;
    }
    c.exact = in_range;
    return c;
}

}  // namespace

uint32_t overlay_lazy_region_of(uint32_t phys) {
    uint32_t page = phys >> 12;
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    // For phys 0x23410 with the floor above it, low is page 16; if pages 0x22 and 0x21 are dirty
    // and 0x20 is clean, the walk stops at 0x21 and the region is 0x21000. The page of phys itself
    // is not tested.
    const uint32_t low = phys <= 0xFFFFu ? 0 : (page < floor_page ? 16 : floor_page);
    while (page > low && page_dirty(page - 1)) page--;
    return page << 12;
}

bool lazy_is_loadable(int index, uint32_t region, uint32_t phys, bool region_must_match) {
    if (index < 0 || index >= g_ovl.lazy_row_count) return false;
    const LazyManifestRow &row = g_ovl.lazy_rows[index];
    if (row.cache_row < 0 || row.cache_row >= g_ovl.row_count) return false;
    const CacheIndexRow &cache = g_ovl.rows[row.cache_row];
    if (region_must_match && cache.region != region) return false;
    if (cache.load_failed || cache.suppressed || ovl_path_loaded(cache.path)) return false;
    // The byte comparison comes last because it may have to hash RAM.
    return row_contains(row.entry, phys) && lazy_man_matches(index);
}

int overlay_try_load_region(uint32_t phys) {
    if (refused_now()) return 0;
    const uint32_t region = overlay_lazy_region_of(phys);
    note_checked(region);
    // A failed load marks its row, so the next compete() passes over it, and the number of cache
    // rows bounds the tries.
    for (int attempt = 0; attempt < g_ovl.row_count; ++attempt) {
        Choice c = compete(phys, region);
        int chosen = c.exact;
        // A complete shard wins at equal or higher flavour: complete gcc beats exact tcc, but
        // complete tcc does not displace exact gcc.
        if (c.complete_row >= 0 && (chosen < 0 || g_ovl.rows[g_ovl.lazy_rows[c.exact].cache_row].flavour <=
                                                      g_ovl.rows[g_ovl.lazy_rows[c.complete_row].cache_row].flavour))
            chosen = c.complete_row;
        if (chosen < 0) return 0;
        const int cache_row = g_ovl.lazy_rows[chosen].cache_row;
        CacheIndexRow &row = g_ovl.rows[cache_row];
        if (row.load_failed || row.suppressed || ovl_path_loaded(row.path) || row.manifest_count == 0) continue;
        overlay_warm_cancel_queued(cache_row);
        s_found_file = 1;
        const int result = load_one_dll(row.path, nullptr);
        overlay_warm_release(cache_row);
        if (result > 0) return 1;
        // This also covers -1, a duplicate of a loaded pair: nothing new was registered, so the
        // search goes on with other rows.
        row.load_failed = 1;
    }
    return 0;
}

// Looks at the addresses alone; whether the bytes match RAM or the shard can load is not asked.
bool overlay_lazy_has_entry(uint32_t phys) {
    for (int32_t i = g_ovl.lazy_chain_head[ovl_entry_hash(phys)]; i >= 0; i = g_ovl.lazy_rows[i].next_in_chain)
        if ((g_ovl.lazy_rows[i].entry.entry & 0x1FFFFFFFu) == phys) return true;
    return false;
}

bool overlay_miss_cached(uint32_t phys) {
    const MissSlot &s = miss_slot(phys);
    return s.address == phys && s.code_gen == g_dirty_ram_code_gen && s.watch_gen == s_watch_gen &&
           s.lazy_gen == g_ovl.lazy_gen;
}

void overlay_miss_remember(uint32_t phys) {
    miss_slot(phys) = {phys, g_dirty_ram_code_gen, s_watch_gen, g_ovl.lazy_gen};
}

void ovl_lazy_gen_step() {
    // After 0xFFFFFFFF steps the counter returns to 0, and old slots could match again, so they
    // are wiped and counting restarts at 1.
    if (++g_ovl.lazy_gen == 0) {
        clear_miss();
        g_ovl.lazy_gen = 1;
    }
}

int overlay_checked_region_count() { return s_checked_count; }
uint32_t overlay_checked_region(int index) { return index >= 0 && index < s_checked_count ? s_checked[index] : 0; }
int overlay_lazy_found_file() { return s_found_file; }

void overlay_loader_clear_lazy_miss() {
    ovl_lazy_gen_step();
    s_checked_count = 0;
}

void overlay_loader_note_code_write() {
    if (++s_watch_gen == 0) {
        clear_miss();
        s_watch_gen = 1;
    }
}

void overlay_loader_set_load_freeze(int on) { s_frozen = on != 0; }
int overlay_loader_load_frozen() { return s_frozen; }

void overlay_loader_rescan() {
    if (!overlay_loader_active() || refused_now()) return;
    scan_cache_dir();
    load_bios_resident_shards();
    // Misses from before the scan must be asked again, since a new shard may now serve them.
    ovl_lazy_gen_step();
    s_checked_count = 0;
}

void overlay_lazy_load_reset() {
    clear_miss();
    s_watch_gen = 1;
    s_checked_count = 0;
    s_found_file = 0;
}
