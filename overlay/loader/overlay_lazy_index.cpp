/*
 * Files the manifest entries of the cache rows in linked lists over one row table, so a guest
 * address leads to shards that could serve it without opening them. The build wipes the lists,
 * parses the manifests in row order and threads usable entries by entry-address hash, by cache row
 * and by RAM page until a table is full. The match functions later compare bytes with RAM on
 * demand and keep the answer until the page generations move. Everything lives in g_ovl, and
 * entries name cache rows by number, so the index must be rebuilt once those numbers shift.
 */
#include "overlay/loader/overlay_lazy_index.h"

#include <bitset>
#include <cstring>

#include "overlay/loader/overlay_cache_paths.h"
#include "overlay/loader/overlay_loader_state.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"

namespace {

// Neither 0 (matches) nor 1 (differs), so a fresh row gets compared even if its generation sum
// equals the initial checked_gen of 0.
constexpr uint8_t kUnchecked = 255;

void link_page(int32_t row, uint32_t page) {
    if (!ovl_page_list_append(g_ovl.lazy_links, g_ovl.lazy_link_count, LAZY_LINK_CAP, g_ovl.lazy_page_head,
                              g_ovl.lazy_page_tail, page, row))
        g_ovl.lazy_overflow = 1;
}

// Appends one lazy row; false once the index is full.
bool add_row(int cache_row, const ManifestEntry &e) {
    if (g_ovl.lazy_row_count >= LAZY_ROW_CAP) {
        g_ovl.lazy_overflow = 1;
        return false;
    }
    int32_t index = g_ovl.lazy_row_count++;
    LazyManifestRow &row = g_ovl.lazy_rows[index];
    row.cache_row = cache_row;
    row.entry = e;
    row.checked_gen = 0;
    row.check_state = kUnchecked;
    row.next_in_bundle = g_ovl.lazy_bundle_head[cache_row];
    g_ovl.lazy_bundle_head[cache_row] = index;
    g_ovl.rows[cache_row].registered_count++;
    uint32_t bucket = ovl_entry_hash(e.entry & 0x1FFFFFFFu);
    row.next_in_chain = g_ovl.lazy_chain_head[bucket];
    g_ovl.lazy_chain_head[bucket] = index;
    if (g_ovl.lazy_chain_tail[bucket] < 0) g_ovl.lazy_chain_tail[bucket] = index;
    // Two ranges can share a 4 KiB page: 0x10F00 and 0x10F80 both lie on page 0x10, which must
    // list the row only once.
    std::bitset<OVERLAY_RAM_PAGES> linked;
    for (int r = 0; r < e.range_count; ++r) {
        uint32_t start = e.starts[r] & 0x1FFFFFFFu;
        overlay_watch_set_range(start, e.lengths[r]);
        ovl_for_pages(start, e.lengths[r], [&](uint32_t page) {
            if (!linked.test(page)) link_page(index, page);
            linked.set(page);
        });
    }
    return !g_ovl.lazy_overflow;
}

}  // namespace

// The sum may wrap modulo 2^32; lazy_man_matches tests it only for equality.
uint32_t ovl_ranges_gen_sum(const uint32_t *starts, const uint32_t *lengths, int count) {
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += overlay_watch_pagegen_sum(starts[i] & 0x1FFFFFFFu, lengths[i]);
    return sum;
}

void overlay_lazy_index_clear() {
    // This also drops the bits of loaded candidates; scan_cache_dir sets those again after the
    // build.
    std::memset(g_ovl.exact_bits, 0, sizeof g_ovl.exact_bits);
    // Bytes of 0xFF read as -1 in the signed links, the end mark that the list walks test for.
    std::memset(g_ovl.lazy_chain_head, 0xFF, sizeof g_ovl.lazy_chain_head);
    std::memset(g_ovl.lazy_chain_tail, 0xFF, sizeof g_ovl.lazy_chain_tail);
    std::memset(g_ovl.lazy_bundle_head, 0xFF, sizeof g_ovl.lazy_bundle_head);
    std::memset(g_ovl.lazy_page_head, 0xFF, sizeof g_ovl.lazy_page_head);
    std::memset(g_ovl.lazy_page_tail, 0xFF, sizeof g_ovl.lazy_page_tail);
    g_ovl.lazy_row_count = 0;
    g_ovl.lazy_link_count = 0;
    g_ovl.lazy_overflow = 0;
}

void overlay_lazy_index_build() {
    overlay_lazy_index_clear();
    for (int i = 0; i < g_ovl.row_count; ++i) {
        CacheIndexRow &row = g_ovl.rows[i];
        row.manifest_ok = 0;
        row.manifest_count = 0;
        row.registered_count = 0;
        ParsedManifest m;
        if (!parse_manifest(overlay_manifest_path(row.path).c_str(), &m)) continue;
        row.manifest_ok = 1;
        // Entries without ranges count here but are skipped below, so registered_count stays lower
        // and complete() refuses the shard.
        row.manifest_count = int32_t(m.entries.size());
        for (const ManifestEntry &e : m.entries) {
            if (e.range_count < 1) continue;
            ovl_exact_set(e.entry);
            if (!add_row(i, e)) return;  // full: later rows stay unindexed
        }
    }
}

bool lazy_man_matches(int index) {
    LazyManifestRow &row = g_ovl.lazy_rows[index];
    const ManifestEntry &e = row.entry;
    if (!man_structurally_valid(e)) {
        row.check_state = 1;
        return false;
    }
    uint32_t sum = ovl_ranges_gen_sum(e.starts, e.lengths, e.range_count);
    // A mismatch is remembered as well, so a row that differs is not hashed again until one of its
    // pages changes.
    if (row.check_state != kUnchecked && sum == row.checked_gen) return row.check_state == 0;
    uint32_t crc = 0;
    bool match = overlay_entry_matches_ram(memory_get_ram_ptr(), e.starts, e.lengths, e.range_count, e.crc, &crc);
    row.checked_gen = sum;
    g_ovl.last_crc = crc;
    row.check_state = match ? 0 : 1;
    return match;
}

// An empty bundle yields true, so a caller that needs entries must test the count itself, as
// complete() does.
bool overlay_lazy_bundle_matches(int cache_row) {
    for (int32_t r = g_ovl.lazy_bundle_head[cache_row]; r >= 0; r = g_ovl.lazy_rows[r].next_in_bundle)
        if (!lazy_man_matches(r)) return false;
    return true;
}
