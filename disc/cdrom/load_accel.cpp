// The VSync query routine's replacement and its cycle skip.
#include "disc/cdrom/vsync_query.h"

#include <cstdio>

#include "disc/cdrom/cdrom.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/psx_contract.h"

namespace {

// Stands in for one guest routine when it is called with the query argument.
// psx_vsync_query_hle_run checks the address, the switches and the guest's pointers, may move the
// clock to the next device event, and then performs the routine's loads, stores and timing.
// psx_vsync_query_hle_configure has to supply the addresses first. A refused call returns 0 before
// any guest register is changed, and the counters tell which check refused it.
constexpr uint32_t kQueryMode = 0xFFFFFFFFu;  // first argument of a query
constexpr uint32_t kGpuStat = 0x1F801814, kTimer1Count = 0x1F801110;
constexpr uint32_t kSkipMin = 65, kSkipMax = 1200000;
constexpr uint32_t kNearEvent = 64;  // closer than this: wait for the drive instead

// Only the first count entries are valid; they are nonzero and distinct.
struct SiteList {
    uint32_t sites[VSYNC_QUERY_SITE_CAP];
    int count;
};

// Guest addresses; func 0 means not configured. The two _ptr fields locate variables that
// themselves hold a device register's address.
struct Config {
    uint32_t func, counter, gpustat_ptr, timer1_ptr, timer1_cache;
};

Config s_cfg;
int s_accel_enabled = 1;
int s_horizon_enabled = 1;
int s_extra_horizon_enabled = 1;
int s_horizon_any = 0;
SiteList s_horizon_sites, s_extra_horizon_sites;
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
uint64_t s_horizon_hits, s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

bool contains(const SiteList &l, uint32_t a) {
    for (int i = 0; i < l.count; i++)
        if (l.sites[i] == a) return true;
    return false;
}

void add_site(SiteList &l, uint32_t a) {
    // Zero, a repeated site and a site beyond the capacity are dropped without notice.
    if (a == 0 || contains(l, a) || l.count >= VSYNC_QUERY_SITE_CAP) return;
    l.sites[l.count++] = a;
}

uint32_t guest_word(uint32_t address) { return psx_read_word(address); }

// Moves the clock to the next device event while the guest waits for the
// drive during a load. The skip changes guest time, so it asks only what the
// drive's saved state shows (cdrom_load_wait_active), never the host frame
// count or the burst records behind cdrom_load_in_progress: a machine restored
// from a snapshot, or a netplay peer, then skips exactly where the original
// run did.
void skip_to_next_event(uint32_t site) {
    const bool horizon = contains(s_horizon_sites, site);
    // A site on both lists counts as an ordinary one, so the extra switch does not affect it.
    const bool extra = !horizon && contains(s_extra_horizon_sites, site);
    if (!s_horizon_enabled || !cdrom_load_wait_active()) return;
    if (!(s_horizon_any || horizon || (extra && s_extra_horizon_enabled))) return;
    uint32_t g = cycles_to_next_event();
    // With the next event 40 cycles away and 5000 reported for the drive, the clock moves by 5000.
    // If the drive's figure is below 65 as well, nothing is skipped.
    if (g <= kNearEvent) g = cdrom_cycles_to_irq(0xFF);
    if (g < kSkipMin || g > kSkipMax) return;
    psx_advance_cycles(g);
    // A site on the extra list is counted here even when s_horizon_any was what let it through.
    if (extra) {
        s_extra_horizon_hits++;
        s_extra_horizon_cycles += g;
    } else {
        s_horizon_hits++;
        s_horizon_cycles += g;
    }
}

// Timed load into register `rt` of the routine (0 discards the value).
void load(CPUState *ctx, int rt, int base, uint32_t address) {
    // The mask names the register the address comes from, for the timing model.
    uint32_t v = psx_cyc_load_word(ctx, address, rt, 1u << base);
    if (rt) ctx->r[rt] = v;
}

void store(CPUState *ctx, int rt, int16_t offset) {
    // A store depends on two registers, the value and sp, so both bits are set.
    psx_cyc_step(ctx, 1u << rt | 1u << 29);
    ctx->write_word(ctx->r[29] + (uint32_t)(int32_t)offset, ctx->r[rt]);
}

// The routine's guest-visible effects and instruction timing: prologue,
// device reads for timing, the two variables it returns, epilogue.
void perform(CPUState *ctx) {
    const uint32_t f = s_cfg.func;
    // Kept from entry because r31 is reloaded from the stack below, while the last check and the
    // final pc need the caller's address.
    const uint32_t ra = ctx->r[31];
    // Fetches are charged per 16-byte instruction cache line. The path goes from f + 64 straight
    // to f + 304, so the lines between are not charged.
    psx_icache_fetch(ctx, f);
    psx_cyc_step(ctx, 1u << 2);  // lui v0
    load(ctx, 2, 2, s_cfg.gpustat_ptr);
    psx_cyc_step(ctx, 1u << 3);  // lui v1
    load(ctx, 3, 3, s_cfg.timer1_ptr);
    psx_cyc_step(ctx, 1u << 29);  // addiu sp, sp, -32
    // Lowered before the stores, which put ra, s1 and s0 at 24, 20 and 16 above the new sp.
    ctx->r[29] -= 32;
    psx_icache_fetch(ctx, f + 16);
    store(ctx, 31, 24);
    store(ctx, 17, 20);
    store(ctx, 16, 16);
    psx_icache_fetch(ctx, f + 32);
    psx_cyc_load_word(ctx, kGpuStat, 0, 1u << 2);      // read for timing only
    psx_cyc_load_word(ctx, kTimer1Count, 0, 1u << 3);  // read for timing only
    psx_icache_fetch(ctx, f + 48);
    load(ctx, 3, 3, s_cfg.timer1_cache);
    psx_icache_fetch(ctx, f + 64);
    // Flushed before the check, here and twice below, so that the batched cycles are on the clock
    // when interrupts are examined.
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, f + 64);
    // Loaded after the check on purpose: a handler served there may change the counter, and v0
    // then returns the new value.
    load(ctx, 2, 2, s_cfg.counter);
    psx_icache_fetch(ctx, f + 304);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, f + 304);
    psx_icache_fetch(ctx, f + 320);
    // Real loads from the guest stack, addressed while sp is still lowered.
    load(ctx, 31, 29, ctx->r[29] + 24);
    load(ctx, 17, 29, ctx->r[29] + 20);
    load(ctx, 16, 29, ctx->r[29] + 16);
    psx_cyc_step(ctx, 1u << 31);  // jr ra
    psx_cyc_step(ctx, 1u << 29);  // addiu sp, sp, 32 (delay slot)
    ctx->r[29] += 32;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, ra);
    ctx->pc = ra;
}

}  // namespace

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    s_cfg = Config{func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr};
    // The published copy of the address has to follow s_cfg.func, here and in the reset.
    g_vsync_query_hle_func = func;
}

// This setter and the three below return the stored setting, normalised to 0 or 1.
int psx_vsync_query_hle_set_enabled(int flag) { return s_accel_enabled = flag != 0; }
int psx_vsync_query_hle_set_horizon_enabled(int flag) { return s_horizon_enabled = flag != 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag) { return s_extra_horizon_enabled = flag != 0; }
int psx_vsync_query_hle_set_horizon_any(int flag) { return s_horizon_any = flag != 0; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t a) { add_site(s_horizon_sites, a); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t a) { add_site(s_extra_horizon_sites, a); }
int psx_vsync_query_hle_event_horizon_count(int extra) {
    return extra ? s_extra_horizon_sites.count : s_horizon_sites.count;
}
// Old entries stay in the arrays but are out of reach, since lookups stop at count.
void psx_vsync_query_hle_clear_sites() { s_horizon_sites.count = s_extra_horizon_sites.count = 0; }

uint32_t g_vsync_query_hle_func;

int psx_vsync_query_hle_run(CPUState *ctx, uint32_t address) {
    if (s_cfg.func == 0 || address != s_cfg.func) return 0;
    s_calls++;
    // The mode counter covers both a disabled replacement and a call with another argument.
    if (!s_accel_enabled || ctx->r[4] != kQueryMode) {
        s_fallback_mode++;
        return 0;
    }
    if (g_psx_precise_slice) {
        s_fallback_diagnostic++;
        return 0;
    }
    // Both variables must hold the expected device addresses; otherwise the configured layout does
    // not fit what is in memory now.
    if (guest_word(s_cfg.gpustat_ptr) != kGpuStat || guest_word(s_cfg.timer1_ptr) != kTimer1Count) {
        s_fallback_layout++;
        return 0;
    }
    s_handled++;
    // The return address identifies the waiting call site. The skip comes first so that perform
    // loads the counter as it stands after the skipped time.
    skip_to_next_event(ctx->r[31]);
    perform(ctx);
    return 1;
}

int psx_vsync_query_hle_stats_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    typedef unsigned long long ull;
    int n = std::snprintf(
        buffer, (size_t)size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_accel_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (ull)s_calls, (ull)s_handled,
        (ull)s_fallback_mode, (ull)s_fallback_diagnostic, (ull)s_fallback_layout, (unsigned)s_horizon_sites.count,
        (ull)s_horizon_hits, (ull)s_horizon_cycles, (unsigned)s_extra_horizon_sites.count, (ull)s_extra_horizon_hits,
        (ull)s_extra_horizon_cycles);
    // Reports what fits when the text is cut: at most size - 1 characters.
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

void psx_vsync_query_hle_horizon_totals(uint64_t *hits, uint64_t *cycles) {
    // Either pointer may be null; the totals combine ordinary and extra sites.
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}

void psx_vsync_query_hle_reset() {
    s_cfg = Config{};
    g_vsync_query_hle_func = 0;
    // The three switches start on, but with no function configured nothing is replaced until the
    // next configure call.
    s_accel_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    psx_vsync_query_hle_clear_sites();
    s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
    s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
}
