/*
 * Holds the settings and records of the interpreter's debug watches and does the work that is too
 * long for the header's inline tests. A watched call is bracketed by callret_begin, which stores
 * registers and counters before it, and callret_end, which finds the same ring slot by sequence
 * number and adds the state and deltas after it. Entry statistics gather per host frame and are
 * printed as JSON text. dirty_ram_watch_reset puts it all back to zero.
 */
#include "runtime/dirty_ram/dirty_ram_watch.h"

#include <cstring>

#include "diagnostics/debug_hooks.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"

uint32_t g_callret_lo, g_callret_hi;
uint64_t g_callret_seq;
CallretEntry g_callret_ring[kCallretRingSize];

uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen;
uint32_t g_insn_freeze_on_target;
RegSnapshot g_insn_freeze_snapshot;
uint32_t g_insn_gate_lo, g_insn_gate_hi;
uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
S3SmearSnapshot g_s3_smear_snapshot;
uint32_t g_ra_load_watch;
RegSnapshot g_ra_load_snapshot;

DirtyBlockLogRecord g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq;
DirtyFlowLogRecord g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq;
DirtyInsnLogRecord g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq;

// An empty range, as after a reset, is the off state, so no separate flag is kept.
int callret_armed() { return g_callret_lo < g_callret_hi; }

uint64_t callret_begin(CPUState *ctx, uint32_t pc, uint32_t target) {
    const uint64_t seq = g_callret_seq++;
    // The mask works as a modulo because the ring size is a power of two: sequence 70 lands in
    // slot 70 & 63 = 6, over the entry of call 6.
    CallretEntry &e = g_callret_ring[seq & (kCallretRingSize - 1)];
    e = CallretEntry{};
    e.seq = seq;
    e.cycle = psx_get_cycle_count();
    e.frame = (uint32_t)s_frame_count;
    e.pc = pc;
    e.target = target;
    e.sp_before = ctx->r[29];
    e.ra_before = ctx->r[31];
    e.s0_before = ctx->r[16];
    e.s3_before = ctx->r[19];
    // Running totals are kept here so that callret_end can subtract them and report only what
    // happened during the call.
    e.static_at_call = g_dispatch_static_hits;
    e.blocks_at_call = g_dirty_ram_blocks_run;
    e.exceptions_at_call = psx_irq_exception_entries();
    return seq;
}

void callret_end(uint64_t seq, CPUState *ctx, uint32_t outcome) {
    CallretEntry *e = &g_callret_ring[seq & (kCallretRingSize - 1)];
    // A slot reused by a later call holds another sequence and is left alone. The second test
    // refuses a call opened before a reset, when the zeroed ring would match sequence 0.
    if (e->seq != seq || seq >= g_callret_seq) return;
    e->path = outcome;
    e->pc_after = ctx->pc;
    e->ra_after = ctx->r[31];
    e->sp_after = ctx->r[29];
    e->s0_after = ctx->r[16];
    e->s3_after = ctx->r[19];
    e->v0_after = ctx->r[2];
    e->bail = (uint32_t)g_psx_call_bail;
    e->rfe_pending = (uint32_t)g_rfe_escape_pending;
    e->escape_reason = g_exc_escape_reason;
    e->in_exception = (uint32_t)psx_get_in_exception();
    e->static_delta = (uint32_t)(g_dispatch_static_hits - e->static_at_call);
    e->block_delta = (uint32_t)(g_dirty_ram_blocks_run - e->blocks_at_call);
    e->exception_delta = (uint32_t)(psx_irq_exception_entries() - e->exceptions_at_call);
    e->last_func = g_debug_current_func_addr;
}

void dirty_ram_log_marker(uint32_t marker, uint32_t value, char tag) {
    if (g_insn_log_frozen) return;
    DirtyInsnLogRecord &r = g_dirty_ram_insn_log;
    r = DirtyInsnLogRecord{};
    // Incremented before use, so a marker's sequence differs from the 0 of an empty record.
    r.seq = ++g_dirty_ram_insn_log_seq;
    r.pc = marker;
    r.insn = value;
    r.frame = (uint32_t)s_frame_count;
    // The tag is stored as its distance from 0x38: '9' becomes 1 and 'A' becomes 9.
    r.transferred = (uint8_t)(tag - 0x38);
}

namespace {

constexpr int kSites = 3;
constexpr int kHistory = 32;
// In the order of the RE954_ constants, which index both this table and s_sites.
const char *const kSiteNames[kSites] = {"reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264"};

struct SiteStats {
    uint32_t max_per_frame, cur_frame, cur_count;
    uint32_t history_total;
    struct {
        uint32_t frame, count;
        uint64_t cycle;
    } history[kHistory];
};
SiteStats s_sites[kSites];

}  // namespace

void dirty_ram_re954_note(int site) {
    SiteStats &s = s_sites[site];
    const uint32_t frame = (uint32_t)s_frame_count;
    // A frame's count is closed by the first note in another frame: with 5 notes in frame 10 and
    // the next in frame 12, the entry {10, 5} is written during frame 12 and frame 11 leaves none.
    // The stored cycle is therefore the time of closing.
    if (frame != s.cur_frame && s.cur_count) {
        if (s.cur_count > s.max_per_frame) s.max_per_frame = s.cur_count;
        s.history[s.history_total % kHistory] = {s.cur_frame, s.cur_count, psx_cycle_count};
        s.history_total++;
        s.cur_count = 0;
    }
    s.cur_frame = frame;
    s.cur_count++;
}

int dirty_ram_re954_json(char *buffer, std::size_t size) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    DiagText t{buffer, size, 0};
    // Each site's line is composed here first and appended in one call, so the output is cut
    // between lines.
    char line[2048];
    for (int i = 0; i < kSites; i++) {
        const SiteStats &s = s_sites[i];
        DiagText l{line, sizeof line, 0};
        line[0] = 0;
        diag_text_appendf(&l, "\"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[",
                          kSiteNames[i], s.max_per_frame, s.cur_frame, s.cur_count);
        uint32_t n = s.history_total < kHistory ? s.history_total : kHistory;
        for (uint32_t k = 0; k < n; k++) {
            // Oldest first: after 40 closed frames n is 32, and k = 0 reads slot (40 - 32) % 32 =
            // 8, the next to be overwritten.
            const auto &h = s.history[(s.history_total - n + k) % kHistory];
            diag_text_appendf(&l, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", k ? "," : "", h.frame, h.count,
                              (unsigned long long)h.cycle);
        }
        diag_text_appendf(&l, "]},\n");
        if (!diag_text_appendf(&t, "%s", line)) break;
    }
    return (int)t.pos;
}

void dirty_ram_watch_reset() {
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    std::memset(g_callret_ring, 0, sizeof g_callret_ring);
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = g_insn_log_frozen = 0;
    g_insn_freeze_on_target = 0;
    g_insn_freeze_snapshot = RegSnapshot{};
    g_insn_gate_lo = g_insn_gate_hi = 0;
    g_s3_smear_lo = g_s3_smear_hi = g_s3_smear_excl = 0;
    g_s3_smear_snapshot = S3SmearSnapshot{};
    g_ra_load_watch = 0;
    g_ra_load_snapshot = RegSnapshot{};
    g_dirty_ram_block_log = DirtyBlockLogRecord{};
    g_dirty_ram_flow_log = DirtyFlowLogRecord{};
    g_dirty_ram_insn_log = DirtyInsnLogRecord{};
    g_dirty_ram_block_log_seq = g_dirty_ram_flow_log_seq = g_dirty_ram_insn_log_seq = 0;
    std::memset(s_sites, 0, sizeof s_sites);
}
