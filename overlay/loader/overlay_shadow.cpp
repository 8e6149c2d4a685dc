// The shadow comparison. The interpreter's run is the real one; the native
// run happens on a copy of the start state while every replay is active, so
// the bus serves its loads from the recorded trace and drops its stores, the
// cycle count runs on a side copy from the start cycle and the GTE's side
// effects are sandboxed.
//
// The native run may leave by a long jump (an exception escape or the
// scheduler): only plain data lives in these frames, and the escape fix-ups
// put back everything the comparison changed.
#include "overlay/loader/overlay_shadow.h"

#include <cstdlib>
#include <cstring>

#include "gpu/gte/gte_precision.h"
#include "overlay/loader/overlay_dispatch_state.h"
#include "overlay/loader/overlay_irq_policy.h"
#include "overlay/loader/overlay_loader_state.h"
#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"

namespace {

// What entering a comparison changes, saved to be put back.
struct ShadowSaved {
    int native_exec;
    OverlayIrqSuppressState irq;
    int mmio_watch;
    int32_t exec_phase;
    int call_bail;
    uint32_t debug_func;
};

// Which replays the native run began (each ends exactly once).
struct ReplaysBegun {
    bool loads_stores, icache, cycles, gte;
};

struct ShadowState {
    int diff_mode = 0;
    uint32_t diff_addr = 0;  // physical
    bool in_shadow = false;
    bool native_open = false;  // the candidate's native run is under way
    bool scheduler_bail = false;
    bool recording = false;  // the load/store recording of the interpreter's run is ours
    int32_t cand = -1;       // marked while its native run is under way
    uint64_t epoch = 0;
    ShadowSaved saved{};
    ReplaysBegun begun{};
    OverlayShadowCounters counters{};
    OverlayShadowRecord records[OVERLAY_SHADOW_RECORDS];
    int record_count = 0;
    OverlayShadowDetail detail{};
};
ShadowState s_sh;

bool ranges_overlap(const OverlayCandidate &a, const OverlayCandidate &b) {
    for (int i = 0; i < a.range_count; ++i)
        for (int j = 0; j < b.range_count; ++j)
            if (uint64_t(a.starts[i]) < uint64_t(b.starts[j]) + b.lengths[j] &&
                uint64_t(b.starts[j]) < uint64_t(a.starts[i]) + a.lengths[i])
                return true;
    return false;
}

bool contains(const OverlayCandidate &c, uint32_t phys) {
    for (int r = 0; r < c.range_count; ++r)
        if (phys >= c.starts[r] && phys - c.starts[r] < c.lengths[r]) return true;
    return false;
}

// Every candidate without a diff address; with one, those that are entered
// there, hold it in a range, or overlap a range of a candidate entered there.
bool selected_for_diff(int32_t index) {
    if (!s_sh.diff_addr) return true;
    const OverlayCandidate &c = g_ovl.cands[index];
    if (c.entry == s_sh.diff_addr || contains(c, s_sh.diff_addr)) return true;
    for (int32_t i = ovl_entry_first(s_sh.diff_addr); i >= 0; i = g_ovl.cands[i].next_same_entry)
        if (ranges_overlap(c, g_ovl.cands[i])) return true;
    return false;
}

void enter() {
    s_sh.in_shadow = true;
    s_sh.cand = -1;
    s_sh.epoch = psx_exception_setjmp_epoch();
    s_sh.saved = {g_ovd.native_exec, overlay_irq_suppress_save(), g_shadow_mmio_watch, g_exec_phase,
                  g_psx_call_bail,   g_debug_current_func_addr};
    OverlayIrqSuppressState forced = s_sh.saved.irq;
    forced.suppress = 1;
    overlay_irq_suppress_restore(forced);
    g_ovd.native_exec = 0;
    s_sh.scheduler_bail = false;
    s_sh.begun = {};
}

void leave() {
    s_sh.in_shadow = false;
    s_sh.native_open = false;
    s_sh.cand = -1;
    overlay_irq_suppress_restore(s_sh.saved.irq);
    g_ovd.native_exec = s_sh.saved.native_exec;
}

// Ends what the native run began, in reverse order; the native end cycle.
uint64_t end_replays() {
    uint64_t end = 0;
    if (s_sh.begun.gte) gte_replay_side_effects_end();
    if (s_sh.begun.cycles) end = psx_cycle_replay_end();
    if (s_sh.begun.icache) psx_icache_shadow_replay_end();
    s_sh.begun.gte = s_sh.begun.cycles = s_sh.begun.icache = false;
    return end;
}

// Runs the candidate on `sb` inside the replays; false when a replay did not begin.
bool run_native(OverlayCandidate &c, CPUState *sb, uint64_t start_cycle, uint32_t expected) {
    s_sh.begun.loads_stores = ls_shadow_replay_begin();
    s_sh.begun.icache = s_sh.begun.loads_stores && psx_icache_shadow_replay_begin();
    s_sh.begun.cycles = s_sh.begun.icache && psx_cycle_replay_begin(start_cycle);
    s_sh.begun.gte = s_sh.begun.cycles && gte_replay_side_effects_begin() == 1;
    if (!s_sh.begun.gte) return false;
    s_sh.cand = int32_t(&c - g_ovl.cands);
    s_sh.native_open = true;
    void (*const saved)() = g_overlay_flush_pending_cycles;
    if (saved) saved();
    g_overlay_flush_pending_cycles = c.owner < MAX_LOADED_DLLS ? g_ovl.flush[c.owner] : nullptr;
    g_exec_phase = 2;
    c.fn(sb);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = saved;
    for (int n = 0; sb->pc && !g_psx_call_bail && (sb->pc & 0x1FFFFFFFu) != (expected & 0x1FFFFFFFu) &&
                    n < OVERLAY_SHADOW_CONTINUATIONS;
         ++n) {
        const uint32_t pc = sb->pc;
        sb->pc = 0;
        g_exec_phase = 3;
        // RAM code goes through the dirty-RAM dispatch, which stops where the
        // call returns to `expected` as the interpreter's run did.
        if ((pc & 0x1FFFFFFFu) < 0x200000u) {
            if (!dirty_ram_dispatch(sb, pc, expected)) psx_dispatch_call(sb, pc, expected);
        } else {
            psx_dispatch_call(sb, pc, expected);
        }
    }
    s_sh.native_open = false;
    s_sh.cand = -1;
    return true;
}

// The first difference in the comparison's order: kind, index, the two values.
struct Difference {
    int32_t kind = 0, index = -1;
    uint32_t native = 0, interp = 0;
};

template <class T>
bool first_in(const T *n, const T *i, int count, int32_t kind, Difference &d) {
    for (int k = 0; k < count; ++k) {
        if (n[k] == i[k]) continue;
        d = {kind, k, uint32_t(n[k]), uint32_t(i[k])};
        return true;
    }
    return false;
}

template <class T>
bool differs(T n, T i, int32_t kind, Difference &d) {
    if (n == i) return false;
    d = {kind, 0, uint32_t(n), uint32_t(i)};
    return true;
}

// A run that went back to its caller leaves either 0 or the return address
// as its resume PC: both mean the same.
uint32_t resume_pc(uint32_t pc, uint32_t expected) { return (pc & 0x1FFFFFFFu) == (expected & 0x1FFFFFFFu) ? 0 : pc; }

Difference compare(const CPUState &n, const CPUState &i, uint32_t expected, uint64_t native_cycles,
                   uint64_t interp_cycles) {
    Difference d;
    (void)(differs(resume_pc(n.pc, expected), resume_pc(i.pc, expected), SHADOW_KIND_RESUME_PC, d) ||
           first_in(n.r, i.r, 32, SHADOW_KIND_GPR, d) || differs(n.hi, i.hi, SHADOW_KIND_HI, d) ||
           differs(n.lo, i.lo, SHADOW_KIND_LO, d) || first_in(n.cop0, i.cop0, 32, SHADOW_KIND_COP0, d) ||
           first_in(n.gte_data, i.gte_data, 32, SHADOW_KIND_GTE_DATA, d) ||
           first_in(n.gte_ctrl, i.gte_ctrl, 32, SHADOW_KIND_GTE_CTRL, d) ||
           differs(n.muldiv_busy_until, i.muldiv_busy_until, SHADOW_KIND_MULDIV_BUSY, d) ||
           differs(n.gte_busy_until, i.gte_busy_until, SHADOW_KIND_GTE_BUSY, d) ||
           first_in(n.ld_count, i.ld_count, 33, SHADOW_KIND_LOAD_SCOREBOARD, d) ||
           differs(n.ld_current, i.ld_current, SHADOW_KIND_LOAD_CURRENT, d) ||
           differs(n.ld_previous, i.ld_previous, SHADOW_KIND_LOAD_PREVIOUS, d) ||
           differs(n.ld_pending, i.ld_pending, SHADOW_KIND_LOAD_PENDING, d) ||
           differs(n.ld_latency, i.ld_latency, SHADOW_KIND_LOAD_LATENCY, d) ||
           differs(native_cycles, interp_cycles, SHADOW_KIND_CYCLES, d));
    if (d.kind != SHADOW_KIND_GPR && d.kind != SHADOW_KIND_LOAD_SCOREBOARD && d.kind != SHADOW_KIND_COP0 &&
        d.kind != SHADOW_KIND_GTE_DATA && d.kind != SHADOW_KIND_GTE_CTRL && d.kind)
        d.index = 0;
    return d;
}

void snap_regs(const CPUState &s, uint32_t out[34]) {
    std::memcpy(out, s.r, sizeof s.r);
    out[32] = s.hi;
    out[33] = s.lo;
}

// What the replay of loads and stores reported.
struct ReplayReport {
    bool matched = false;
    uint32_t trace_ops = 0, replay_ops = 0, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
};

void record_divergence(int32_t cand, const Difference &d, const CPUState &native, const CPUState &interp,
                       uint64_t native_cycles, uint64_t interp_cycles, const ReplayReport &r, bool bail) {
    OverlayCandidate &c = g_ovl.cands[cand];
    s_sh.counters.divergences++;
    c.diff_passes = 0;
    c.device_touch = 1;
    if (bail && c.state != CAND_BLOCKED) {
        c.state = CAND_BLOCKED;
        if (g_ovl.valid_count > 0) g_ovl.valid_count--;
        ovl_msg(true, "blacklist shadow scheduler divergence 0x%08X", c.entry | 0x80000000u);
    }
    if (!s_sh.detail.captured) {
        s_sh.detail.captured = 1;
        s_sh.detail.addr = c.entry | 0x80000000u;
        snap_regs(native, s_sh.detail.native);
        snap_regs(interp, s_sh.detail.interp);
    }
    if (s_sh.record_count >= OVERLAY_SHADOW_RECORDS) return;
    int same_entry = 0;
    for (int k = 0; k < s_sh.record_count; ++k) same_entry += s_sh.records[k].addr == (c.entry | 0x80000000u);
    if (same_entry >= OVERLAY_SHADOW_RECORDS_PER_ENTRY) return;
    OverlayShadowRecord &rec = s_sh.records[s_sh.record_count++];
    rec = {};
    rec.seq = s_sh.counters.comparisons;
    rec.addr = c.entry | 0x80000000u;
    rec.kind = d.kind;
    rec.index = d.index;
    rec.cycle_native = native_cycles;
    rec.cycle_interp = interp_cycles;
    rec.trace_ops = r.trace_ops;
    rec.replay_ops = r.replay_ops;
    rec.trace_kind = int32_t(r.kind);
    rec.trace_pc = r.pc;
    rec.trace_addr = r.addr;
    rec.trace_expected = r.expected;
    rec.trace_actual = r.actual;
    rec.reg = d.kind == SHADOW_KIND_GPR ? d.index : -1;
    rec.reg_native = d.native;
    rec.reg_interp = d.interp;
    rec.hi = d.kind == SHADOW_KIND_HI;
    rec.lo = d.kind == SHADOW_KIND_LO;
    rec.ram_off = -1;
}

}  // namespace

int overlay_loader_set_diff_mode(int on) { return s_sh.diff_mode = on != 0; }
int overlay_shadow_diff_mode() { return s_sh.diff_mode; }
void overlay_shadow_set_diff_address(uint32_t address) { s_sh.diff_addr = address & 0x1FFFFFFFu; }

void overlay_shadow_read_env() {
    if (psx_env_flag(PsxEnv::PSX_OVERLAY_DIFF)) s_sh.diff_mode = 1;
    if (int64_t n = 0; psx_env_number(PsxEnv::PSX_OVERLAY_DIFF_ADDR, &n)) overlay_shadow_set_diff_address(uint32_t(n));
    if (s_sh.diff_mode) ovl_msg(false, "shadow comparison on (diff address 0x%08X)", s_sh.diff_addr);
}

void overlay_shadow_reset() {
    s_sh.diff_mode = 0;
    s_sh.diff_addr = 0;
    s_sh.in_shadow = s_sh.native_open = s_sh.scheduler_bail = s_sh.recording = false;
    s_sh.cand = -1;
    s_sh.counters = {};
    s_sh.record_count = 0;
    s_sh.detail = {};
}

bool overlay_shadow_running() { return s_sh.in_shadow; }
int32_t overlay_shadow_candidate() { return s_sh.in_shadow ? s_sh.cand : -1; }

bool overlay_shadow_wants(int32_t cand, uint32_t address) {
    if (!s_sh.diff_mode || s_sh.in_shadow || (address & 0x1FFFFFFFu) <= 0xFFFFu) return false;
    if (!s_sh.diff_addr && g_ovl.cands[cand].diff_passes >= OVERLAY_SHADOW_PASS_LIMIT) return false;
    return selected_for_diff(cand);
}

bool overlay_shadow_run(CPUState *ctx, int32_t cand, uint32_t address) {
    enter();
    CPUState start = *ctx;
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint32_t expected = ctx->r[31];

    // The interpreter, for real.
    const bool recording = s_sh.recording = ls_shadow_record_begin();
    const bool icache_recording = recording && psx_icache_shadow_record_begin();
    dirty_ram_dispatch(ctx, address, expected);
    ReplayReport report;
    int saw_exception = 0;
    const bool trace_whole = recording && ls_shadow_record_end(&report.trace_ops, &saw_exception);
    s_sh.recording = false;
    s_sh.counters.comparisons++;
    const uint64_t interp_cycles = psx_get_cycle_count() - start_cycle;
    if (!recording || !icache_recording || !trace_whole || saw_exception) {
        s_sh.counters.skipped++;
        if (icache_recording) psx_icache_shadow_abort();
        leave();
        return true;
    }

    // The candidate, on a copy of the start state inside the replays; what
    // the native run may move is put back to where the interpreter left it.
    OverlayCandidate &c = g_ovl.cands[cand];
    const uint32_t debug_func = g_debug_current_func_addr;
    const OverlayIrqSuppressState irq = overlay_irq_suppress_save();
    const int call_bail = g_psx_call_bail;
    CPUState sb = start;
    const bool began = run_native(c, &sb, start_cycle, expected);
    const bool bail = s_sh.scheduler_bail;
    const uint64_t native_end = end_replays();
    if (s_sh.begun.loads_stores)
        report.matched = ls_shadow_replay_end(&report.replay_ops, &report.kind, &report.pc, &report.addr,
                                              &report.expected, &report.actual);
    s_sh.begun.loads_stores = false;
    psx_icache_shadow_abort();
    g_debug_current_func_addr = debug_func;
    overlay_irq_suppress_restore_counters(irq);
    g_psx_call_bail = call_bail;
    g_exec_phase = s_sh.saved.exec_phase;

    const uint64_t native_cycles = native_end - start_cycle;
    Difference d;
    if (!began || !report.matched) {
        d = {SHADOW_KIND_REPLAY, 0, 0, 0};
    } else {
        d = compare(sb, *ctx, expected, native_cycles, interp_cycles);
        if (!d.kind && bail) d = {SHADOW_KIND_THREAD_SWITCH, 0, 0, 0};
    }
    if (!d.kind) {
        if (c.diff_passes < OVERLAY_SHADOW_PASS_LIMIT) c.diff_passes++;
    } else {
        record_divergence(cand, d, sb, *ctx, began ? native_cycles : 0, interp_cycles, report, bail);
    }
    leave();
    return true;
}

void overlay_shadow_escape_cleanup(bool all, uint64_t epoch) {
    if (!s_sh.in_shadow || (!all && s_sh.epoch < epoch)) return;
    if (s_sh.cand >= 0) {
        OverlayCandidate &c = g_ovl.cands[s_sh.cand];
        c.diff_passes = 0;
        c.device_touch = 1;
    }
    end_replays();
    if (s_sh.begun.loads_stores) ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    s_sh.begun.loads_stores = false;
    psx_icache_shadow_abort();
    if (s_sh.recording) ls_shadow_abort();
    s_sh.recording = false;
    s_sh.counters.escapes++;
    if (s_sh.native_open) {
        s_sh.counters.escapes_native++;
        gte_precision_speculative_end();
    }
    g_debug_current_func_addr = s_sh.saved.debug_func;
    g_psx_call_bail = s_sh.saved.call_bail;
    g_exec_phase = s_sh.saved.exec_phase;
    g_shadow_mmio_watch = s_sh.saved.mmio_watch;
    s_sh.scheduler_bail = false;
    leave();
}

int overlay_loader_shadow_native_thread_switch_bail() {
    if (!s_sh.in_shadow || !s_sh.native_open) return 0;
    s_sh.scheduler_bail = true;
    g_psx_call_bail = 1;
    return 1;
}

const OverlayShadowCounters &overlay_shadow_counters() { return s_sh.counters; }

const OverlayShadowRecord *overlay_shadow_records(int *count) {
    if (count) *count = s_sh.record_count;
    return s_sh.records;
}

const OverlayShadowDetail &overlay_shadow_detail() { return s_sh.detail; }

void overlay_loader_get_shadow_summary(uint64_t *comparisons, uint64_t *divergences, uint32_t *detail_addr) {
    if (comparisons) *comparisons = s_sh.counters.comparisons;
    if (divergences) *divergences = s_sh.counters.divergences;
    if (detail_addr) *detail_addr = s_sh.detail.captured ? s_sh.detail.addr : 0;
}
