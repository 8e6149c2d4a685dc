// Commands over the rings other parts keep: the scheduler's thread-context
// ring, the interrupt-context ring, the stack-domain ring, the watched-word
// ring and the run report's unknown-dispatch ring.
#include <climits>
#include <cstdint>
#include <vector>

#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "diagnostics/traces/fntrace.h"
#include "runtime/bus/memory_internal.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/scheduler/psx_scheduler.h"

namespace {

using ull = unsigned long long;

// The newest min(total, capacity, count) sequence numbers start here.
uint64_t newest_start(uint64_t total, uint64_t capacity, uint64_t count) {
    // n ends up no larger than total, so the subtraction can't wrap. With a total of 1000, a
    // capacity of 256 and a count of 64 the start is 936; with a total of 10 it is 0.
    uint64_t n = total < capacity ? total : capacity;
    if (count < n) n = count;
    return total - n;
}

// The records start..total - 1 of a ring of `capacity` records stored at
// seq % capacity, oldest first, as a `get` for debug_walk.
template <class R>
auto ring_at(const R *ring, uint64_t capacity, uint64_t start) {
    // Captures by value, so the returned function keeps its own start and capacity after this call
    // ends. With a capacity of 256 and a start of 300, i = 0 reads slot 44. The pointer leads into
    // the ring itself, not to a copy.
    return [=](uint64_t i) { return &ring[(start + i) % capacity]; };
}

}  // namespace

// Lists the newest saves and restores of thread contexts. A "count" of 0 is allowed and gives just
// the totals with an empty list.
void dbgcmd_thread_ctx_ring(int32_t id, const char *line) {
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t count = (uint64_t)debug_clamp(json_get_int(line, "count", 64), 0, PSX_SCHED_RING);
    const uint64_t start = newest_start(total, PSX_SCHED_RING, count);
    DebugText t;
    // Sized from the records that will be walked, not from the requested count: 64 of them need 64
    // * 240 + 256 = 15616 bytes.
    if (!debug_text_open(&t, (total - start) * 240 + 256)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (ull)total,
                   (ull)(total < PSX_SCHED_RING ? total : PSX_SCHED_RING));
    // The range was already cut by newest_start and the buffer sized to match, so the two limits
    // are set to their maximum.
    debug_walk(&t, total - start, false, INT64_MAX, SIZE_MAX, ring_at(g_thread_ctx_ring, PSX_SCHED_RING, start),
               [&](const PsxThreadCtxEntry &e, const char *sep) {
                   // Any nonzero kind is shown as "restore"; zero is "save".
                   debug_text_add(
                       &t,
                       "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":" DBG_HEX8 ",\"resume_pc\":" DBG_HEX8
                       ",\"sp\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"sr\":" DBG_HEX8 ",\"epc\":" DBG_HEX8 "}",
                       sep, e.seq, e.frame, e.kind ? "restore" : "save", e.tcb, e.resume_pc, e.sp, e.ra, e.sr, e.epc);
                   return true;
               });
    debug_text_add(&t, "]}\n");
    debug_text_send(&t);
}

// Takes the newest "count" records first and then applies the frame bounds, so matches older than
// that window are not listed.
void dbgcmd_irqctx_ring(int32_t id, const char *line) {
    const int32_t frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const uint64_t total = g_irqctx_seq;
    // The clamp to 4096 doesn't have to match the ring's size, because newest_start also caps the
    // number at PSX_IRQCTX_RING.
    const uint64_t start =
        newest_start(total, PSX_IRQCTX_RING, (uint64_t)debug_clamp(json_get_int(line, "count", 128), 1, 4096));
    const uint64_t n = total - start;
    DebugText t;
    if (!debug_text_open(&t, n * 410 + 512)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    // Nothing follows this call to close the list or send the text, whereas the debug_walk
    // handlers here do both themselves. Swapping one helper for the other means moving those steps
    // too. The limit of n * 410 leaves 512 bytes under the capacity.
    debug_walk_entries(
        &t, n, false, INT32_MAX, n * 410, ring_at(g_irqctx_ring, PSX_IRQCTX_RING, start),
        [&](const IrqCtxRecord &e, const char *sep) {
            // A negative bound is ignored and both ends are inclusive. The frame is compared as a
            // signed number, like the bounds.
            if ((frame_lo >= 0 && (int32_t)e.frame < frame_lo) || (frame_hi >= 0 && (int32_t)e.frame > frame_hi))
                return false;
            debug_text_add(
                &t,
                "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":" DBG_HEX8
                ",\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":" DBG_HEX8 ",\"istat\":" DBG_HEX8 ",\"imask\":" DBG_HEX8
                ",\"take_pc\":" DBG_HEX8 ",\"real_epc\":" DBG_HEX8 ",\"exit_pc\":" DBG_HEX8
                ",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,\"v0_exit\":" DBG_HEX8 ",\"v0_saved\":" DBG_HEX8
                ",\"v1_exit\":" DBG_HEX8 ",\"v1_saved\":" DBG_HEX8 ",\"ra_exit\":" DBG_HEX8 ",\"ra_saved\":" DBG_HEX8
                ",\"redirects\":%u,\"entry_sp\":" DBG_HEX8 ",\"pump_site\":%d}",
                sep, (ull)e.seq, (ull)e.cycle, e.frame, e.vblank_pending, e.word_79d44, e.cdrom_dma_active,
                (int)e.dma_depth, e.sr, e.i_stat, e.i_mask, e.resume_candidate, e.epc, e.exit_pc, e.exit_reason,
                e.same_thread, e.restored, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved, e.ra_exit, e.ra_saved,
                e.restore_escapes, e.sp, e.pump_site);
            return true;  // an entry past the slack is left out
        });
}

// Lists the newest stack switches with the stack pointer before and after each. A "count" outside
// 1 to 512 is pulled to the nearer end.
void dbgcmd_sp_ring(int32_t id, const char *line) {
    const uint64_t total = g_spdom_seq;
    const int32_t count = json_get_int(line, "count", 64);
    const uint64_t start = newest_start(total, kStackSwitchRingSize, (uint64_t)debug_clamp(count, 1, 512));
    const uint64_t n = total - start;
    DebugText t;
    if (!debug_text_open(&t, n * 200 + 256)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    // The walk's limit is n * 200 in a buffer of n * 200 + 256, which keeps 256 bytes back for the
    // closing text.
    debug_walk(&t, n, false, INT64_MAX, n * 200, ring_at(g_spdom_ring, kStackSwitchRingSize, start),
               [&](const StackSwitchEntry &e, const char *sep) {
                   debug_text_add(&t,
                                  "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":" DBG_HEX8
                                  ",\"new_sp\":" DBG_HEX8 ",\"target\":" DBG_HEX8 ",\"ra\":" DBG_HEX8
                                  ",\"tcb\":" DBG_HEX8 "}",
                                  sep, (ull)e.seq, (ull)e.cycle, e.frame, e.prev_sp, e.new_sp, e.addr, e.ra, e.tcb);
                   return true;
               });
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_d44_ring(int32_t id, const char *) {
    // Taken from the array itself, so the dump follows a change of the ring's size. The fixed
    // 8192-byte buffer below does not and would need adjusting by hand.
    constexpr uint64_t kCap = sizeof g_d44_ring / sizeof g_d44_ring[0];
    // Passing kCap as the count as well asks for every record still held, since this command has
    // no "count" of its own.
    const uint64_t total = g_d44_seq, start = newest_start(total, kCap, kCap);
    DebugText t;
    if (!debug_text_open(&t, 8192)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    // 7936 is 256 bytes short of the 8192-byte buffer, so a ring too long for the text ends at the
    // limit with room to close the list.
    debug_walk(&t, total - start, false, INT64_MAX, 7936, ring_at(g_d44_ring, kCap, start),
               [&](const PsxD44Record &e, const char *sep) {
                   debug_text_add(&t,
                                  "%s{\"seq\":%llu,\"frame\":%u,\"old\":" DBG_HEX8 ",\"new\":" DBG_HEX8
                                  ",\"store_pc\":" DBG_HEX8 ",\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":" DBG_HEX8
                                  ",\"dma_bcr\":" DBG_HEX8 "}",
                                  sep, (ull)e.seq, e.frame, e.old_value, e.new_value, e.store_pc, (int)e.dma_depth,
                                  (int)e.dma_ch, e.dma_madr, e.dma_bcr);
                   return true;
               });
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// The summary works on a copy of the unique-target table: the stored counts
// (older than the ring included) stay for ping and the run report.
void dbgcmd_unknown_dispatch_log(int32_t id, const char *line) {
    const int32_t tail = json_get_int(line, "tail", 0);
    const uint64_t total = crash_trace_unknown_seq_get();
    uint32_t unique = 0;
    // Called for the number of unique targets alone; its return value is not used.
    crash_trace_unknown_hits(0, &unique);
    DebugText t;
    if (!debug_text_open(&t, 2 * 1024 * 1024)) return debug_send_error(id, "oom");
    if (tail < 1) {
        // The copy gets only a pointer and no length, so the vector must have the table's full
        // size before the call.
        std::vector<UnknownUniqueSlot> table(PSX_UNKNOWN_UNIQUE_SIZE);
        crash_trace_unknown_unique_copy(table.data());
        debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, (ull)total,
                       (int)unique);
        // Picks the largest remaining count on each pass instead of sorting, for at most 200
        // passes. Counts of 5, 9 and 9 come out as 9, 9, 5, with the earlier slot first on a tie
        // because the comparison is strict.
        for (int listed = 0; listed < 200 && t.len <= 2097024; listed++) {
            UnknownUniqueSlot *best = nullptr;
            for (UnknownUniqueSlot &s : table)
                if (s.phys && s.count > 0 && (!best || s.count > best->count)) best = &s;
            // No slot with a count is left, so a short or empty table ends the list early.
            if (!best) break;
            debug_text_add(&t, "%s{\"phys\":" DBG_HEX8 ",\"count\":%llu}", listed ? "," : "", best->phys,
                           (ull)best->count);
            // Zero marks the slot as listed in the local copy; without it the same target would
            // win each following pass.
            best->count = 0;
        }
    } else {
        const uint64_t held = total < PSX_UNKNOWN_RING_SIZE ? total : PSX_UNKNOWN_RING_SIZE;
        // The smaller of the clamped tail and what the ring holds, so total - n can't wrap. With
        // 10 records and a tail of 50, n is 10.
        const uint64_t n = (uint64_t)debug_clamp(tail, 1, (int32_t)PSX_UNKNOWN_RING_SIZE) < held
                               ? (uint64_t)debug_clamp(tail, 1, (int32_t)PSX_UNKNOWN_RING_SIZE)
                               : held;
        debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                       (ull)total, (int)unique, (int)n);
        // One record reused for the whole walk. It lives outside the lambda because the lambda
        // returns its address, and each fetch overwrites the one before.
        UnknownDispatchRecord r;
        debug_walk(
            &t, n, false, INT64_MAX, 2096897,
            [&](uint64_t i) {
                // Turns the walk's index into a sequence number, oldest first: with a total of 100
                // and n = 10, i runs over 90 to 99.
                crash_trace_unknown_get(&r, total - n + i);
                return &r;
            },
            [&](const UnknownDispatchRecord &e, const char *sep) {
                debug_text_add(&t,
                               "%s{\"seq\":%llu,\"addr\":" DBG_HEX8 ",\"phys\":" DBG_HEX8 ",\"ra\":" DBG_HEX8
                               ",\"a0\":" DBG_HEX8 ",\"a1\":" DBG_HEX8 ",\"frame\":%u}",
                               sep, (ull)e.seq, e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
                return true;
            });
    }
    t.failed = false;
    debug_text_add(&t, "]}\n");
    debug_text_send(&t);
}
