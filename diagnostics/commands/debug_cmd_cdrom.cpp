// The drive's record dumps: the event trace, the command and sector
// histories, the timing records and the read bursts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_trace.h"

namespace {

using ull = unsigned long long;

// The case of the letter matters: 'S' is a sector and 's' a skipped one, 'F' a fired interrupt and
// 'f' a masked one. A new kind of record needs a line here or it is shown as "unknown".
const char *trace_kind(uint8_t k) {
    switch (k) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

// Inclusive frame bounds; a negative bound is ignored.
struct Frames {
    int32_t lo, hi;
    // A key missing from the request becomes -1, which leaves that side open.
    explicit Frames(const char *line)
        : lo(json_get_int(line, "frame_lo", -1)), hi(json_get_int(line, "frame_hi", -1)) {}
    // The sign test comes before the cast, as -1 turned unsigned would be the largest frame
    // number. With lo 10 and hi -1, frame 10 and later pass; with both at 12, just frame 12; with
    // lo above hi, none.
    bool keeps(uint32_t f) const { return (lo < 0 || f >= (uint32_t)lo) && (hi < 0 || f <= (uint32_t)hi); }
};

// Opens the answer of a ring dump: count x `per` + 256 bytes and its header.
bool open_ring(int32_t id, DebugText *t, int32_t count, std::size_t per, uint64_t total, uint64_t oldest) {
    // For 256 records at 360 bytes this asks for 92416 bytes. On failure the error answer has
    // already been sent, so a caller must simply return and not answer again.
    if (!debug_text_open(t, (std::size_t)count * per + 256)) {
        debug_send_error(id, "oom");
        return false;
    }
    debug_text_add(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (ull)total,
                   (ull)oldest);
    return true;
}

void add_hex_bytes(DebugText *t, const uint8_t *bytes, int n) {
    // Each byte needs two digits and the terminating zero, hence 3. Checking before each byte ends
    // a full buffer on a whole byte, not on half of one.
    for (int i = 0; i < n && t->cap - t->len >= 3; i++) debug_text_add(t, "%02x", bytes[i]);
}

}  // namespace

// Cuts the window first and filters second: the frame bounds pick from the newest "count" records,
// so older matches still in the ring are not found unless "count" is raised.
void dbgcmd_cdrom_trace_dump(int32_t id, const char *line) {
    const int32_t count = debug_clamp(json_get_int(line, "count", 256), 1, kCdTraceRecords);
    const Frames frames(line);
    const CdromTraceRecord *ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = debug_ring_oldest(total, kCdTraceRecords);
    DebugText t;
    if (!open_ring(id, &t, count, 360, total, oldest)) return;
    // The comparison keeps the unsigned subtraction from wrapping. With a count of 256, a total of
    // 100 starts at 0 and a total of 1000 at 744.
    uint64_t from = (uint64_t)count >= total ? 0 : total - (uint64_t)count;
    if (from < oldest) from = oldest;
    // The text limit lies 400 bytes under the buffer's capacity of count * 360 + 256, as room for
    // a last record. It relies on count being at least 1, since a count of 0 would wrap it to a
    // huge value. Nothing after this call closes the list or sends the answer, so both are left to
    // the walk.
    debug_walk_ring(
        &t, ring, kCdTraceRecords, from, total, false, count, (std::size_t)count * 360 - 144,
        [&](const CdromTraceRecord &r, const char *sep) {
            // Returning false tells the walk that nothing was written for this record; the
            // separator is only used once the record is accepted.
            if (!frames.keeps(r.frame)) return false;
            debug_text_add(
                &t,
                "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":" DBG_HEX8 ",\"val\":" DBG_HEX8 ",\"w\":%u,\"func\":" DBG_HEX8
                ",\"pc\":" DBG_HEX8 ",\"frame\":%u,\"i_stat\":" DBG_HEX8
                ",\"index\":%u,\"stat\":\"0x%02X\","
                "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%u,"
                "\"sector_size\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%u,\"reading\":%u,"
                "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                sep, (ull)r.seq, trace_kind(r.kind), r.address, r.value, r.size, r.func_addr, r.store_pc, r.frame,
                r.i_stat, r.index_reg, r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.param_count,
                r.response_read, r.response_count, r.slot_unread, r.slot_read_pos, r.slot_size, r.pending_cmd,
                r.pending_active, r.pending_cycles, r.reading, r.read_cmd, r.read_delay);
            return true;
        });
}

// Unlike the event trace, the walk gets the whole held range from oldest to total, with "count" as
// a separate limit. The frame bounds can therefore reach any command still in the ring.
void dbgcmd_cdrom_command_history(int32_t id, const char *line) {
    const int32_t count = debug_clamp(json_get_int(line, "count", 128), 1, kCdCommandRecords);
    const Frames frames(line);
    const CdromCommandRecord *ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = debug_ring_oldest(total, kCdCommandRecords);
    DebugText t;
    if (!open_ring(id, &t, count, 640, total, oldest)) return;
    // Leaves 640 bytes between the limit and the capacity, one full record at the size assumed for
    // this dump. Raise the 640 here and in open_ring together if a field is added.
    debug_walk_ring(
        &t, ring, kCdCommandRecords, oldest, total, true, count, (std::size_t)count * 640 - 384,
        [&](const CdromCommandRecord &r, const char *sep) {
            if (!frames.keeps(r.frame)) return false;
            debug_text_add(
                &t,
                "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                "\"params\":[",
                sep, (ull)r.seq, (ull)r.cycle, r.frame,
                r.kind == 'C'   ? "exec"
                : r.kind == 'Q' ? "queued"
                                : "unknown",
                r.cmd, r.param_count);
            // At most 16 parameter bytes are printed, while "param_count" above gives the stored
            // count as it is. A count of 3 prints three bytes; a count of 20 would still print 16.
            const int params = r.param_count < 16 ? r.param_count : 16;
            for (int i = 0; i < params; i++) debug_text_add(&t, "%s\"0x%02X\"", i ? "," : "", r.params[i]);
            debug_text_add(
                &t,
                "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                "\"func\":" DBG_HEX8 ",\"pc\":" DBG_HEX8 ",\"i_stat\":" DBG_HEX8 "}",
                r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec, r.seek_sect,
                r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active,
                r.queued_cmd, r.queued_waiting, r.func_addr, r.store_pc, r.i_stat);
            return true;
        });
}

// Lists captured sectors with their first bytes in hex, optionally for one "lba" only. Like the
// command history it hands the walk all held records, so the filter is not confined to the newest
// ones.
void dbgcmd_cdrom_sector_history(int32_t id, const char *line) {
    const int32_t count = debug_clamp(json_get_int(line, "count", 64), 1, kCdSectorRecords);
    char text[32];
    // A separate flag records whether "lba" was sent, so sector 0 can be asked for like any other.
    const bool one_lba = json_get_str(line, "lba", text, sizeof text) != nullptr;
    const int32_t lba = one_lba ? (int32_t)json_hex_text(text) : 0;
    const CdromSectorRecord *ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = debug_ring_oldest(total, kCdSectorRecords);
    DebugText t;
    if (!open_ring(id, &t, count, 760, total, oldest)) return;
    debug_walk_ring(
        &t, ring, kCdSectorRecords, oldest, total, true, count, (std::size_t)count * 760 - 504,
        [&](const CdromSectorRecord &r, const char *sep) {
            if (one_lba && r.lba != lba) return false;
            // 128 bytes become 256 hex digits, which is a good part of the 760 bytes set aside per
            // record. "bytes_len" reports this clamped length, not the sector's size.
            const int len = r.captured < 128 ? r.captured : 128;
            debug_text_add(
                &t,
                "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                "\"raw_mode\":%u,\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
                "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%d,\"hex\":\"",
                sep, (ull)r.seq, r.lba, r.size, r.frame, r.mode_reg, r.have_raw, r.raw_mode, r.xa_file, r.xa_channel,
                r.xa_submode, r.xa_coding, r.delivered, r.played_xa, r.withheld, len);
            add_hex_bytes(&t, r.bytes, len);
            debug_text_add(&t, "\"}");
            return true;
        });
}

// Sends its answer piece by piece instead of gathering it in a DebugText, so it needs no buffer
// size or text limit. The header, the entries and the closing line must go out in this order to
// form one JSON object.
void dbgcmd_cdrom_timing_dump(int32_t id, const char *line) {
    const int32_t tail = debug_clamp(json_get_int(line, "tail", 1024), 1, kCdTimingRecords);
    const int32_t lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    bool first = true;
    // The comparison prevents a wrap below zero: a total of 5000 with a tail of 1024 starts at
    // 3976, a total of 500 at 0.
    for (uint64_t s = total > (uint64_t)tail ? total - (uint64_t)tail : 0; s < total; s++) {
        CdromTimingRecord r{};
        // A number for which no record is returned is left out without ending the list.
        if (!cdrom_timing_record((int64_t)s, &r)) continue;
        // Both bounds are inclusive and a negative one is ignored. They apply within the tail
        // window, so fewer than "tail" entries may come back.
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        // The flags unpack from bit 0 upwards: data, dma, pended, lost, irq_armed, intc_seen. A
        // value of 0x13 gives data, dma and irq_armed as 1 and the rest as 0.
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
            "\"intc\":%llu,\"data\":%d,\"dma\":%d,\"pended\":%d,\"lost\":%d,\"irq_armed\":%d,"
            "\"intc_seen\":%d}",
            first ? "" : ",", (ull)r.seq, r.lba, r.frame, (ull)r.scheduled, (ull)r.actual, (ull)r.signalled,
            (ull)r.raised, r.flags & 1, (r.flags >> 1) & 1, (r.flags >> 2) & 1, (r.flags >> 3) & 1, (r.flags >> 4) & 1,
            (r.flags >> 5) & 1);
        first = false;
    }
    debug_server_send_line("]}\n");
}

void dbgcmd_cdrom_bursts(int32_t id, const char *line) {
    const int32_t count = debug_clamp(json_get_int(line, "count", 32), 1, kCdBursts);
    // Room for the largest count the clamp allows, so the copy is bounded by the array. Only the
    // first n elements returned are read.
    CdromReadBurst bursts[kCdBursts];
    const int n = cdrom_get_bursts(bursts, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), g_instant_max_per_frame);
    for (int i = 0; i < n; i++) {
        const CdromReadBurst &b = bursts[i];
        // Both end frames belong to the burst, hence the + 1: frames 100 to 104 make 5. "ms" is
        // the plain difference of the two ticks, so a burst with equal ticks shows 0.
        debug_server_send_fmt(
            "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
            "\"divisor\":%u}",
            i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
            (ull)(b.last_tick_ms - b.first_tick_ms), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}\n");
}

// Takes one snapshot of the drive and prints it, so the values come from a single call instead of
// separate reads.
void dbgcmd_cdrom_state(int32_t id, const char *) {
    CdromDebugState c{};
    cdrom_debug_snapshot(&c);
    // Some keys differ from the fields behind them: "read_hold_cycles" is irq_present_cycles,
    // "sector_available" is slot_unread, "int1_pending_now" is pending_dataready and the pending
    // "phase" is pending_companion. The arguments must stay in the order of the format string.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%u,\"read_hold_"
        "events\":%llu,"
        "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,"
        "\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,"
        "\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,"
        "\"delay\":%u,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%d,\"mode\":\"0x%02X\","
        "\"have_raw\":%u},\"i_stat\":" DBG_HEX8 "}",
        id, (ull)c.trace_seq, c.disc_present, c.index_reg, c.stat_reg, c.request_reg, c.irq_enable, c.irq_flag,
        c.mode_reg, c.param_count, c.response_read, c.response_count, c.slot_unread, c.slot_read_pos, c.slot_size,
        c.reading, c.read_min, c.read_sec, c.read_sect, c.read_cmd, c.read_delay, c.irq_present_cycles,
        (ull)c.read_hold_events, (ull)c.int1_pended, (ull)c.int1_lost, c.pending_dataready, (ull)c.accel_consumer_waits,
        (ull)c.accel_consumer_wait_cycles, (ull)c.ring_starved, (ull)c.ring_dropped, c.filter_file, c.filter_channel,
        c.cd_muted, c.seek_min, c.seek_sec, c.seek_sect, c.pending_cmd, c.pending_active, c.pending_cycles,
        c.pending_companion, c.last_sector_lba, c.last_sector_size, c.last_sector_frame, c.last_sector_mode,
        c.last_sector_have_raw, c.i_stat);
}

// Dumps part of the last sector, from "offset" for up to "len" bytes. The "len" in the answer is
// the number of bytes copied, which the client should use instead of the one it asked for.
void dbgcmd_cdrom_sector_dump(int32_t id, const char *line) {
    int32_t offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    // The upper bound equals the size of the array below; change the two together.
    const int32_t len = debug_clamp(json_get_int(line, "len", 128), 1, 2340);
    uint8_t bytes[2340];
    CdromLastSectorInfo info{};
    const int copied = cdrom_debug_copy_last_sector(offset, len, bytes, &info);
    DebugText t;
    // Two digits per byte plus 512 for the other text: 128 bytes ask for 768. A negative result
    // counts as 0 here, because cast to size_t it would ask for an enormous buffer.
    if (!debug_text_open(&t, 2 * (std::size_t)(copied > 0 ? copied : 0) + 512)) return debug_send_error(id, "oom");
    debug_text_add(
        &t,
        "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
        "\"size\":%d,\"frame\":%d,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%d,\"hex\":\"",
        id, info.slot_unread, info.slot_read_pos, info.slot_size, info.last_sector_lba, info.last_sector_size,
        info.last_sector_frame, info.last_sector_mode, info.last_sector_have_raw, offset, copied);
    add_hex_bytes(&t, bytes, copied);
    t.failed = false;
    debug_text_add(&t, "\"}");
    debug_text_send(&t);
}
