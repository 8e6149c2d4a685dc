// The loader's counters, status getters and dispatch probe.
#include "overlay/diag/overlay_diag.h"

#include <cstdio>
#include <cstring>

#include "overlay/loader/overlay_dispatch_state.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_manifest.h"
#include "runtime/bus/memory.h"

namespace {

// A zero address means the probe is disarmed. These starting values are repeated in
// overlay_loader_cps_probe_set and overlay_probe_reset, so a change to the struct's fields must be
// made in all three.
OverlayProbe s_probe{0, 0, -2, 0, -1, -1, -1, 0};

// A null output is skipped, which lets callers of the long getters ask for just the values they
// want. The value is converted to the output's own type.
template <class T, class V>
void put(T *out, V value) {
    if (out) *out = T(value);
}

void copy_text(char *out, size_t size, const std::string &text) {
    if (!out || size == 0) return;
    // Keeps one byte for the terminator: a 100-character text in a 64-byte buffer is cut to 63
    // characters and a zero.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

bool holds(const OverlayCandidate &c, uint32_t phys) {
    // The first test keeps the unsigned subtraction from wrapping, and subtracting avoids an
    // overflow of start plus length. With start 0x1000 and length 0x20, 0x101F is inside and
    // 0x1020 is not.
    for (int r = 0; r < c.range_count; ++r)
        if (phys >= c.starts[r] && phys - c.starts[r] < c.lengths[r]) return true;
    return false;
}

}  // namespace

// The counters come from two places, the loader state and the dispatch statistics. dlls and
// dlls_again receive the same number.
void overlay_loader_get_counters(uint64_t *dlls, uint64_t *invalidations, uint64_t *no_manifest, uint64_t *native,
                                 uint64_t *interpreted, uint64_t *stale_blocks, uint32_t *selfwrite_pc,
                                 uint32_t *selfwrite_addr, uint32_t *selfwrite_size, uint64_t *dlls_again,
                                 uint64_t *revalidations) {
    const OverlayDispatchStats &s = g_ovd.stats;
    put(dlls, g_ovl.loaded_dll_count);
    put(invalidations, s.invalidations);
    put(no_manifest, g_ovl.no_manifest_fns);
    put(native, s.native);
    put(interpreted, s.interpreted);
    put(stale_blocks, s.stale_blocks);
    put(selfwrite_pc, g_ovd.last_selfwrite.pc);
    put(selfwrite_addr, g_ovd.last_selfwrite.address);
    put(selfwrite_size, g_ovd.last_selfwrite.size);
    put(dlls_again, g_ovl.loaded_dll_count);
    put(revalidations, s.revalidations);
}

// Returns snprintf's result, the length of the full text even when it was cut to fit, so a value
// of size or more means truncation.
int overlay_loader_dispatch_summary(char *out, size_t size) {
    return std::snprintf(out, size, "%d shards loaded, %llu calls native, %llu interpreted", g_ovl.loaded_dll_count,
                         (unsigned long long)g_ovd.stats.native, (unsigned long long)g_ovd.stats.interpreted);
}

void overlay_loader_get_reload_debug(uint64_t *valid, uint64_t *selfmod, uint64_t *candidates, uint64_t *dlls,
                                     uint32_t *last_crc, uint64_t *rehashes, uint64_t *rehash_misses,
                                     uint32_t *last_crc_again) {
    put(valid, g_ovl.valid_count);
    put(selfmod, g_ovd.stats.selfmod_blocks);
    put(candidates, g_ovl.cand_count);
    put(dlls, g_ovl.loaded_dll_count);
    put(last_crc, g_ovl.last_crc);
    put(rehashes, g_ovd.stats.rehashes);
    put(rehash_misses, g_ovd.stats.rehash_misses);
    put(last_crc_again, g_ovl.last_crc);
}

void overlay_loader_get_status(int *active, uint64_t *valid, int *checked_regions, char *root, size_t root_size,
                               char *game_id, size_t game_id_size, uint32_t *regions, int region_capacity,
                               int *regions_copied, uint32_t *last_crc, int *found_file) {
    const int checked = overlay_checked_region_count();
    put(active, overlay_loader_active());
    put(valid, g_ovl.valid_count);
    put(checked_regions, checked);
    copy_text(root, root_size, g_ovl.root);
    copy_text(game_id, game_id_size, g_ovl.game_id);
    // Stays 0 when no region array is given; otherwise it ends at the smaller of the checked count
    // and the capacity, and tells the caller how many slots are filled.
    int copied = 0;
    if (regions)
        for (; copied < checked && copied < region_capacity; ++copied) regions[copied] = overlay_checked_region(copied);
    put(regions_copied, copied);
    put(last_crc, g_ovl.last_crc);
    put(found_file, overlay_lazy_found_file());
}

// Reports the busiest entry since the last call and then zeroes the counters, so each call covers
// a fresh interval. On a tie the earlier slot wins. With counting off or no hits both outputs are
// 0.
void overlay_loader_take_hot_native(uint32_t *entry, uint64_t *count) {
    const HotSlot *best = nullptr;
    if (g_ovl.hot_counters)
        for (const HotSlot &h : g_ovd.hot)
            if (h.count && (!best || h.count > best->count)) best = &h;
    // Setting the top bit turns the stored entry into the address form shown to users: 0x00012340
    // becomes 0x80012340.
    put(entry, best ? best->entry | 0x80000000u : 0);
    put(count, best ? best->count : 0);
    for (HotSlot &h : g_ovd.hot) h.count = 0;
}

uint64_t overlay_loader_gen_fastpath() { return g_ovd.stats.gen_fastpath; }
uint32_t overlay_loader_range_link_count() { return g_ovl.range_link_count; }
int overlay_loader_range_index_overflow() { return g_ovl.range_overflow; }
int overlay_loader_lazy_manifest_count() { return g_ovl.lazy_row_count; }
int overlay_loader_lazy_manifest_overflow() { return g_ovl.lazy_overflow; }
uint64_t overlay_loader_candidate_overflow() { return g_ovl.cand_overflow; }
uint64_t overlay_loader_pair_aliases() { return g_ovl.pair_aliases; }

// Masking makes mirrored addresses equal, so 0x80012340 and 0xA0012340 both watch 0x00012340.
// Earlier results are dropped, and an address that masks to 0 disarms the probe.
void overlay_loader_cps_probe_set(uint32_t address) { s_probe = {address & 0x1FFFFFFFu, 0, -2, 0, -1, -1, -1, 0}; }

void overlay_loader_cps_probe_get(uint32_t *address, uint64_t *hits, uint32_t *found_entry, int32_t *range_result,
                                  int32_t *range_count, int32_t *matched, int32_t *outcome, int32_t *in_range) {
    put(address, s_probe.address);
    put(hits, s_probe.hits);
    put(found_entry, s_probe.found_entry);
    put(range_result, s_probe.range_result);
    put(range_count, s_probe.range_count);
    put(matched, s_probe.matched);
    put(outcome, s_probe.outcome);
    put(in_range, s_probe.in_range);
}

// Compares without masking, so the caller must pass an address already reduced to its physical
// form.
bool overlay_probe_armed(uint32_t phys) { return s_probe.address && s_probe.address == phys; }

// Records why a lookup at the watched address went as it did. range_result is an index into the
// candidates, or negative when none was chosen. It does not test the address itself; that is
// overlay_probe_armed's job.
void overlay_probe_lookup(uint32_t phys, int32_t range_result) {
    s_probe.hits++;
    s_probe.range_result = range_result;
    int32_t in_range = 0;
    // Counts the unblocked candidates whose ranges cover the address, whichever one was chosen.
    // This walks the whole table on each call.
    for (int32_t i = 0; i < g_ovl.cand_count; ++i)
        in_range += g_ovl.cands[i].state != CAND_BLOCKED && holds(g_ovl.cands[i], phys);
    s_probe.in_range = in_range;
    if (range_result < 0) {
        s_probe.found_entry = 0;
        s_probe.range_count = -1;
        // With nothing chosen, 0 means candidates covered the address but none was picked, and -1
        // means there was none to compare.
        s_probe.matched = in_range ? 0 : -1;
        s_probe.outcome = in_range ? PROBE_MISMATCH : PROBE_NO_CANDIDATE;
        return;
    }
    const OverlayCandidate &c = g_ovl.cands[range_result];
    s_probe.found_entry = c.entry | 0x80000000u;
    s_probe.range_count = c.range_count;
    // An unchanged generation sum on a valid candidate counts as a match without hashing.
    // Otherwise the ranges are checked against RAM, and the computed CRC is discarded, leaving the
    // candidate as it was.
    if (ovl_ranges_gen_sum(c.starts, c.lengths, c.range_count) == c.validated_gen && c.state == CAND_VALID) {
        s_probe.matched = 1;
    } else {
        uint32_t crc = 0;
        s_probe.matched =
            overlay_entry_matches_ram(memory_get_ram_ptr(), c.starts, c.lengths, c.range_count, c.crc, &crc);
    }
    s_probe.outcome = s_probe.matched ? PROBE_NATIVE : PROBE_MISMATCH;
}

// Replaces the outcome set by overlay_probe_lookup, so it has to come after that call to last; the
// other results stay.
void overlay_probe_outcome(int32_t outcome) { s_probe.outcome = outcome; }
void overlay_probe_reset() { s_probe = {0, 0, -2, 0, -1, -1, -1, 0}; }
