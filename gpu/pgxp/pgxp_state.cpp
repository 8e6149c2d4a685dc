// Precise-vertex tracking: shadow storage, generations, switches and the GTE
// side. RAM shadows live in pages committed when first written, so a game
// that never stores a precise vertex costs no shadow memory.
#include <cstdlib>
#include <cstring>

#include "gpu/pgxp/pgxp_internal.h"

// Holds the shadows and decides when they count. Shadows of GTE registers, CPU registers,
// scratchpad and RAM carry the generation they were written in, so raising s_gen drops them all at
// once without touching memory. The hooks run while g_pgxp_active is set, that is, while tracking
// is enabled and no suppression is open; an invalidation requested under suppression waits for the
// outermost pgxp_suppress_end. Projections enter through pgxp_gte_push_sxy, stores carry them to
// memory through mem_put, and pgxp_load_precise_word reads them back by address and raw word.
int g_pgxp_active = 0;

namespace pgxp {

PGXPValue s_gte[32];
PGXPValue s_gpr[34];
// Starts at 1 so that zeroed storage, with generation 0, reads as stale.
uint32_t s_gen = 1;
int s_enabled;
int s_cpu_mode;
float s_tolerance = 0.5f;
// Nesting depth of suppress_begin and suppress_end; 0 means not suppressed.
uint32_t s_suppress;
PGXPStats s_stats;

namespace {

// 2 MiB of RAM in words, which makes kPages 512.
constexpr uint32_t kRamWords = 1u << 19;
constexpr uint32_t kPageWords = 1024;  // one 4 KiB page of RAM
constexpr uint32_t kPages = kRamWords / kPageWords;

PGXPValue s_scratch[256];
PGXPValue **s_ram_pages;  // kPages entries, taken on the first enable
uint64_t s_committed;
int s_deferred_invalidate;

// The top three address bits are ignored, so the cached and uncached segments share shadows. The
// first 8 MiB of a segment count as RAM, and the index mask folds them onto 2 MiB: 0x80200010 and
// 0x00000010 both give word 4.
bool is_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
bool is_scratch(uint32_t a) { return (a & 0x1FFFFC00u) == 0x1F800000u; }

void set_active() { g_pgxp_active = s_enabled && !s_suppress; }

}  // namespace

// True for RAM even where mem_find returns null because the page is not committed yet.
bool has_shadow(uint32_t a) { return (is_ram(a) && s_ram_pages) || is_scratch(a); }

PGXPValue *mem_find(uint32_t a) {
    if (is_scratch(a)) return &s_scratch[(a >> 2) & 0xFF];
    if (!is_ram(a) || !s_ram_pages) return nullptr;
    // Address 0x80012344 gives word 18641, which is entry 209 of page 18.
    const uint32_t index = (a >> 2) & (kRamWords - 1);
    PGXPValue *page = s_ram_pages[index / kPageWords];
    return page ? &page[index % kPageWords] : nullptr;
}

void mem_put(uint32_t a, const PGXPValue &v) {
    if (PGXPValue *s = mem_find(a)) {
        *s = v;
        return;
    }
    if (!is_ram(a) || !s_ram_pages || !(v.flags & (kX | kY))) return;
    const uint32_t index = (a >> 2) & (kRamWords - 1);
    PGXPValue *&page = s_ram_pages[index / kPageWords];
    // Reached only when the page is absent, so no page is overwritten. calloc leaves the other
    // entries at generation 0, hence stale.
    page = static_cast<PGXPValue *>(std::calloc(kPageWords, sizeof(PGXPValue)));
    if (!page) return;  // the shadow goes missing, never wrong
    s_committed += kPageWords * sizeof(PGXPValue);
    page[index % kPageWords] = v;
}

void advance_generation() {
    if (++s_gen != 0) return;
    // Wrapped: old generation stamps would come back to life; clear them all.
    if (s_ram_pages)
        for (uint32_t p = 0; p < kPages; p++)
            if (s_ram_pages[p]) std::memset(s_ram_pages[p], 0, kPageWords * sizeof(PGXPValue));
    std::memset(s_scratch, 0, sizeof s_scratch);
    std::memset(s_gpr, 0, sizeof s_gpr);
    std::memset(s_gte, 0, sizeof s_gte);
    s_gen = 1;
}

}  // namespace pgxp

using namespace pgxp;

void pgxp_set_enabled(int on) {
    on = on ? 1 : 0;
    // The page table is taken before s_enabled changes, so a failed allocation leaves tracking
    // off.
    if (on && !s_ram_pages) {
        // An array of page pointers: the size of a pointer is meant.
        // NOLINTNEXTLINE(bugprone-sizeof-expression)
        s_ram_pages = static_cast<PGXPValue **>(std::calloc(kPages, sizeof(PGXPValue *)));
        if (!s_ram_pages) return;  // tracking stays off
    } else if (on == s_enabled) {
        return;
    }
    s_enabled = on;
    // The switch is recorded at once, but dropping the shadows and raising the active flag wait
    // for the last pgxp_suppress_end.
    if (s_suppress) {
        s_deferred_invalidate = 1;
        g_pgxp_active = 0;
        return;
    }
    // Shadows from an earlier enabled period missed the writes made since, so they must not become
    // current again.
    advance_generation();
    set_active();
}

int pgxp_enabled() { return s_enabled; }
void pgxp_set_cpu_mode(int on) { s_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode() { return s_cpu_mode; }
void pgxp_set_tolerance(float tolerance) { s_tolerance = tolerance; }
float pgxp_tolerance() { return s_tolerance; }

void pgxp_get_stats(PGXPStats *out) {
    if (out) *out = s_stats;
}

void pgxp_suppress_begin() {
    if (++s_suppress == 0) {
        g_pgxp_active = s_enabled;
        return;
    }
    g_pgxp_active = 0;
}

void pgxp_suppress_end() {
    if (!s_suppress) return;
    if (--s_suppress) return;
    // Invalidates before the hooks can run again.
    if (s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        advance_generation();
    }
    g_pgxp_active = s_enabled;
}

void pgxp_invalidate_all() {
    if (s_suppress) {
        s_deferred_invalidate = 1;
        return;
    }
    advance_generation();
}

uint64_t pgxp_shadow_committed_bytes() { return s_committed; }

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word) {
    if (!g_pgxp_active) return;
    s_stats.produced++;
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    // A depth of 0 counts as unknown and leaves Z invalid.
    s_gte[14] = PGXPValue{x, y, z, (uint16_t)(z ? kX | kY | kZ : kX | kY), word, s_gen};
    // Register 15 mirrors the newest entry, register 14.
    s_gte[15] = s_gte[14];
}

void pgxp_gte_reg_written(uint32_t n, uint32_t value) {
    // Tests suppression rather than g_pgxp_active, so the reset also happens while tracking is
    // disabled.
    if (s_suppress || n > 31) return;
    s_gte[n] = cleared(value);
}

void pgxp_store_gte_reg(uint32_t address, uint32_t n) {
    if (!g_pgxp_active || !has_shadow(address)) return;
    const PGXPValue &r = s_gte[n & 31];
    // A stale register leaves the memory shadow as it was; readers compare its raw word with the
    // one they hold.
    if (!current(r)) return;
    s_stats.swc2_stores++;
    mem_put(address, r);
}

int pgxp_get_gte_sxy_checked(int i, uint32_t word, int check, int32_t *x, int32_t *y) {
    if (i < 0 || i > 3) return 0;
    // i = 0 to 2 selects SXY0 to SXY2, and 3 the mirror in register 15.
    const PGXPValue &r = s_gte[12 + i];
    if (!current(r) || (r.flags & (kX | kY)) != (kX | kY) || (check && r.value != word)) return 0;
    if (x) *x = r.x;
    if (y) *y = r.y;
    return 1;
}

int pgxp_get_gte_sxy(int i, int32_t *x, int32_t *y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z) {
    if (!s_enabled) return 0;
    const PGXPValue *m = mem_find(address);
    // The whole word must match, so a change in either half rejects both coordinates.
    if (!m || !current(*m) || m->value != word || (m->flags & (kX | kY)) != (kX | kY)) return 0;
    if (x) *x = m->x;
    if (y) *y = m->y;
    const bool z_valid = m->flags & kZ;
    if (z) *z = z_valid ? m->z : 0;
    // x and y are already written when this returns 0 for want of a depth.
    return z_valid && m->z != 0;
}

void pgxp_test_seed_gte_sxy(int i, uint32_t word, int32_t x, int32_t y, uint16_t z, int is_current) {
    if (i < 0 || i > 3) return;
    s_gte[12 + i] = PGXPValue{x, y, z, (uint16_t)(z ? kX | kY | kZ : kX | kY), word, is_current ? s_gen : 0};
}

void pgxp_test_get_gte_sxy(int i, uint32_t *word, int32_t *x, int32_t *y, uint16_t *z, int *valid) {
    if (i < 0 || i > 3) return;
    const PGXPValue &r = s_gte[12 + i];
    if (word) *word = r.value;
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (z) *z = r.z;
    if (valid) *valid = current(r) && (r.flags & (kX | kY)) == (kX | kY);
}

uint32_t pgxp_test_generation() { return s_gen; }
// Setting 0xFFFFFFFF makes the next advance_generation take its wrap path.
void pgxp_test_set_generation(uint32_t generation) { s_gen = generation; }
uint32_t pgxp_test_suppress_depth() { return s_suppress; }
int pgxp_test_active() { return g_pgxp_active; }
