// The DMA commands: channel state with the GPU linked-list statistics, the
// DMA event trace, the CD-ROM DMA history and the log of CD-ROM DMA
// destinations.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/dma/dma.h"
#include "runtime/dma/dma_debug.h"

namespace {

using ull = unsigned long long;

// A kind outside the three known codes prints as "unknown", so the record still appears in the
// trace.
const char *dma_kind(uint32_t k) {
    return k == 0x53 ? "start" : k == 0x57 ? "write" : k == 0x43 ? "complete" : "unknown";
}

// One CD-ROM transfer record; stops at the first piece that does not fit.
void add_cdrom_history(DebugText *t, const char *sep, const DmaCdromHistoryRecord &r) {
    debug_text_add(t,
                   "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":" DBG_HEX8
                   ",\"final_addr\":" DBG_HEX8 ",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":" DBG_HEX8
                   ",\"chcr\":" DBG_HEX8 ",\"dpcr\":" DBG_HEX8 ",\"dicr_start\":" DBG_HEX8 ",\"dicr_end\":" DBG_HEX8
                   ",\"i_stat_start\":" DBG_HEX8 ",\"i_stat_end\":" DBG_HEX8 ",\"func\":" DBG_HEX8 ",\"pc\":" DBG_HEX8
                   ",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                   "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                   "\"first_words\":",
                   sep, (ull)r.seq, r.first_frame, r.last_frame, r.start_addr, r.final_addr, r.words_requested,
                   r.words_moved, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.i_stat_start, r.i_stat_end, r.func,
                   r.pc, r.lba_start, r.sector_size_start, r.read_pos_start, r.read_pos_end, r.mode, r.avail_start,
                   r.avail_end, r.completed);
    // The word arrays are written straight into the buffer, past debug_text_add and its failure
    // mark, so the mark must be tested by hand before each one.
    if (t->failed) return;
    // The count is capped at 16 words, whatever the record says.
    append_word_array(t->buf, t->cap, &t->len, r.first_words, r.first_count < 16 ? r.first_count : 16);
    debug_text_add(t, ",\"last_words\":");
    if (t->failed) return;
    append_word_array(t->buf, t->cap, &t->len, r.last_words, r.last_count < 16 ? r.last_count : 16);
    debug_text_add(t, "}");
}

}  // namespace

void dbgcmd_dma_state(int32_t id, const char *) {
    DmaDebugState d{};
    dma_debug_get_state(&d);
    DmaGpuOtStats g{};
    dma_debug_get_gpu_ot_stats(&g);
    DebugText t;
    // A fixed 4 KB holds the reply; both loops below stop at 3,904 bytes so the text after them
    // has some room.
    if (!debug_text_open(&t, 4096)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"dpcr\":" DBG_HEX8 ",\"dicr\":" DBG_HEX8 ",\"channels\":[", id, d.dpcr,
                   d.dicr);
    for (int ch = 0; ch < 7 && t.len < 3904; ch++) {
        // MDEC in, MDEC out and CD-ROM keep their outstanding words.
        const uint32_t remaining = ch == 0   ? d.async_remaining[0]
                                   : ch == 1 ? d.async_remaining[1]
                                   : ch == 3 ? d.async_remaining[2]
                                             : 0;
        // The active flag is bit 24 of CHCR, the channel's start bit. Channels without an
        // outstanding count report 0 remaining words, which does not mean they are idle.
        debug_text_add(&t,
                       "%s{\"ch\":%d,\"madr\":" DBG_HEX8 ",\"bcr\":" DBG_HEX8 ",\"chcr\":" DBG_HEX8
                       ",\"active\":%d,"
                       "\"remaining_words\":%u,\"cycles_accum\":%u}",
                       ch ? "," : "", ch, d.madr[ch], d.bcr[ch], d.chcr[ch], (d.chcr[ch] >> 24) & 1, remaining,
                       d.delayed_cycles_left[ch]);
    }
    // A walk is in progress when starts exceed the two ways of ending: 10 started, 7 completed and
    // 2 cancelled leaves one running.
    const bool walking = g.walks_started > g.walks_completed + g.walks_cancelled;
    debug_text_add(
        &t,
        "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
        "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%d},"
        "\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,\"initiator_"
        "pc\":" DBG_HEX8 "},\"gpu_ot_cancels\":[",
        (ull)g.walks_started, (ull)g.restarts_ignored, (ull)g.walks_completed, (ull)g.walks_cancelled, g.last_nodes,
        g.max_nodes, g.last_words, g.max_words, (ull)g.last_cycles, (ull)g.max_cycles, walking ? 1 : 0,
        (ull)g.chcr2_reads, (ull)g.polls_this_walk, g.cancelled_count, g.initiator_pc);
    // The cancel ring oldest first.
    const uint32_t held = g.cancelled_count < 8 ? g.cancelled_count : 8;
    // The count keeps growing past the ring's 8 slots. After 11 cancels the next slot to be
    // overwritten, and so the oldest, is 11 % 8 = 3, and the walk reads slots 3 to 7 and then 0 to
    // 2.
    const uint32_t first = g.cancelled_count < 8 ? 0 : g.cancelled_count % 8;
    for (uint32_t i = 0; i < held && t.len < 3904; i++) {
        const DmaGpuOtCancel &c = g.cancels[(first + i) % 8];
        debug_text_add(
            &t, "%s{\"pc\":" DBG_HEX8 ",\"chcr\":" DBG_HEX8 ",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
            i ? "," : "", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_dma_trace_dump(int32_t id, const char *line) {
    // Zero and negative counts become 1, which also keeps the size calculations below positive.
    const int32_t count = debug_clamp(json_get_int(line, "count", 256), 1, (int32_t)kDmaTraceSize);
    std::vector<DmaTraceRecord> recs(kDmaTraceSize);
    const uint32_t n = dma_debug_get_trace(recs.data(), kDmaTraceSize);
    // Derived from the newest record, the last one copied: sequence numbers start at 0, so a last
    // seq of 999 means 1,000 events. An empty trace gives 0.
    const uint64_t total = n ? recs[n - 1].seq + 1 : 0;
    const uint64_t oldest = total > kDmaTraceSize ? total - kDmaTraceSize : 0;
    DebugText t;
    // Allows 512 bytes per entry plus 256. The limit given to the walk is 512 bytes below this
    // capacity, leaving room for one more entry.
    if (!debug_text_open(&t, (std::size_t)count * 512 + 256)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (ull)total,
                   (ull)oldest);
    // The first sequence number wanted. The comparison comes first because the unsigned
    // subtraction would wrap when count exceeds total; with 1,000 events and a count of 256 it
    // gives 744.
    const uint64_t from = (uint64_t)count >= total ? 0 : total - (uint64_t)count;
    debug_walk_entries(
        &t, n, false, count, (std::size_t)count * 512 - 256,
        [&](uint64_t i) { return recs[i].seq < from ? nullptr : &recs[i]; },
        [&](const DmaTraceRecord &r, const char *sep) {
            debug_text_add(&t,
                           "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":" DBG_HEX8
                           ",\"bcr\":" DBG_HEX8 ",\"chcr\":" DBG_HEX8 ",\"dpcr\":" DBG_HEX8 ",\"dicr_before\":" DBG_HEX8
                           ",\"dicr_after\":" DBG_HEX8 ",\"i_stat_before\":" DBG_HEX8 ",\"i_stat_after\":" DBG_HEX8
                           ",\"func\":" DBG_HEX8 ",\"pc\":" DBG_HEX8 "}",
                           sep, (ull)r.seq, r.frame, dma_kind(r.kind), r.channel, r.words, r.madr, r.bcr, r.chcr,
                           r.dpcr, r.dicr_before, r.dicr_after, r.i_stat, r.i_stat, r.func_addr, r.store_pc);
            return true;
        });
}

void dbgcmd_dma_cdrom_history(int32_t id, const char *line) {
    const int32_t count = debug_clamp(json_get_int(line, "count", 256), 1, (int32_t)kDmaCdromHistorySize);
    // A negative bound means no limit on that side, so the defaults accept all frames.
    const int32_t frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const DmaCdromHistoryRecord *ring = nullptr;
    // The history is read through a pointer to the ring itself, not copied as the event trace is.
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = total > kDmaCdromHistorySize ? total - kDmaCdromHistorySize : 0;
    DebugText t;
    if (!debug_text_open(&t, (std::size_t)count * 1152 + 256)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (ull)total,
                   (ull)oldest);
    // By default the walk starts at the oldest record still held, so count limits the output from
    // the old end. With newest set it starts count records before the end instead.
    uint64_t from = oldest;
    if (newest) from = (uint64_t)count >= total ? 0 : total - (uint64_t)count;
    // Records before oldest have been overwritten, so the start may never fall below it.
    if (from < oldest) from = oldest;
    debug_walk_ring(&t, ring, kDmaCdromHistorySize, from, total, false, count, (std::size_t)count * 1152 - 896,
                    [&](const DmaCdromHistoryRecord &r, const char *sep) {
                        // Both frame bounds are inclusive and test the frame in which the transfer
                        // began. One that began before frame_lo is left out even if it ended
                        // inside the range. Returning early writes nothing, so no stray comma
                        // appears.
                        if ((frame_lo >= 0 && r.first_frame < (uint32_t)frame_lo) ||
                            (frame_hi >= 0 && r.first_frame > (uint32_t)frame_hi))
                            return false;
                        add_cdrom_history(&t, sep, r);
                        return true;
                    });
}

void dbgcmd_cd_read_log(int32_t id, const char *line) {
    // A negative tail turns into a very large unsigned value and is then cut to the number held,
    // so -1 asks for the whole log.
    const uint32_t tail = (uint32_t)json_get_int(line, "tail", 256);
    const int32_t lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
    const int32_t max_entries = json_get_int(line, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    const uint32_t held = total < 65536 ? total : 65536;
    // Never more than total, so the loop's starting index cannot wrap below zero.
    const uint32_t count = tail < held ? tail : held;
    // This reply is sent piece by piece, not built in a buffer, because it can run to 65,536
    // entries. count goes out before filtering, so it is the number examined and can exceed the
    // number listed.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
    int printed = 0;
    // The index counts from the start of logging: with 70,000 transfers and a tail of 256 it runs
    // from 69,744 to 69,999. The loop ends early at max_entries, which keeps the older matches.
    for (uint32_t i = total - count; i < total && printed < max_entries; i++) {
        // Preset to -1 so that an entry the getter does not fill in is skipped by the test below.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &dest, &size);
        if (lba < 0 || (lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
        // The comma depends on what has been printed, since the first entries examined may have
        // been filtered out.
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":" DBG_HEX8 ",\"size\":%u}", printed ? "," : "", lba, dest, size);
        printed++;
    }
    // Must be sent even when nothing matched, because the opening piece left the array and object
    // open.
    debug_server_send_line("]}\n");
}
