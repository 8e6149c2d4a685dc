// Geometry correction: for every integer screen position a projection
// produced, the full-precision (16.16) position behind it, so that the GPU can
// draw vertices that reached it along paths the precise-vertex shadows do not
// follow. A generation number empties the table without clearing it.
#include <sys/mman.h>

#include <cstring>

#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/pgxp/precise_services.h"
#include "gpu/processor/gpu_primitives.h"

namespace PSXTovrel::GTE {
namespace {

// An entry counts only while its generation equals the current one. ambiguous marks a pixel that
// received two different precise positions.
struct GeomEntry {  // 16 bytes
    int32_t x, y;
    uint32_t generation, ambiguous;
};
static_assert(sizeof(GeomEntry) == 16, "cache entries are 16 bytes");

// One row and one column for each coordinate from -1024 to 1023.
constexpr int kSide = 2048;
constexpr size_t kCacheBytes = sizeof(GeomEntry) * kSide * kSide;  // 64 MiB

int s_geom_enabled = 0;
GeomEntry *s_geom_cache = nullptr;
// Starts at 1 so that freshly mapped entries, which read as generation 0, never match.
uint32_t s_geom_generation = 1;
int s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;
uint32_t s_speculative_depth = 0;
int s_speculative_timeline_invalidated = 0;
uint32_t s_gte_replay_sandbox = 0;
uint32_t s_gte_replay_saved_caller_ra = 0;

// Zeroed pages from the system, committed only where an entry is written.
GeomEntry *allocate_cache() {
    void *p = mmap(nullptr, kCacheBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<GeomEntry *>(p);
}

void zero_counters() { s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0; }

void advance_generation() {
    // On wrap to 0, stamps left from earlier generations could match again, so the pages are
    // dropped and counting restarts at 1.
    if (++s_geom_generation != 0) return;
    if (s_geom_cache) {
        // Hand the pages back: they read as zero again.
        madvise(s_geom_cache, kCacheBytes, MADV_DONTNEED);
    }
    s_geom_generation = 1;
}

// Does no range check, so callers must bound both coordinates first. Position (0,0) is index 1024
// * 2048 + 1024 = 2098176.
GeomEntry *entry(int32_t sx, int32_t sy) { return &s_geom_cache[(sy + 1024) * kSide + (sx + 1024)]; }

}  // namespace

uint32_t s_gte_caller_ra = 0;

bool replay_sandbox_active() { return s_gte_replay_sandbox != 0; }
bool speculative_run_open() { return s_speculative_depth != 0; }
uint32_t gte_caller_ra() { return s_gte_caller_ra; }

void geometry_correction_store(uint32_t sxy2, int64_t x, int64_t y) {
    if (s_gte_replay_sandbox || s_speculative_depth || !s_geom_enabled || !s_geom_cache) return;
    const int32_t sx = int16_t(sxy2 & 0xFFFF), sy = int16_t(sxy2 >> 16);
    // Leaves out -1024 and 1023, the values to which the projection clamps: unrelated off-range
    // vertices pile up there.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
    GeomEntry *e = entry(sx, sy);
    const int32_t px = int32_t(uint32_t(uint64_t(x))), py = int32_t(uint32_t(uint64_t(y)));
    // The first store of a generation replaces whatever was there. A repeat of the same position
    // changes nothing, while a different one makes the pixel ambiguous until the generation moves
    // on.
    if (e->generation != s_geom_generation) {
        *e = GeomEntry{px, py, s_geom_generation, 0};
    } else if (e->x != px || e->y != py) {
        e->ambiguous = 1;
    }
}

}  // namespace PSXTovrel::GTE

using namespace PSXTovrel::GTE;

void gte_geometry_correction_set(int on) {
    if (on) {
        s_geom_enabled = 1;
        zero_counters();
        // The table is mapped once and kept when correction is switched off. If mapping fails, the
        // feature stays disabled.
        if (!s_geom_cache) s_geom_cache = allocate_cache();
        if (!s_geom_cache) s_geom_enabled = 0;
    } else {
        s_geom_enabled = 0;
        zero_counters();
    }
    // Advancing on both switches keeps positions recorded before from being served after a later
    // enable.
    advance_generation();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled() { return s_geom_enabled; }
int gte_geometry_correction_hits() { return s_geom_hits; }

void gte_geometry_correction_stats(int *lookups, int *hits, int *miss_unrecorded, int *miss_ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (miss_unrecorded) *miss_unrecorded = s_geom_miss_unrec;
    if (miss_ambiguous) *miss_ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t word, int32_t *x, int32_t *y) {
    if (s_speculative_depth || !s_geom_enabled || !s_geom_cache) return 0;
    const int32_t sx = int16_t(word & 0xFFFF), sy = int32_t(word) >> 16;
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
    // Counted only after the early exits, so lookups equals hits plus the two kinds of miss.
    s_geom_lookups++;
    const GeomEntry *e = entry(sx, sy);
    if (e->generation != s_geom_generation) {
        s_geom_miss_unrec++;
        return 0;
    }
    if (e->ambiguous) {
        s_geom_miss_ambig++;
        return 0;
    }
    if (x) *x = e->x;
    if (y) *y = e->y;
    s_geom_hits++;
    return 1;
}

void gte_precision_timeline_invalidate() {
    pgxp_invalidate_all();
    // Inside a speculative run the table is only marked; the outermost end advances the
    // generation. The precise-vertex shadows are invalidated at once in either case.
    if (s_speculative_depth)
        s_speculative_timeline_invalidated = 1;
    else
        advance_generation();
}

void gte_precision_speculative_begin() {
    // Runs nest, so the mark is cleared only by the outermost begin; an inner one would lose a
    // pending invalidation.
    if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = 0;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
    // An unmatched end is ignored, as the unsigned depth would otherwise wrap and block the table.
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        advance_generation();
        s_speculative_timeline_invalidated = 0;
    }
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint32_t n) {
    // Registers 12 to 15 are the screen positions, the only ones with precise shadows to store.
    if (!s_gte_replay_sandbox && n >= 12 && n <= 15) pgxp_store_gte_reg(address, n);
}

void gte_precision_invalidate_word(uint32_t) {}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z) {
    if (s_speculative_depth) return 0;
    return pgxp_load_precise_word(address, word, x, y, z);
}

int gte_replay_side_effects_begin() {
    // Does not nest. A result of 0 means the sandbox was already open, and that caller must not
    // call end, which would close it for the outer owner.
    if (s_gte_replay_sandbox) return 0;
    // Each gte_execute_at overwrites the caller address, so the value from before the replay is
    // kept for the end.
    s_gte_replay_saved_caller_ra = s_gte_caller_ra;
    pgxp_suppress_begin();
    s_gte_replay_sandbox = 1;
    return 1;
}

void gte_replay_side_effects_end() {
    if (!s_gte_replay_sandbox) return;
    pgxp_suppress_end();
    s_gte_caller_ra = s_gte_replay_saved_caller_ra;
    s_gte_replay_sandbox = 0;
}

void gte_geometry_cache_reset() {
    // Closing the sandbox restores the saved caller address, so this has to come before that
    // address is cleared below. Open speculative runs are then unwound one by one, which also
    // releases their shadow suppression. The mapping itself is kept.
    gte_replay_side_effects_end();
    while (s_speculative_depth) gte_precision_speculative_end();
    s_geom_enabled = 0;
    s_gte_caller_ra = 0;
    zero_counters();
    advance_generation();
}
