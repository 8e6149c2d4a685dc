// Loader start-up and the cache index: the scan of the two flavour folders,
// the ABI sweep, the tag-mismatch warning, the inventory and the preload of
// BIOS-resident shards. Emulation thread only (the worker thread runs init
// before the emulation starts).
#include "overlay/loader/overlay_loader.h"

#include <unistd.h>

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "disc/cdrom/data_shards.h"
#include "overlay/diag/overlay_probe.h"
#include "overlay/loader/overlay_cache_paths.h"
#include "overlay/loader/overlay_callbacks.h"
#include "overlay/loader/overlay_dispatch.h"
#include "overlay/loader/overlay_irq_policy.h"
#include "overlay/loader/overlay_lazy_index.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_path_canon.h"
#include "overlay/loader/overlay_posix.h"
#include "overlay/loader/overlay_shadow.h"
#include "overlay/loader/overlay_warmup.h"
#include "platform/env/psx_env.h"
#include "platform/psx_log.h"

// The one state object behind all loader functions. Most of it belongs to the emulation thread;
// active is atomic, and last_msg is guarded by s_msg_lock.
OverlayLoaderState g_ovl;

namespace {
// The publication prepare thread writes messages too.
std::mutex s_msg_lock;
}  // namespace

// Formats into a local buffer first, so the lock is held only for the copy and the log call. Text
// longer than last_msg is cut. Quiet messages are kept as the last message too, but are not
// logged.
void ovl_msg(bool loud, const char *fmt, ...) {
    char text[sizeof g_ovl.last_msg];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(s_msg_lock);
    std::memcpy(g_ovl.last_msg, text, sizeof text);
    static unsigned s_loud_lines;
    if (loud && psx_log_allow(&s_loud_lines, 500, PSX_LOG_CORE "overlay loader: "))
        psx_log(PSX_LOG_CORE, "overlay loader: %s", text);
}

namespace {

const char *flavour_name(int flavour) { return flavour == OVERLAY_FLAVOUR_GCC ? "gcc" : "tcc"; }

std::string flavour_dir(int flavour) {
    return overlay_flavour_dir(g_ovl.root, g_ovl.game_id, flavour_name(flavour), g_ovl.config_hash);
}

int find_row(const std::string &path) {
    for (int i = 0; i < g_ovl.row_count; ++i)
        if (cache_path_equal(g_ovl.rows[i].path, path.c_str())) return i;
    return -1;
}

void scan_one_cache_dir(const std::string &dir, int flavour) {
    // Rows name the folder in canonical form, as published shards do.
    char canon[OVERLAY_PATH_CAP];
    // If the folder cannot be made canonical, its plain name is used, here and in the ABI sweep
    // alike, so that find_row can match the two.
    std::string base = overlay_path_canonicalize(dir.c_str(), canon, sizeof canon) ? canon : dir;
    for (const OverlayDirEntry &file : psx_overlay_posix_scan_cache_dir(dir)) {
        uint32_t region = 0, checksum = 0;
        if (!psx_overlay_cache_name_parse(file.name.c_str(), &region, &checksum)) continue;
        if (g_ovl.row_count >= CACHE_IDX_CAP) {
            ovl_msg(true,
                    "*** CACHE INDEX FULL (%d): further shards in %s are being IGNORED \xE2\x80\x94 their regions will "
                    "run interpreted. Raise CACHE_IDX_CAP.",
                    CACHE_IDX_CAP, dir.c_str());
            return;
        }
        std::string path = base + "/" + file.name;
        // Known paths are skipped, so a rescan keeps the existing row with its load_failed and
        // suppressed marks. The length test also guarantees room for the terminator copied below.
        if (path.size() >= size_t(OVERLAY_PATH_CAP) || find_row(path) >= 0) continue;
        CacheIndexRow &row = g_ovl.rows[g_ovl.row_count++];
        // The slot may still hold a row that remove_row gave up, so its flags have to be cleared
        // first.
        row = CacheIndexRow{};
        row.region = region;
        row.checksum = checksum;
        row.write_time = file.write_time;
        row.flavour = uint8_t(flavour);
        row.bios_resident = cache_path_is_bios_resident(path.c_str());
        std::memcpy(row.path, path.c_str(), path.size() + 1);
    }
}

// Fills the gap with the last row: removing row 1 from A, B, C, D leaves A, D, C. Row numbers held
// elsewhere can go wrong, which is why the lazy index is rebuilt after the sweep.
void remove_row(int index) {
    g_ovl.rows[index] = g_ovl.rows[g_ovl.row_count - 1];
    g_ovl.row_count--;
}

// Loads every shard of the folder once and asks its ABI; rows of shards that
// fail are dropped. A folder without stale shards gets the marker, which skips
// the sweep from then on. Nothing is ever deleted.
void abi_preflight_sweep(const std::string &dir) {
    std::string marker = overlay_abi_marker_path(dir);
    // Only the marker's existence counts. Shards added to a marked folder are not swept, but
    // check_and_register still tests their ABI when they load.
    if (access(marker.c_str(), F_OK) == 0) return;
    int rejected = 0, kept = 0;
    char canon[OVERLAY_PATH_CAP];
    std::string base = overlay_path_canonicalize(dir.c_str(), canon, sizeof canon) ? canon : dir;
    for (const OverlayDirEntry &file : psx_overlay_posix_scan_cache_dir(dir)) {
        if (!psx_overlay_cache_name_parse(file.name.c_str(), nullptr, nullptr)) continue;
        std::string path = base + "/" + file.name;
        std::string why;
        OverlayLibrary *lib = psx_overlay_posix_library_open(path, g_ovl.root, why);
        auto abi = reinterpret_cast<int (*)()>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
        bool ok = abi && abi() == PSX_OVERLAY_ABI;
        if (!lib) ovl_msg(true, "abi preflight: skipping a shard: %s", why.c_str());
        psx_overlay_posix_library_close(lib);
        if (ok) {
            kept++;
            continue;
        }
        // A shard that cannot be opened counts as rejected too, so it keeps the marker from being
        // written and the folder is swept again at the next scan.
        rejected++;
        if (int row = find_row(path); row >= 0) remove_row(row);
    }
    if (rejected) {
        ovl_msg(true, "abi preflight: rejected %d stale shard(s), kept %d in %s", rejected, kept, dir.c_str());
        return;
    }
    // The file stays empty; if it cannot be created, the only effect is another sweep next time.
    if (FILE *f = std::fopen(marker.c_str(), "wb")) std::fclose(f);
}

// Looks beside the folder this build reads for folders with another tag, so an empty index caused
// by a differing config hash can be told from a cache that was never filled.
void warn_on_cgtag_mismatch(const char *flavour) {
    std::string own = overlay_cache_tag(g_ovl.config_hash);
    std::string parent = overlay_tag_parent_dir(g_ovl.root, g_ovl.game_id, flavour);
    for (const std::string &other : psx_overlay_posix_find_other_cache_tag(parent, own)) {
        ovl_msg(true,
                "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                "build's framework.",
                flavour, own.c_str(), flavour, other.c_str());
    }
}

bool inventory_on() { return psx_env_flag(PsxEnv::PSX_OVERLAY_CACHE_INVENTORY) != 0; }

// The function counts come from the manifests, so this has to run after overlay_lazy_index_build.
void print_inventory() {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", g_ovl.row_count,
                 OVERLAY_ARCH);
    for (int i = 0; i < g_ovl.row_count; ++i) {
        const CacheIndexRow &row = g_ovl.rows[i];
        const char *slash = std::strrchr(row.path, '/');
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : row.path, row.region,
                     row.manifest_count, row.bios_resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
}

// Shares its clock with the not-before time given to the warm-up; 12 s and 345,678,901 ns give
// 12345.
uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

constexpr uint64_t kWarmDelayMs = 5000;  // the warm-up leaves the first seconds to the boot

// Queues the boot-text shards (region 0x00010000, not suppressed, 1 to 8
// functions) unless PSX_OVERLAY_IMAGE_WARM is off or the table is full.
void overlay_image_warm_seed_boot_text(uint64_t not_before_ms) {
    if (!psx_env_flag(PsxEnv::PSX_OVERLAY_IMAGE_WARM)) return;
    if (g_ovl.warm_dropped_for_capacity || g_ovl.cand_count >= CAND_CAP) return;
    std::vector<WarmJob> jobs;
    for (int i = 0; i < g_ovl.row_count; ++i) {
        const CacheIndexRow &row = g_ovl.rows[i];
        // Rows whose manifest could not be parsed have a count of 0 and drop out here.
        if (row.region == 0x00010000u && !row.suppressed && row.manifest_count >= 1 && row.manifest_count <= 8)
            jobs.push_back({i, row.path});
    }
    if (!jobs.empty()) overlay_image_warm_start(std::move(jobs), g_ovl.root, not_before_ms);
}

// Empties the tables without closing modules; overlay_loader_reset closes them itself just before
// calling this.
void clear_tables() {
    g_ovl.row_count = 0;
    g_ovl.cand_count = 0;
    g_ovl.valid_count = 0;
    // Zero is the free mark of the entry index, so clearing the bytes empties it, whereas the page
    // lists below need -1 as their end mark.
    std::memset(g_ovl.entry_index, 0, sizeof g_ovl.entry_index);
    std::memset(g_ovl.exact_bits, 0, sizeof g_ovl.exact_bits);
    g_ovl.range_link_count = 0;
    g_ovl.range_overflow = 0;
    g_ovl.range_gen = 1;
    for (int p = 0; p < OVERLAY_RAM_PAGES; ++p) g_ovl.range_head[p] = g_ovl.range_tail[p] = -1;
    g_ovl.loaded_paths.clear();
    g_ovl.loaded_set.clear();
    g_ovl.loaded_dll_count = 0;
    std::memset(g_ovl.flush, 0, sizeof g_ovl.flush);
    g_ovl.pairs.clear();
    g_ovl.cand_overflow = 0;
    g_ovl.no_manifest_fns = 0;
    g_ovl.pair_aliases = 0;
    g_ovl.load_us_total = g_ovl.load_us_max = g_ovl.load_us_last = 0;
    g_ovl.last_crc = 0;
    g_ovl.warm_dropped_for_capacity = 0;
    // Has to be nonzero, as 0 is what an unused miss slot holds.
    g_ovl.lazy_gen = 1;
    overlay_lazy_index_clear();
    overlay_dispatch_reset();
    overlay_lazy_load_reset();
    overlay_shadow_reset();
    overlay_probe_reset();
}

}  // namespace

// Order matters throughout: root, game id and hash must be set before the scan builds folder names
// from them, and the callbacks must be filled before the BIOS shards load, because each load
// passes the table to its module. Arguments that are missing or too long return before the tables
// are touched.
void overlay_loader_init(const char *cache_root, const char *game_id, uint32_t config_hash) {
    if (!cache_root || !game_id || std::strlen(cache_root) > 511 || std::strlen(game_id) > 63) {
        ovl_msg(true, "cache root or game id missing or too long: the loader stays off");
        return;
    }
    g_ovl.hot_counters = psx_env_flag(PsxEnv::PSX_RUNTIME_PERF_DIAG) != 0;
    // Warm-up jobs name cache rows by number, so they have to go before the rows do.
    overlay_warm_reset();
    clear_tables();
    g_ovl.root = cache_root;
    g_ovl.game_id = game_id;
    g_ovl.config_hash = config_hash;
    overlay_path_forget_canonical_root();
    ds_init(cache_root, game_id);
    overlay_callbacks_fill();
    scan_cache_dir();
    load_bios_resident_shards();
    overlay_image_warm_seed_boot_text(now_ms() + kWarmDelayMs);
    overlay_irq_policy_reset();
    overlay_dispatch_read_env();
    overlay_shadow_read_env();
    overlay_irq_policy_read_env();
    // Stored last, so a thread that sees the loader active through the acquire load also sees the
    // finished tables.
    g_ovl.active.store(1);
}

// Turns the loader off before taking it apart. Candidates and flush entries point into the
// modules, so after the modules are closed the tables must be cleared before anything is
// dispatched again.
void overlay_loader_reset() {
    g_ovl.active.store(0);
    overlay_warm_reset();
    overlay_irq_policy_reset();
    for (OverlayLibrary *lib : g_ovl.modules) psx_overlay_posix_library_close(lib);
    g_ovl.modules.clear();
    clear_tables();
    g_ovl.root.clear();
    g_ovl.game_id.clear();
    {
        // Another thread may be writing a message at this moment, so the lock is needed here too.
        std::lock_guard<std::mutex> lock(s_msg_lock);
        g_ovl.last_msg[0] = '\0';
    }
    overlay_path_forget_canonical_root();
}

// Start-up and rescan share these steps. The sweep can move rows, so the index is built only after
// both folders are done; that build also supplies the manifest counts for the inventory and the
// BIOS preload.
void scan_cache_dir() {
    for (int flavour : {OVERLAY_FLAVOUR_GCC, OVERLAY_FLAVOUR_TCC}) {
        std::string dir = flavour_dir(flavour);
        scan_one_cache_dir(dir, flavour);
        abi_preflight_sweep(dir);
    }
    for (int i = 0; i < g_ovl.row_count; ++i)
        g_ovl.rows[i].bios_resident = cache_path_is_bios_resident(g_ovl.rows[i].path);
    overlay_lazy_index_build();
    // The index build cleared all exact-entry bits and set only those of the manifests, so loaded
    // candidates must be put back.
    for (int i = 0; i < g_ovl.cand_count; ++i) ovl_exact_set(g_ovl.cands[i].entry);
    if (g_ovl.row_count == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (inventory_on()) print_inventory();
}

// Can be called after each scan, since shards already loaded are skipped. A shard is taken only if
// its manifest entries were all indexed; whether its bytes match RAM is not asked, because
// registration marks each candidate valid or stale.
void load_bios_resident_shards() {
    int shards = 0, candidates = 0;
    for (int i = 0; i < g_ovl.row_count; ++i) {
        CacheIndexRow &row = g_ovl.rows[i];
        if (!row.bios_resident || row.manifest_count <= 0 || row.manifest_count != row.registered_count ||
            row.suppressed || ovl_path_loaded(row.path))
            continue;
        int n = load_one_dll(row.path, nullptr);
        // A duplicate gives -1 and a refusal 0; neither enters the totals.
        if (n > 0) {
            shards++;
            candidates += n;
        }
    }
    if (shards) ovl_msg(false, "preloaded %d exact-guarded BIOS resident shard(s), %d candidates", shards, candidates);
}

int overlay_loader_active() { return g_ovl.active.load(std::memory_order_acquire); }
// Each thread gets its own copy, so the pointer stays valid after the lock is released, but the
// next call from the same thread overwrites the text.
const char *overlay_loader_last_msg() {
    static thread_local char copy[sizeof g_ovl.last_msg];
    std::lock_guard<std::mutex> lock(s_msg_lock);
    std::memcpy(copy, g_ovl.last_msg, sizeof copy);
    return copy;
}
const char *overlay_loader_arch_abi() { return OVERLAY_ARCH; }
// Counts candidates currently valid, not all those registered, and reports 0 while the loader is
// inactive.
uint32_t overlay_loader_registered_count() { return overlay_loader_active() ? uint32_t(g_ovl.valid_count) : 0; }
void overlay_loader_check_cache() {}

// Times are in microseconds; a null pointer leaves that value out.
void overlay_loader_get_load_timing(uint64_t *total, uint64_t *max, uint64_t *last) {
    if (total) *total = g_ovl.load_us_total;
    if (max) *max = g_ovl.load_us_max;
    if (last) *last = g_ovl.load_us_last;
}

// Tells whether a cached shard with this region and checksum would fit RAM now. The search goes on
// past an unusable row because both flavours may hold the same name: if the gcc row failed to
// load, a matching tcc row still gives 1.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t checksum) {
    for (int i = 0; i < g_ovl.row_count; ++i) {
        const CacheIndexRow &row = g_ovl.rows[i];
        if (row.region != region || row.checksum != checksum || !row.manifest_ok || row.load_failed) continue;
        if (row.registered_count == row.manifest_count && overlay_lazy_bundle_matches(i)) return 1;
    }
    return 0;
}
