// Dispatch into compiled overlays: validation by page generations and CRC,
// the range lookup for interior addresses, the gates, and the native call
// with its cycle-flush hook. Emulation thread only.
//
// Native code may leave these frames by a long jump (an exception escape or
// a state load at a check point): only plain data lives here, and the escape
// fix-ups put back what the epilogue would have.
#include <cstdlib>
#include <cstring>

#include "overlay/diag/overlay_probe.h"
#include "overlay/loader/overlay_callbacks.h"
#include "overlay/loader/overlay_dispatch.h"
#include "overlay/loader/overlay_irq_policy.h"
#include "overlay/loader/overlay_lazy_index.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_shadow.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"

OverlayDispatchState g_ovd;

namespace {

// Static game text: never loaded on demand, never remembered as a miss.
bool gated(uint32_t address, uint32_t phys) {
    // The first 64 KB of physical memory never gate, whatever the floor: 0x8000A000 masks to 0,
    // while 0x80012340 masks to 0x10000 and goes on to the floor and dirty tests.
    return (address & 0x1FFF0000u) && phys < g_overlay_region_floor && !dirty_ram_is_dirty(phys);
}

bool blocklisted(uint32_t phys) {
    for (int i = 0; i < g_ovd.block_count; ++i)
        if (g_ovd.block[i] == phys) return true;
    return false;
}

bool in_ranges(const OverlayCandidate &c, uint32_t phys) {
    for (int r = 0; r < c.range_count; ++r)
        if (phys >= c.starts[r] && phys - c.starts[r] < c.lengths[r]) return true;
    return false;
}

// A function is entered by range only when it begins at its lowest range.
bool range_candidate_matches(int32_t index, uint32_t phys) {
    OverlayCandidate &c = g_ovl.cands[index];
    if (c.state == CAND_BLOCKED || c.range_count < 1 || !in_ranges(c, phys)) return false;
    uint32_t lowest = c.starts[0];
    for (int r = 1; r < c.range_count; ++r)
        if (c.starts[r] < lowest) lowest = c.starts[r];
    // The cheap entry test comes first, so RAM is validated only for a function that could really
    // be entered here. With ranges at 0x1000 and 0x3000, entry 0x3000 is refused.
    return lowest == c.entry && overlay_validate_candidate(index, false);
}

bool better(int32_t a, int32_t b) {
    if (b < 0) return true;
    const OverlayCandidate &x = g_ovl.cands[a], &y = g_ovl.cands[b];
    // The higher flavour wins; on a tie the higher index does. The order in which candidates are
    // visited therefore does not change the result.
    return x.flavour != y.flavour ? x.flavour > y.flavour : a > b;
}

// The innermost running candidate's flush function, or null.
void (*innermost_flush())() {
    int depth = g_ovd.active_depth < OVERLAY_ACTIVE_CAP ? g_ovd.active_depth : OVERLAY_ACTIVE_CAP;
    return depth > 0 ? g_ovd.active[depth - 1].flush : nullptr;
}

// Returns true when the call counts as run, false when the caller must interpret it. The steps
// after the native call are skipped by a long jump, so what they restore must also be covered by
// overlay_dispatch_unwind.
bool run_native(CPUState *ctx, int32_t index, uint32_t address, bool range_run) {
    OverlayCandidate &c = g_ovl.cands[index];
    // The mask wraps the position because the ring size is a power of two: call 16384 reuses slot
    // 0. The slot number is kept because nested calls advance ring_pos before this one returns.
    const uint32_t slot = uint32_t(g_ovd.ring_pos++ & (OVERLAY_NATIVE_RING - 1));
    g_ovd.ring[slot] = {range_run ? address : c.entry | 0x80000000u, c.crc, uint32_t(s_frame_count), ++g_ovd.ring_seq,
                        0};
    g_ovd.stats.native_calls++;
    const uint32_t previous = g_ovd.inprogress;
    g_ovd.inprogress = c.entry;
    if (g_ovl.hot_counters) overlay_hot_count(c.entry);
    void (*flush)() = c.owner < MAX_LOADED_DLLS ? g_ovl.flush[c.owner] : nullptr;
    // Calls past the cap are counted but not recorded, so the decrement after the call still
    // balances. The 65th nested call makes the depth 65 and writes no entry.
    if (g_ovd.active_depth < OVERLAY_ACTIVE_CAP)
        g_ovd.active[g_ovd.active_depth] = {index, psx_exception_setjmp_epoch(), flush};
    g_ovd.active_depth++;
    g_ovd.stats.native++;
    // A range run enters through the same function pointer as an exact one, so the interior
    // address has to travel in ctx->pc.
    if (range_run) ctx->pc = address;
    const int32_t phase = g_exec_phase;
    void (*const saved)() = g_overlay_flush_pending_cycles;
    // The caller's pending cycles are flushed through its own hook before that hook is replaced,
    // so they are charged ahead of the callee's.
    if (saved) saved();
    g_overlay_flush_pending_cycles = flush;
    g_exec_phase = 2;
    c.fn(ctx);
    // Flush while the callee's hook is still installed, and before the pump, whose budget test
    // reads the cycle counter.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = saved;
    g_exec_phase = phase;
    overlay_post_dispatch_pump(ctx);
    if (g_ovd.active_depth > 0) g_ovd.active_depth--;
    g_ovd.ring[slot].returned = 1;
    g_ovd.inprogress = previous;
    // The shard had no label for the address, so the count moves from native to interpreted and
    // false sends the caller to the interpreter. native_calls keeps the attempt.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        g_ovd.stats.native--;
        g_ovd.stats.interpreted++;
        return false;
    }
    return true;
}

bool interpreted() {
    g_ovd.stats.interpreted++;
    return false;
}

// Step 6: the gates, then the native run.
bool gate_and_run(CPUState *ctx, int32_t index, uint32_t address, bool range_run) {
    OverlayCandidate &c = g_ovl.cands[index];
    const uint32_t phys = address & 0x1FFFFFFFu;
    const bool probed = overlay_probe_armed(phys);
    if (c.device_touch) {
        if (probed) overlay_probe_outcome(PROBE_DEVICE_TOUCH);
        return interpreted();
    }
    // Range entries back into the candidate being compared skip the shadow, switch and blocklist
    // gates, so a comparison neither starts itself again nor falls out of native code halfway.
    if (!(range_run && overlay_shadow_running() && overlay_shadow_candidate() == index)) {
        if (overlay_shadow_wants(index, address)) {
            // A comparison starts only at a function's entry and outside an exception. Other
            // requests are interpreted and counted in diff_gated.
            if (range_run || psx_get_in_exception()) {
                g_ovd.stats.diff_gated++;
                if (probed) overlay_probe_outcome(PROBE_DIFF_INTERIOR);
                return interpreted();
            }
            return overlay_shadow_run(ctx, index, address);
        }
        if (!g_ovd.native_exec) {
            g_ovd.stats.would_run_native++;
            if (probed) overlay_probe_outcome(PROBE_NATIVE_OFF);
            return interpreted();
        }
        // Blocking the entry stops the whole function. Blocking an interior address stops only
        // range runs that begin exactly there.
        if (blocklisted(c.entry) || (range_run && blocklisted(phys))) {
            g_ovd.block_hits++;
            g_ovd.stats.would_run_native++;
            if (probed) overlay_probe_outcome(PROBE_NATIVE_OFF);
            return interpreted();
        }
    }
    if (probed) overlay_probe_outcome(PROBE_NATIVE);
    return run_native(ctx, index, address, range_run);
}

// The first valid candidate of the entry's chain, or -1.
int32_t exact_candidate(int32_t first) {
    for (int32_t i = first; i >= 0; i = g_ovl.cands[i].next_same_entry) {
        // Blocked candidates must be skipped before validation, which does not test for that state
        // and would mark one valid again if its bytes matched.
        if (g_ovl.cands[i].state == CAND_BLOCKED) continue;
        if (overlay_validate_candidate(i, true)) return i;
    }
    return -1;
}

}  // namespace

// Callers must rule out CAND_BLOCKED first. valid_count changes only when a candidate enters or
// leaves CAND_VALID, so repeated checks in the same state leave it alone.
bool overlay_validate_candidate(int32_t index, bool count_revalidation) {
    OverlayCandidate &c = g_ovl.cands[index];
    const uint32_t sum = ovl_ranges_gen_sum(c.starts, c.lengths, c.range_count);
    if (sum == c.validated_gen && c.state == CAND_VALID) {
        g_ovd.stats.gen_fastpath++;
        return true;
    }
    // No page generation has moved since the last mismatch, so hashing again would give the same
    // answer.
    if (sum == c.validated_gen && c.state == CAND_STALE) return false;
    uint32_t crc = 0;
    const bool match = overlay_entry_matches_ram(memory_get_ram_ptr(), c.starts, c.lengths, c.range_count, c.crc, &crc);
    g_ovd.stats.rehashes++;
    g_ovl.last_crc = crc;
    // Stored for a match and a mismatch alike; both fast paths above depend on it.
    c.validated_gen = sum;
    if (match) {
        if (c.state != CAND_VALID) {
            if (count_revalidation) g_ovd.stats.revalidations++;
            g_ovl.valid_count++;
            c.state = CAND_VALID;
        }
        return true;
    }
    g_ovd.stats.rehash_misses++;
    if (c.state == CAND_VALID) {
        g_ovd.stats.invalidations++;
        if (g_ovl.valid_count > 0) g_ovl.valid_count--;
    }
    c.state = CAND_STALE;
    g_ovd.stats.stale_blocks++;
    return false;
}

int32_t overlay_find_by_range(uint32_t phys) {
    if (!overlay_loader_active() || phys >= 0x200000u) return -1;
    RangeLookup &slot = g_ovd.range_cache[(phys * 0x9E3779B1u) & (OVERLAY_RANGE_CACHE - 1)];
    // A cached candidate is validated again because RAM may have changed since. A cached -1 is
    // returned as it stands for as long as range_gen stays the same.
    if (slot.address == phys && slot.gen == g_ovl.range_gen &&
        (slot.cand < 0 || range_candidate_matches(slot.cand, phys)))
        return slot.cand;
    int32_t best = -1;
    // With range_overflow set the page lists are not used and the search goes through all
    // candidates, slower but with the same preference rule.
    if (g_ovl.range_overflow) {
        for (int32_t i = 0; i < g_ovl.cand_count; ++i)
            if (range_candidate_matches(i, phys) && better(i, best)) best = i;
    } else {
        // Lists are kept per 4 KB page: 0x00123456 looks in list 0x123. The 0x200000 limit above
        // keeps the index below 512.
        for (int32_t l = g_ovl.range_head[phys >> 12]; l >= 0; l = g_ovl.range_links[l].next) {
            int32_t i = g_ovl.range_links[l].item;
            if (range_candidate_matches(i, phys) && better(i, best)) best = i;
        }
    }
    slot = {phys, g_ovl.range_gen, best};
    return best;
}

// True means the call ran natively; false leaves it to the interpreter. The loop makes at most two
// passes, because a successful region load sets `loaded` and only an unloaded pass may try again.
bool overlay_loader_dispatch(CPUState *ctx, uint32_t address) {
    if (!g_ovl.active.load(std::memory_order_relaxed)) return false;
    const uint32_t phys = address & 0x1FFFFFFFu;
    const bool is_gated = gated(address, phys);
    // Tested before the lookups so that a known miss costs one probe. Gated addresses are never
    // put in this cache, so they skip it.
    if (!is_gated && overlay_miss_cached(phys)) {
        g_ovd.stats.miss_cache_hits++;
        return interpreted();
    }
    bool loaded = false;
    for (;;) {
        int32_t chosen = -1, fallback = -1;
        bool range_run = false;
        const int32_t first = ovl_entry_first(phys);
        // Once an entry chain exists, the range lookup is not consulted, even if no candidate in
        // the chain validates.
        if (first >= 0) {
            chosen = exact_candidate(first);
        } else if (g_psx_cps_mode) {
            const int32_t r = overlay_find_by_range(phys);
            if (overlay_probe_armed(phys)) overlay_probe_lookup(phys, r);
            if (is_gated) {
                if (r < 0) return interpreted();
                chosen = r;
                range_run = true;
            } else if (r >= 0 && (!g_ovl.cands[r].device_touch || !overlay_lazy_has_entry(phys))) {
                chosen = r;
                range_run = true;
            } else if (r >= 0 && loaded) {
                chosen = r;  // the gates send it to the interpreter
                range_run = true;
            } else {
                fallback = r;
            }
            if (range_run && !overlay_validate_candidate(chosen, false)) chosen = -1;
        }
        if (chosen >= 0) return gate_and_run(ctx, chosen, address, range_run);
        if (!loaded && !is_gated && overlay_try_load_region(phys)) {
            loaded = true;
            continue;
        }
        // The fallback reaches the gates without being remembered as a miss, so later dispatches
        // of this address do the lookup again.
        if (fallback >= 0) return gate_and_run(ctx, fallback, address, true);
        if (!is_gated) overlay_miss_remember(phys);
        return interpreted();
    }
}

bool overlay_loader_call_native(CPUState *ctx, uint32_t address) {
    if (!overlay_loader_active() || !g_ovd.native_exec) return false;
    const uint32_t phys = address & 0x1FFFFFFFu;
    // Addresses with neither a loaded nor a loadable entry return here, before the dispatcher can
    // count or remember them.
    if (ovl_entry_first(phys) < 0 && !overlay_lazy_has_entry(phys)) return false;
    OverlayRegsSnap snap;
    const bool fp = overlay_fp_enabled();
    if (fp) overlay_regs_snap(&snap, ctx);
    const bool unit = overlay_unit_defer_enabled();
    const int saved_depth = g_call_unit_depth;
    if (unit) {
        // The frame keeps the depth to go back to, since a long jump skips the lines after the
        // dispatch; overlay_dispatch_unwind then reads it.
        if (g_ovd.unit_depth < OVERLAY_ACTIVE_CAP)
            g_ovd.unit_frames[g_ovd.unit_depth] = {psx_exception_setjmp_epoch(), saved_depth};
        g_ovd.unit_depth++;
        // A depth of at least 1 makes the interrupt check points in overlay_irq_policy.cpp skip
        // their checks until this call returns.
        g_call_unit_depth = saved_depth + 1;
    }
    const bool ran = overlay_loader_dispatch(ctx, address);
    if (unit) {
        g_call_unit_depth = saved_depth;
        if (g_ovd.unit_depth > 0) g_ovd.unit_depth--;
    }
    if (ran && fp) overlay_fp_log(address, &snap, ctx, 1);
    return ran;
}

bool overlay_loader_is_candidate(uint32_t phys) { return overlay_loader_active() && ovl_exact_test(phys); }

// Blocks a running candidate whose own code is being written. The native call in progress is not
// stopped; the new state affects later lookups.
void overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    const int depth = g_ovd.active_depth < OVERLAY_ACTIVE_CAP ? g_ovd.active_depth : OVERLAY_ACTIVE_CAP;
    for (int i = 0; i < depth; ++i) {
        OverlayCandidate &c = g_ovl.cands[g_ovd.active[i].cand];
        // A recursive function can be on the stack more than once; this keeps it from being
        // counted again.
        if (c.state == CAND_BLOCKED) continue;
        bool overlaps = false;
        for (int r = 0; r < c.range_count && !overlaps; ++r)
            overlaps = uint64_t(phys) < uint64_t(c.starts[r]) + c.lengths[r] && c.starts[r] < uint64_t(phys) + size;
        if (!overlaps) continue;
        c.state = CAND_BLOCKED;
        g_ovd.stats.selfmod_blocks++;
        if (g_ovl.valid_count > 0) g_ovl.valid_count--;
        g_ovd.last_selfwrite = {g_debug_last_store_pc, address, size};
        ovl_msg(true, "blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry | 0x80000000u, address);
    }
}

void overlay_loader_resync_validation_after_restore() {
    // Moving the stored sum by half the 32-bit range, such as 5 to 0x80000005, makes it differ
    // from the current one, so the next validation hashes RAM instead of taking a fast path.
    for (int32_t i = 0; i < g_ovl.cand_count; ++i) g_ovl.cands[i].validated_gen -= 0x80000000u;
}

void overlay_dispatch_unwind(bool all, uint64_t epoch) {
    // The installed hook belongs to a call about to be dropped, so its cycles are flushed before
    // the stack changes.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    int depth = g_ovd.active_depth < OVERLAY_ACTIVE_CAP ? g_ovd.active_depth : OVERLAY_ACTIVE_CAP;
    while (depth > 0 && (all || g_ovd.active[depth - 1].epoch >= epoch)) depth--;
    // For recorded epochs 3, 3 and 5, unwinding to epoch 5 leaves a depth of 2. Calls beyond the
    // recorded 64 are dropped too, as the depth was clamped.
    g_ovd.active_depth = depth;
    g_ovd.inprogress = depth > 0 ? g_ovl.cands[g_ovd.active[depth - 1].cand].entry : 0;
    g_overlay_flush_pending_cycles = innermost_flush();
    int units = g_ovd.unit_depth < OVERLAY_ACTIVE_CAP ? g_ovd.unit_depth : OVERLAY_ACTIVE_CAP;
    while (units > 0 && (all || g_ovd.unit_frames[units - 1].epoch >= epoch)) {
        units--;
        // Going from the innermost frame outwards, the last value written is that of the outermost
        // dropped frame: saved depths 0 and 1 end at 0.
        g_call_unit_depth = g_ovd.unit_frames[units].saved_depth;
    }
    g_ovd.unit_depth = units;
}

// Must come before overlay_dispatch_read_env, whose blocklist entries and native switch it would
// otherwise wipe.
void overlay_dispatch_reset() {
    g_ovd.stats = OverlayDispatchStats{};
    for (RangeLookup &slot : g_ovd.range_cache) slot = {0, 0, -1};
    g_ovd.active_depth = 0;
    g_ovd.unit_depth = 0;
    g_ovd.inprogress = 0;
    g_ovd.native_exec = 1;
    g_ovd.block_count = 0;
    g_ovd.block_hits = 0;
    std::memset(g_ovd.ring, 0, sizeof g_ovd.ring);
    g_ovd.ring_pos = 0;
    g_ovd.ring_seq = 0;
    std::memset(g_ovd.hot, 0, sizeof g_ovd.hot);
    g_ovd.last_selfwrite = {};
}

void overlay_hot_count(uint32_t entry) {
    HotSlot &h = g_ovd.hot[((entry >> 2) * 0x9E3779B1u) & (OVERLAY_HOT_SLOTS - 1)];
    // One entry per slot: a colliding entry evicts the old one and starts from zero, so a count
    // covers only the time since the entry last took the slot.
    if (h.entry != entry) h = {entry, 0};
    h.count++;
}

int overlay_loader_set_native_exec(int on) { return g_ovd.native_exec = on != 0; }
int overlay_loader_get_native_exec() { return g_ovd.native_exec; }

int overlay_loader_native_block_add(uint32_t address) {
    // Stored as a physical address, so 0x80123450 and 0xA0123450 are the same entry.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (blocklisted(phys)) return g_ovd.block_count;
    if (g_ovd.block_count >= OVERLAY_BLOCK_CAP) return -1;
    g_ovd.block[g_ovd.block_count++] = phys;
    return g_ovd.block_count;
}

void overlay_loader_native_block_clear() {
    g_ovd.block_count = 0;
    g_ovd.block_hits = 0;
}

int overlay_loader_native_block_list(uint32_t *out, int capacity) {
    for (int i = 0; i < g_ovd.block_count && i < capacity; ++i) out[i] = g_ovd.block[i];
    return g_ovd.block_count;
}

uint64_t overlay_loader_native_block_hits() { return g_ovd.block_hits; }
uint32_t overlay_loader_native_inprogress() { return g_ovd.inprogress; }
uint32_t overlay_loader_get_inprogress() { return g_ovd.inprogress; }
int overlay_loader_call_unit_depth() { return g_call_unit_depth; }

void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint64_t) {
    overlay_dispatch_unwind(false, epoch);
    overlay_shadow_escape_cleanup(false, epoch);
}

void overlay_loader_shadow_scheduler_escape_fixup() {
    overlay_dispatch_unwind(true, 0);
    overlay_shadow_escape_cleanup(true, 0);
}

void overlay_dispatch_read_env() {
    if (const char *v = psx_env_text(PsxEnv::PSX_NATIVE_BLOCK)) {
        int seeded = 0;
        for (const char *p = v; *p;) {
            if (*p == ' ' || *p == '\t' || *p == ',') {
                ++p;
                continue;
            }
            char *end = nullptr;
            // Base 0 accepts hexadecimal, octal and decimal. "0x80123450,1193040" seeds one entry,
            // since 1193040 is 0x123450, the same physical address.
            unsigned long address = std::strtoul(p, &end, 0);
            if (end == p) {  // not a number: skip the word
                while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
                continue;
            }
            p = end;
            if (address == 0 || address > 0xFFFFFFFFul) continue;
            const int before = g_ovd.block_count;
            // A duplicate returns the old count and a full list returns -1, so neither is reported
            // as seeded.
            if (overlay_loader_native_block_add(uint32_t(address)) > before) seeded++;
        }
        ovl_msg(false, "PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", seeded, seeded == 1 ? "y" : "ies",
                v);
    }
    if (psx_env_flag(PsxEnv::PSX_OVERLAY_NATIVE_OFF)) {
        g_ovd.native_exec = 0;
        ovl_msg(false, "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Forced interpretation runs every guest instruction through the
    // interpreter: no compiled overlay either.
    if (psx_env_flag(PsxEnv::PSX_FORCE_INTERP)) {
        g_ovd.native_exec = 0;
        ovl_msg(false, "PSX_FORCE_INTERP set: native overlay exec OFF");
    }
}
