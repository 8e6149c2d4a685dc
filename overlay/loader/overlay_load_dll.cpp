// load_one_dll: checks one shard against its manifest and registers its
// functions as native candidates, wholly or not at all. Emulation thread only.
#include <strings.h>
#include <time.h>

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "overlay/loader/overlay_cache_paths.h"
#include "overlay/loader/overlay_callbacks.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_path_canon.h"
#include "overlay/loader/overlay_posix.h"
#include "overlay/loader/overlay_warmup.h"
#include "overlay/overlay_abi.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"

namespace {

// The monotonic clock is unaffected by changes to the system time, so differences are true
// durations.
uint64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// 2 when a path component is "gcc", else 1 when one is "tcc", else 0.
int flavour_of_path(const std::string &path) {
    // A gcc component ends the search at once, while tcc is only noted, so a path holding both
    // counts as gcc. Whole components are compared without regard to case: "GCC" counts, "gcc-old"
    // does not.
    int flavour = OVERLAY_FLAVOUR_NONE;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(begin, end - begin);
        if (strcasecmp(part.c_str(), "gcc") == 0) return OVERLAY_FLAVOUR_GCC;
        if (strcasecmp(part.c_str(), "tcc") == 0) flavour = OVERLAY_FLAVOUR_TCC;
        begin = end + 1;
    }
    return flavour;
}

bool entries_equal(const ManifestEntry &a, const ManifestEntry &b) {
    if (a.entry != b.entry || a.crc != b.crc || a.present != b.present || a.range_count != b.range_count) return false;
    // Starts are compared without their top three bits, so 0x80010000 equals 0x00010000. The order
    // of the ranges matters, and entry is compared in full.
    for (int i = 0; i < a.range_count; ++i)
        if (((a.starts[i] ^ b.starts[i]) & 0x1FFFFFFFu) || a.lengths[i] != b.lengths[i]) return false;
    return true;
}

// A duplicate needs the same pair id, flavour and kind and equal entries in the same order; the id
// alone is not enough. A manifest without a pair id is never a duplicate.
bool pair_loaded(const ParsedManifest &m, int flavour) {
    if (!m.has_pair) return false;
    for (const LoadedPair &p : g_ovl.pairs) {
        if (p.id != m.pair_id || p.flavour != flavour || p.kind != m.kind || p.entries.size() != m.entries.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < p.entries.size() && same; ++i) same = entries_equal(p.entries[i], m.entries[i]);
        if (same) return true;
    }
    return false;
}

void link_range_page(int32_t cand, uint32_t page) {
    // A full link table leaves the candidate registered but missing from this page's list, which
    // range_overflow records.
    if (!ovl_page_list_append(g_ovl.range_links, g_ovl.range_link_count, RANGE_LINK_CAP, g_ovl.range_head,
                              g_ovl.range_tail, page, cand))
        g_ovl.range_overflow = 1;
}

// Puts the candidate into its entry's chain: after every candidate of a higher
// flavour, before the others (so the newest of one flavour comes first).
void index_entry(int32_t cand) {
    // Open addressing with linear probing, where entry 0 marks a free slot. With a chain of A
    // (gcc) and B (tcc), a new tcc C gives A, C, B, and a further gcc D gives D, A, C, B.
    OverlayCandidate &c = g_ovl.cands[cand];
    uint32_t slot = ovl_entry_hash(c.entry);
    for (uint32_t probe = 0; probe < ENTRY_INDEX_SLOTS; ++probe, slot = (slot + 1) & (ENTRY_INDEX_SLOTS - 1)) {
        EntrySlot &s = g_ovl.entry_index[slot];
        if (s.entry == 0) {
            s.entry = c.entry;
            s.first = cand;
            c.next_same_entry = -1;
            return;
        }
        if (s.entry != c.entry) continue;
        int32_t prev = -1, cur = s.first;
        while (cur >= 0 && g_ovl.cands[cur].flavour > c.flavour) {
            prev = cur;
            cur = g_ovl.cands[cur].next_same_entry;
        }
        c.next_same_entry = cur;
        if (prev < 0) {
            s.first = cand;
        } else {
            g_ovl.cands[prev].next_same_entry = cand;
        }
        return;
    }
    c.next_same_entry = -1;  // a full index leaves it unindexed
}

// The caller must have checked that cand_count is below CAND_CAP and that the entry is
// structurally valid, since nothing here tests either before writing.
void register_candidate(const ManifestEntry &e, void (*fn)(CPUState *), int owner, int flavour) {
    int32_t index = g_ovl.cand_count;
    OverlayCandidate &c = g_ovl.cands[index];
    c = OverlayCandidate{};
    c.entry = e.entry & 0x1FFFFFFFu;
    c.fn = fn;
    c.range_count = e.range_count;
    for (int r = 0; r < e.range_count; ++r) {
        c.starts[r] = e.starts[r] & 0x1FFFFFFFu;
        c.lengths[r] = e.lengths[r];
        overlay_watch_set_range(c.starts[r], c.lengths[r]);
    }
    c.crc = e.crc;
    c.owner = owner;
    c.flavour = uint8_t(flavour);
    c.validated_gen = ovl_ranges_gen_sum(c.starts, c.lengths, c.range_count);
    uint32_t crc = 0;
    bool match = overlay_entry_matches_ram(memory_get_ram_ptr(), c.starts, c.lengths, c.range_count, c.crc, &crc);
    g_ovl.last_crc = crc;
    // A candidate whose bytes differ from RAM is still registered, only as stale, and is left out
    // of valid_count.
    c.state = match ? CAND_VALID : CAND_STALE;
    g_ovl.cand_count = index + 1;
    // This has to follow the filling of the candidate, because index_entry reads its entry and
    // flavour from the table.
    index_entry(index);
    ovl_exact_set(c.entry);
    std::bitset<OVERLAY_RAM_PAGES> linked;
    for (int r = 0; r < c.range_count; ++r) {
        ovl_for_pages(c.starts[r], c.lengths[r], [&](uint32_t page) {
            if (!linked.test(page)) link_range_page(index, page);
            linked.set(page);
        });
    }
    // The generation skips 0 when it wraps, in line with its start value of 1 in clear_tables.
    if (++g_ovl.range_gen == 0) g_ovl.range_gen = 1;
    if (c.state == CAND_VALID) g_ovl.valid_count++;
}

int find_cache_row(const std::string &path) {
    for (int i = 0; i < g_ovl.row_count; ++i)
        if (cache_path_equal(g_ovl.rows[i].path, path.c_str())) return i;
    return -1;
}

// The shortfall test for a shard with a cache row: false (row suppressed) when
// the candidate table cannot take it.
bool shortfall_ok(CacheIndexRow &row, int cache_row, int manifest_count) {
    int free_slots = CAND_CAP - g_ovl.cand_count;
    bool full = free_slots <= 0;
    // The row was already reported and counted, so a full table does not log it again.
    if (full && row.suppressed) return false;
    int need = manifest_count;
    // With no slot left, need is at least 1, so the test below must fail. Otherwise the manifest
    // size decides: 12 entries against 5 free slots suppress the row and add 12 to cand_overflow.
    if (full) need = row.registered_count ? row.registered_count : (row.manifest_count ? row.manifest_count : 1);
    if (need <= free_slots) return true;
    // The first shard to meet a full table drops the whole warm-up; the flag keeps that from being
    // repeated until clear_tables. In the other cases only this row's warm-up is cancelled.
    if (full && !g_ovl.warm_dropped_for_capacity) {
        g_ovl.warm_dropped_for_capacity = 1;
        overlay_warm_drop_all();
    } else {
        overlay_warm_cancel(cache_row);
    }
    g_ovl.cand_overflow += uint64_t(need);
    // Suppressed rows are passed over by lazy_is_loadable and by the BIOS preload.
    row.suppressed = 1;
    ovl_msg(true,
            "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
            "coverage is falling back to the interpreter",
            CAND_CAP, row.path, need, free_slots);
    return false;
}

// Nothing checks Fn against the real export, so the caller must give the exact signature and test
// the result for null before calling it.
template <class Fn>
Fn symbol(const OverlayLibrary *lib, const char *name) {
    return reinterpret_cast<Fn>(psx_overlay_posix_library_symbol(lib, name));
}

// Steps from the library load to the registration; the module is closed by
// the caller on a result of 0 or -1.
int check_and_register(const std::string &path, OverlayLibrary *&lib, const ParsedManifest &m, int flavour) {
    // Indexes flush and is stored in each candidate. The count rises only after a successful load,
    // so a refused shard leaves the number free for the next one.
    int owner = g_ovl.loaded_dll_count;
    if (!lib) {
        std::string why;
        lib = psx_overlay_posix_library_open(path, g_ovl.root, why);
        if (!lib) {
            ovl_msg(true, "cannot load a shard: %s", why.c_str());
            return 0;
        }
    }
    auto abi = symbol<int (*)()>(lib, "overlay_abi");
    int version = abi ? abi() : 0;
    // This must precede the calls to other exports, whose meaning depends on the ABI version; a
    // shard without overlay_abi counts as version 0.
    if (version != PSX_OVERLAY_ABI) {
        ovl_msg(true, "ABI/flavor mismatch in %s: shard=0x%X runtime=0x%X ", path.c_str(), unsigned(version),
                unsigned(PSX_OVERLAY_ABI));
        return 0;
    }
    auto pair_id = symbol<uint64_t (*)()>(lib, "overlay_pair_id");
    // Either both sides carry a pair id and the two agree, or neither has one. An id on one side
    // only is a mismatch.
    if (pair_id ? !m.has_pair || pair_id() != m.pair_id : m.has_pair) {
        ovl_msg(true,
                "shard/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                path.c_str());
        return 0;
    }
    auto init = symbol<void (*)(const OverlayCallbackTable *)>(lib, "overlay_init");
    if (!init) {
        ovl_msg(true, "no overlay_init in %s", path.c_str());
        return 0;
    }
    for (const ManifestEntry &e : m.entries) {
        char name[24];
        // Entry 0x80010000 becomes func_80010000, 13 characters long, which is the length the
        // export loop below filters on.
        std::snprintf(name, sizeof name, "func_%08X", e.entry);
        if (!psx_overlay_posix_library_symbol(lib, name)) {
            ovl_msg(true, "manifest/export mismatch in %s: missing %s -- rejecting whole shard", path.c_str(), name);
            return 0;
        }
    }
    auto flush = symbol<void (*)()>(lib, "overlay_flush_cycles");
    if (!flush) {
        ovl_msg(true, "no ABI-v11 cycle flush export in %s", path.c_str());
        return 0;
    }
    // This comes before init, so a duplicate module is closed without ever having received the
    // callbacks.
    if (pair_loaded(m, flavour)) {
        g_ovl.pair_aliases++;
        ovl_msg(false, "validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        return -1;
    }
    if (owner >= MAX_LOADED_DLLS) {
        ovl_msg(true, "overlay shard owner table full for %s", path.c_str());
        return 0;
    }
    // The whole manifest must fit: 11 entries with 10 free slots register nothing. This also
    // guards shards without a cache row, for which shortfall_ok does not run.
    if (int(m.entries.size()) > CAND_CAP - g_ovl.cand_count) {
        g_ovl.cand_overflow += m.entries.size();
        ovl_msg(true,
                "*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                "coverage is falling back to the interpreter",
                CAND_CAP, path.c_str(), int(m.entries.size()));
        return 0;
    }
    if (!lib->has_symbol_table) {
        ovl_msg(true, "no export dir in %s", path.c_str());
        return 0;
    }
    // From here on the module may use the callback table, so the tests that refuse a shard belong
    // above this line.
    init(overlay_callbacks());
    g_ovl.flush[owner] = flush;

    // The map points into m.entries, which must not change while it is in use. If two entries
    // share an address, emplace keeps the first.
    std::unordered_map<uint32_t, const ManifestEntry *> by_entry;
    for (const ManifestEntry &e : m.entries) by_entry.emplace(e.entry, &e);
    int registered = 0;
    uint64_t dropped = 0;
    for (const std::string &name : lib->exports) {
        if (name.size() != 13 || name.compare(0, 5, "func_") != 0) continue;
        char *end = nullptr;
        unsigned long value = std::strtoul(name.c_str() + 5, &end, 16);
        // Names whose last eight characters are not entirely hexadecimal stop the parse early and
        // are skipped, as is address 0.
        if (*end || value == 0 || value > 0xFFFFFFFFul) continue;
        auto it = by_entry.find(uint32_t(value));
        if (it == by_entry.end() || it->second->range_count < 1) {
            g_ovl.no_manifest_fns++;
            continue;
        }
        if (g_ovl.cand_count >= CAND_CAP) {
            g_ovl.cand_overflow++;
            dropped++;
            continue;
        }
        if (!man_structurally_valid(*it->second)) continue;
        register_candidate(*it->second, symbol<void (*)(CPUState *)>(lib, name.c_str()), owner, flavour);
        registered++;
    }
    // Only a fully registered shard may stand in for later duplicates; recording a partial one
    // would make pair_loaded turn away a copy that could supply the rest.
    if (registered == int(m.entries.size()) && m.has_pair && m.kind != MANIFEST_KIND_UNKNOWN &&
        g_ovl.pairs.size() < size_t(LOADED_PAIRS_CAP) && !pair_loaded(m, flavour))
        g_ovl.pairs.push_back({m.pair_id, m.entries, uint8_t(flavour), m.kind});
    if (dropped) {
        ovl_msg(true,
                "*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
                "back to the interpreter. Raise CAND_CAP.",
                CAND_CAP, path.c_str(), registered, (unsigned long long)dropped);
    } else {
        ovl_msg(false, "loaded %s -> %d candidates (%u no-manifest)", path.c_str(), registered, g_ovl.no_manifest_fns);
    }
    // With nothing registered the caller closes the module, so a pointer to its flush function
    // must not stay behind.
    if (!registered) g_ovl.flush[owner] = nullptr;
    return registered;
}

}  // namespace

// Takes ownership of lib on each path: it is kept in g_ovl.modules after success and closed
// otherwise. With a null lib the module is opened during the checks. The result is the number of
// candidates registered, 0 for a refusal, or -1 for a duplicate of a loaded pair.
int load_one_dll(const char *shard, OverlayLibrary *lib) {
    if (!shard || !*shard) {
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    std::string path = overlay_path_canonical_shard(shard);
    // Duplicates take a place in loaded_paths but no owner number, so this limit can be reached
    // before the owner limit: three loads and one duplicate make four paths and three owners.
    if (int(g_ovl.loaded_paths.size()) >= MAX_LOADED_DLLS) {
        ovl_msg(true,
                "*** LOADED-SHARD TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                MAX_LOADED_DLLS, path.c_str());
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    if (path.size() >= size_t(OVERLAY_PATH_CAP)) {
        ovl_msg(true, "shard path too long (%zu characters): %s", path.size(), path.c_str());
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    int flavour = flavour_of_path(path);
    int cache_row = find_cache_row(path);
    // The flavour stored by the scan takes precedence over the one guessed from the path.
    if (cache_row >= 0) flavour = g_ovl.rows[cache_row].flavour;
    uint64_t started = now_us();
    ParsedManifest m;
    if (!parse_manifest(overlay_manifest_path(path).c_str(), &m)) {
        ovl_msg(true, "no/empty manifest %s ", path.c_str());
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    int result = 0;
    // A duplicate needs no candidate slots, so it skips the shortfall test and cannot get its row
    // suppressed.
    if (!pair_loaded(m, flavour) && cache_row >= 0 &&
        !shortfall_ok(g_ovl.rows[cache_row], cache_row, int(m.entries.size()))) {
        result = 0;
    } else {
        result = check_and_register(path, lib, m, flavour);
    }
    // Refused shards are timed too, but only those that got past the manifest parse.
    uint64_t elapsed = now_us() - started;
    g_ovl.load_us_total += elapsed;
    if (elapsed > g_ovl.load_us_max) g_ovl.load_us_max = elapsed;
    g_ovl.load_us_last = elapsed;
    if (result > 0) {
        g_ovl.modules.push_back(lib);
    } else {
        psx_overlay_posix_library_close(lib);
    }
    if (result != 0) {
        // Remembered misses must be asked again now that the set of loaded shards has changed.
        ovl_lazy_gen_step();
        // A duplicate is recorded as well, though its module is closed, so that its path is not
        // tried again.
        g_ovl.loaded_paths.push_back(path);
        g_ovl.loaded_set.insert(path);
        if (result > 0) g_ovl.loaded_dll_count++;
    }
    return result;
}

// An exact string comparison: it relies on load_one_dll storing canonical paths and on the scan
// building row paths from the canonical folder.
bool ovl_path_loaded(const std::string &path) { return g_ovl.loaded_set.count(path) != 0; }

// Follows the same probe sequence as index_entry, so a free slot proves the address absent. That
// holds because slots are never freed one by one, only all together in clear_tables. phys must
// already have its top three bits cleared, and the result heads a chain linked by next_same_entry.
int32_t ovl_entry_first(uint32_t phys) {
    uint32_t slot = ovl_entry_hash(phys);
    for (uint32_t probe = 0; probe < ENTRY_INDEX_SLOTS; ++probe, slot = (slot + 1) & (ENTRY_INDEX_SLOTS - 1)) {
        const EntrySlot &s = g_ovl.entry_index[slot];
        if (s.entry == phys) return s.first;
        if (s.entry == 0) return -1;
    }
    return -1;
}
