#pragma once
// The loader's tables, shared by its units (scan, load, lazy index, dispatch,
// diagnostics). Emulation thread only, except where a field says otherwise.
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "overlay/loader/overlay_manifest.h"

struct CPUState;
struct OverlayLibrary;

// Capacities; a full table logs a loud line naming its constant.
constexpr int CACHE_IDX_CAP = 4096;
constexpr int CAND_CAP = 32768;
constexpr int MAX_LOADED_DLLS = 4096;
constexpr int LOADED_PAIRS_CAP = 4096;
constexpr uint32_t ENTRY_INDEX_SLOTS = 65536;
constexpr uint32_t RANGE_LINK_CAP = 262144;
constexpr int LAZY_ROW_CAP = 65536;
constexpr uint32_t LAZY_LINK_CAP = 524288;
constexpr int OVERLAY_PATH_CAP = 768;  // paths of this length or longer are refused
constexpr int OVERLAY_RAM_PAGES = 512;

// One shard file of the cache.
struct CacheIndexRow {
    uint32_t region;
    uint32_t checksum;
    uint64_t write_time;
    int32_t manifest_count;    // F records of its accepted manifest
    int32_t registered_count;  // of those, entered into the lazy index
    uint8_t flavour;
    uint8_t manifest_ok;
    uint8_t load_failed;  // a lazy load failed: never tried again
    int32_t bios_resident;
    int32_t suppressed;  // refused for lack of candidate slots
    char path[OVERLAY_PATH_CAP];
};

// Candidate states.
enum : int32_t { CAND_VALID = 0, CAND_STALE = 1, CAND_BLOCKED = 2 };

// One compiled function, registered for good.
struct OverlayCandidate {
    uint32_t entry;  // physical
    void (*fn)(CPUState *ctx);
    uint32_t starts[OVERLAY_MAX_RANGES];  // physical
    uint32_t lengths[OVERLAY_MAX_RANGES];
    int32_t range_count;
    uint32_t crc;
    uint32_t validated_gen;  // page-generation sum at the last validation
    int32_t state;
    int32_t owner;  // index of the owning shard
    uint8_t flavour;
    int32_t next_same_entry;
    uint32_t diff_passes;  // shadow comparisons passed, saturating at 32
    int32_t device_touch;  // nonzero: always interpret
};

struct EntrySlot {
    uint32_t entry;  // 0 = empty
    int32_t first;
};

struct PageLink {
    int32_t item;
    int32_t next;
};

// A shard whose manifest named a pair id and whose entries all registered.
struct LoadedPair {
    uint64_t id;
    std::vector<ManifestEntry> entries;
    uint8_t flavour;
    int kind;
};

// Lazy manifest index row: an entry of a shard that is not loaded yet.
struct LazyManifestRow {
    int32_t cache_row;
    ManifestEntry entry;
    uint32_t checked_gen;
    uint8_t check_state;  // 255 unchecked, 0 matches, 1 does not
    int32_t next_in_chain;
    int32_t next_in_bundle;
};

struct OverlayLoaderState {
    std::atomic<int> active{0};
    std::string root;
    std::string game_id;
    uint32_t config_hash = 0;
    int hot_counters = 0;

    CacheIndexRow rows[CACHE_IDX_CAP];
    int row_count = 0;

    OverlayCandidate cands[CAND_CAP];
    int cand_count = 0;
    int valid_count = 0;
    EntrySlot entry_index[ENTRY_INDEX_SLOTS];
    uint64_t exact_bits[0x200000 / 4 / 64];  // one bit per RAM word

    PageLink range_links[RANGE_LINK_CAP];
    uint32_t range_link_count = 0;
    int32_t range_head[OVERLAY_RAM_PAGES];
    int32_t range_tail[OVERLAY_RAM_PAGES];
    int range_overflow = 0;
    uint32_t range_gen = 1;  // bumped (never to 0) after every registration

    std::vector<std::string> loaded_paths;  // in load order
    std::unordered_set<std::string> loaded_set;
    int loaded_dll_count = 0;  // owner index of the next shard
    void (*flush[MAX_LOADED_DLLS])();
    std::vector<OverlayLibrary *> modules;  // kept until reset
    std::vector<LoadedPair> pairs;

    // Lazy manifest index.
    LazyManifestRow lazy_rows[LAZY_ROW_CAP];
    int lazy_row_count = 0;
    int32_t lazy_chain_head[ENTRY_INDEX_SLOTS];
    int32_t lazy_chain_tail[ENTRY_INDEX_SLOTS];
    int32_t lazy_bundle_head[CACHE_IDX_CAP];
    PageLink lazy_links[LAZY_LINK_CAP];
    uint32_t lazy_link_count = 0;
    int32_t lazy_page_head[OVERLAY_RAM_PAGES];
    int32_t lazy_page_tail[OVERLAY_RAM_PAGES];
    int lazy_overflow = 0;
    uint32_t lazy_gen = 1;  // lazy-loader generation, never 0

    // Counters.
    uint64_t cand_overflow = 0;
    uint32_t no_manifest_fns = 0;
    uint64_t pair_aliases = 0;
    uint64_t load_us_total = 0;
    uint64_t load_us_max = 0;
    uint64_t load_us_last = 0;
    uint32_t last_crc = 0;
    int warm_dropped_for_capacity = 0;

    char last_msg[256] = {};
};

extern OverlayLoaderState g_ovl;

// Formats a loader message into the last-message buffer; `loud` ones (refusals,
// full tables) also go to stderr.
void ovl_msg(bool loud, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Home slot of an entry in the 65,536-slot hashes.
inline uint32_t ovl_entry_hash(uint32_t entry) { return (entry * 0x9E3779B1u) & (ENTRY_INDEX_SLOTS - 1); }

// Bits of the exact-entry bitmap: every candidate entry and lazy entry in RAM.
inline void ovl_exact_set(uint32_t address) {
    if (address & 0x1FE00003u) return;
    uint32_t word = (address & 0x1FFFFFu) >> 2;
    g_ovl.exact_bits[word >> 6] |= 1ull << (word & 63);
}
inline bool ovl_exact_test(uint32_t address) {
    if (address & 0x1FE00003u) return false;
    uint32_t word = (address & 0x1FFFFFu) >> 2;
    return (g_ovl.exact_bits[word >> 6] >> (word & 63)) & 1;
}

// First candidate of an entry's chain, or -1.
int32_t ovl_entry_first(uint32_t phys);
// Whether a path (canonical form) is among the loaded shards.
bool ovl_path_loaded(const std::string &path);
// The lazy-loader generation step (a wrap clears the miss cache and restarts at 1).
void ovl_lazy_gen_step();
// Appends `item` to a page's FIFO list; false (nothing appended) when the
// `cap` links are used up.
inline bool ovl_page_list_append(PageLink *links, uint32_t &count, uint32_t cap, int32_t *head, int32_t *tail,
                                 uint32_t page, int32_t item) {
    if (count >= cap) return false;
    int32_t link = int32_t(count++);
    links[link] = {item, -1};
    if (tail[page] >= 0) {
        links[tail[page]].next = link;
    } else {
        head[page] = link;
    }
    tail[page] = link;
    return true;
}
// Sum of the page write generations of the ranges (physical or KSEG0 starts).
uint32_t ovl_ranges_gen_sum(const uint32_t *starts, const uint32_t *lengths, int count);
// Calls `fn` for every page of RAM a range touches (ranges starting below
// 0x200000; the last page is clamped to 511).
template <class Fn>
void ovl_for_pages(uint32_t phys_start, uint32_t length, Fn fn) {
    if (phys_start >= 0x200000u || length == 0) return;
    uint64_t last = (uint64_t(phys_start) + length - 1) >> 12;
    if (last > OVERLAY_RAM_PAGES - 1) last = OVERLAY_RAM_PAGES - 1;
    for (uint32_t page = phys_start >> 12; page <= last; ++page) fn(page);
}
