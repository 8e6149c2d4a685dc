// Profile and control commands over other parts (lockstep, idle skip, the run
// profile) and freeze_check: one line of the counters that explain a stuck
// guest, with a histogram of recently entered functions.
#include <algorithm>
#include <cstdint>

#include "devices/sio/sio.h"
#include "diagnostics/commands/debug_fn_trace.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/cycles/exec_counters.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/dirty_ram/dirty_ram_interp.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"

namespace {

using ull = unsigned long long;

// "record_only" 0 or more sets the mode; "lo" and "hi" both 0 or more set the window.
void set_lockstep(const char *line, void (*record_only)(int), void (*window)(uint32_t, uint32_t)) {
    // A missing key reads as -1, the same as a negative value, so a request without these keys
    // changes nothing and just fetches the report.
    const int32_t ro = json_get_int(line, "record_only", -1);
    const int32_t lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1);
    if (ro >= 0) record_only(ro);
    // A lone bound is ignored, because the window callback takes both ends at once.
    if (lo >= 0 && hi >= 0) window((uint32_t)lo, (uint32_t)hi);
}

// Ends the text at buffer[length], so the buffer must hold at least length + 1 bytes; the callers
// keep one byte back for that. The content goes in unquoted and must itself be a JSON value, which
// is why an empty one is sent as null.
void send_wrapped(int32_t id, const char *key, char *buffer, std::size_t length) {
    buffer[length] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, length ? buffer : "null");
}

// One histogram slot. A function that lost its slot and came back starts again at 1, so a count
// can be lower than the true number of entries in the window.
struct FuncCount {
    uint32_t func, count;
};

// The recent-function histogram: at most 16 functions; a new one takes the
// first slot with the smallest count only while that count is at most 1.
int recent_functions(uint64_t window, FuncCount table[16], uint32_t *lo, uint32_t *hi, uint64_t *walked) {
    // The outputs are zeroed before the early return, so with no trace the caller prints zeros
    // instead of uninitialised values.
    int used = 0;
    *lo = *hi = 0;
    *walked = 0;
    const uint64_t total = s_fn_entry_seq;
    if (!s_fn_entry || total == 0) return 0;
    // Picks the oldest sequence number to walk: total 1000 with window 256 starts at 744, and a
    // total below the window starts at 0. The next line raises the start again if the ring is
    // smaller than the window, since older slots have been overwritten by newer entries.
    uint64_t start = total > window ? total - window : 0;
    if (total - start > kFnTraceSize) start = total - kFnTraceSize;
    *lo = 0xFFFFFFFFu;
    // The walk runs at least once, as total is above 0 and dbgcmd_freeze_check passes a window of
    // at least 1, so the starting maximum in lo is replaced by a recorded address.
    for (uint64_t seq = start; seq < total; seq++) {
        const uint32_t func = s_fn_entry[seq % kFnTraceSize].func;
        *lo = std::min(*lo, func);
        *hi = std::max(*hi, func);
        FuncCount *hit = std::find_if(table, table + used, [&](const FuncCount &f) { return f.func == func; });
        if (hit != table + used) {
            hit->count++;
        } else if (used < 16) {
            table[used++] = FuncCount{func, 1};
        } else {
            // With a full table whose smallest count is 1, the newcomer overwrites that slot; a
            // function seen twice keeps its place. Once all 16 slots have two or more hits,
            // newcomers are dropped, though they still widen lo and hi and count in walked.
            FuncCount *low = std::min_element(table, table + used,
                                              [](const FuncCount &a, const FuncCount &b) { return a.count < b.count; });
            if (low->count <= 1) *low = FuncCount{func, 1};
        }
    }
    *walked = total - start;
    // Highest count first; the stable sort keeps functions with equal counts in slot order, so the
    // same trace gives the same answer.
    std::stable_sort(table, table + used, [](const FuncCount &a, const FuncCount &b) { return a.count > b.count; });
    return used;
}

}  // namespace

// The settings go in before the report is read, so one request can do both. The static buffer is
// rewritten by each call, so two calls must not overlap.
void dbgcmd_lockstep(int32_t id, const char *line) {
    set_lockstep(line, ls_set_record_only, ls_set_window);
    static char buffer[4096];
    // The writer is given 4095 bytes, which leaves index 4095 for the terminator that send_wrapped
    // stores.
    send_wrapped(id, "lockstep", buffer, ls_get_diverge_json(buffer, sizeof buffer - 1));
}

void dbgcmd_lockstep_func(int32_t id, const char *line) {
    set_lockstep(line, ls_func_set_record_only, ls_func_set_window);
    static char buffer[8192];
    send_wrapped(id, "lockstep_func", buffer, ls_get_func_json(buffer, sizeof buffer - 1));
}

void dbgcmd_ce_profile(int32_t id, const char *) {
    static char buffer[49152];
    const int n = ce_profile_json(buffer, sizeof buffer - 1);
    // The return value is bounded at both ends: zero or less becomes length 0 and prints null, and
    // a value above 49151 is cut to 49151 so that the terminator stays inside the buffer.
    send_wrapped(id, "ce", buffer, n > 0 ? std::min<std::size_t>((std::size_t)n, sizeof buffer - 1) : 0);
}

void dbgcmd_idle_skip(int32_t id, const char *line) {
    const int32_t enable = json_get_int(line, "enable", -1);
    // Other values, -1 for a missing key among them, leave the switch alone, so the command also
    // serves as a plain query.
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
        "\"last_pc\":" DBG_HEX8 ",\"last_quantum\":%u}",
        id, g_idle_skip_enabled, (ull)g_idle_skip_count, (ull)g_idle_skip_cycles, g_idle_skip_last_pc,
        g_idle_skip_last_quantum);
}

// Collects the values that come through calls first, then joins them with globals read on the spot
// into one JSON object. The fixed part takes five appends, and the histogram array ends the
// object.
void dbgcmd_freeze_check(int32_t id, const char *line) {
    const int32_t window = debug_clamp(json_get_int(line, "window", 256), 1, 65536);
    uint64_t total_checks = 0, cooldown = 0, exc_entries = 0, reentry_blocks = 0;
    int32_t dispatch_count = 0;
    uint32_t in_exc = 0;
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exc, &cooldown, &exc_entries, &reentry_blocks);
    uint32_t sio_pending = 0, sio_countdown = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    int card_active = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    FuncCount hist[16];
    uint32_t func_lo, func_hi;
    uint64_t walked;
    // The address range and the walked count are set even when the trace is empty; hist is valid
    // only up to used.
    const int used = recent_functions((uint64_t)window, hist, &func_lo, &func_hi, &walked);
    const SioIrqRecord *irq_ring = nullptr;
    int irq_next = 0;
    const uint64_t sio_irq_total = sio_get_irq_ring(&irq_ring, &irq_next);

    DebugText t;
    if (!debug_text_open(&t, 8192)) return debug_send_error(id, "oom");
    // This piece ends without a closing brace, so the following appends, which begin with a comma,
    // continue the same object.
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"current_func\":" DBG_HEX8 ",\"last_store_pc\":" DBG_HEX8
                   ",\"total_checks\":%llu,\"dispatch_count\":%d,\"in_exception\":%u,\"post_exception_cooldown\":%llu,"
                   "\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%u,"
                   "\"sio_irq_countdown\":%u,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,"
                   "\"i_stat\":" DBG_HEX8 ",\"i_mask\":" DBG_HEX8,
                   id, g_debug_current_func_addr, g_debug_last_store_pc, (ull)total_checks, dispatch_count, in_exc,
                   (ull)cooldown, (ull)exc_entries, (ull)reentry_blocks, sio_pending, sio_countdown, sio_stat, sio_ctrl,
                   card_active, i_stat, i_mask);
    debug_text_add(&t,
                   ",\"async_rfe_resume_pc\":" DBG_HEX8 ",\"dirty_safe_resume_pc\":" DBG_HEX8
                   ",\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,"
                   "\"reach_async\":" DBG_HEX8
                   ",\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,"
                   "\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu",
                   g_async_rfe_resume_pc, g_dirty_safe_resume_pc, (ull)g_async_rfe_set_count,
                   (ull)g_async_rfe_fire_count, (ull)g_sentinel_reach_dirty, (ull)g_sentinel_reach_traps,
                   g_sentinel_reach_async, (ull)g_dirty_ram_blocks_run, (ull)g_dirty_ram_insns_run,
                   (ull)g_dirty_ram_aborts, (ull)g_dirty_ram_guard_yields);
    // fn_entry_total is the full running sequence, while recent_total further down is the number
    // of entries the histogram walked.
    debug_text_add(&t,
                   ",\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":" DBG_HEX8
                   ",\"slice_first_pc\":" DBG_HEX8 ",\"slice_first_insn\":" DBG_HEX8
                   ",\"slice_committed\":%u,"
                   "\"slice_istat\":" DBG_HEX8 ",\"slice_imask\":" DBG_HEX8 ",\"slice_sr\":" DBG_HEX8
                   ",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu",
                   (ull)g_slice_fired, (ull)g_slice_irq_taken, g_slice_last_block, g_slice_last_first_pc,
                   g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat, g_slice_last_imask,
                   g_slice_last_sr, g_slice_entry_deliverable, (ull)s_fn_entry_seq);
    // The server has no pause (it was removed): "paused" is always 0.
    debug_text_add(&t,
                   ",\"sio_irq_total\":%llu,\"sio_byte_seq\":%d,\"mc_max_state\":%u,\"mc_aborts\":%u,"
                   "\"mc_read_done\":%u,\"tx_writes\":%llu,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,"
                   "\"step_count\":0,\"run_to\":0,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":" DBG_HEX8
                   ",\"recent_func_max\":" DBG_HEX8 ",\"recent_total\":%llu",
                   (ull)sio_irq_total, sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(),
                   sio_get_mc_read_done(), (ull)sio_get_tx_writes(), (ull)psx_cycle_count, (ull)s_frame_count,
                   debug_server_is_connected(), window, func_lo, func_hi, (ull)walked);
    // This system resumes every exception return synchronously: a PC-0 run never has an async resume.
    debug_text_add(&t,
                   ",\"pczero_count\":%llu,\"pczero_addr\":" DBG_HEX8 ",\"pczero_ra\":" DBG_HEX8
                   ",\"pczero_in_exc\":%u,\"pczero_async_rfe\":" DBG_HEX8 ",\"pczero_dirty_safe\":" DBG_HEX8
                   ",\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,"
                   "\"nestgate_iec\":%llu,\"hist\":[",
                   (ull)g_pczero.count, g_pczero.entry_pc, g_pczero.ra, g_pczero.in_exception, 0u,
                   g_pczero.safe_resume_pc, (ull)g_nestgate_depth, (ull)g_nestgate_rfepend, (ull)g_nestgate_escreason,
                   (ull)g_nestgate_iec);
    for (int i = 0; i < used && t.len <= 8127; i++) {
        // The copy shares buf with t but has its own len and failed flag, so a failed append
        // leaves the length recorded in t unchanged.
        DebugText trial = t;  // an entry that would pass 8,127 characters is left out
        debug_text_add(&trial, "%s{\"func\":" DBG_HEX8 ",\"count\":%u}", i ? "," : "", hist[i].func, hist[i].count);
        if (trial.failed || trial.len > 8127) {
            // Puts the terminator back where the last accepted entry ended, which cuts off the
            // partly written one.
            t.buf[t.len] = 0;
            break;
        }
        t.len = trial.len;
    }
    // Clears a failure left by an earlier append before the brackets are written. The 8,127 limit
    // leaves 65 of the 8,192 characters for them.
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}
