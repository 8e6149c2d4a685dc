// The write-trace commands: byte watchpoints, the write-trace range table,
// and the dumps, statistics and resets of the write-trace ring, the
// all-writes ring, the transition ring, the boot store and the call-focus ring.
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "diagnostics/commands/debug_trace_dump.h"
#include "diagnostics/commands/debug_trace_ranges.h"
#include "diagnostics/commands/debug_trace_stores.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/bus/memory.h"

namespace {

using ull = unsigned long long;

// Shared by the two tables that follow, since the boot store holds WtraceEntry records too; it is
// undefined after the second one.
#define WF(member, kind) ENTRY_FIELD(WtraceEntry, member, kind)
// The order here is the order of the fields in the table handed to the dump. The member new_
// cannot be called new in C++, so its output name is given separately as a string.
const EntryField kWtraceFields[] = {
    WF(seq, Seq), WF(addr, Hex),  WF(old, Hex), ENTRY_FIELD_AS(WtraceEntry, new_, "new", Hex),
    WF(ra, Hex),  WF(func, Hex),  WF(pc, Hex),  WF(cpu_pc, Hex),
    WF(sp, Hex),  WF(v0, Hex),    WF(v1, Hex),  WF(a0, Hex),
    WF(a1, Hex),  WF(a2, Hex),    WF(a3, Hex),  WF(t0, Hex),
    WF(t1, Hex),  WF(s0, Hex),    WF(s1, Hex),  WF(s2, Hex),
    WF(s3, Hex),  WF(s4, Hex),    WF(s5, Hex),  WF(frame, U32),
    WF(w, U8),    WF(dma_ch, I8),
};
// The boot store's entries leave out s4, s5 and dma_ch.
const EntryField kBootFields[] = {
    WF(seq, Seq), WF(addr, Hex),  WF(old, Hex), ENTRY_FIELD_AS(WtraceEntry, new_, "new", Hex),
    WF(ra, Hex),  WF(func, Hex),  WF(pc, Hex),  WF(cpu_pc, Hex),
    WF(sp, Hex),  WF(v0, Hex),    WF(v1, Hex),  WF(a0, Hex),
    WF(a1, Hex),  WF(a2, Hex),    WF(a3, Hex),  WF(t0, Hex),
    WF(t1, Hex),  WF(frame, U32), WF(w, U8),
};
#undef WF
#define AF(member, kind) ENTRY_FIELD(WtraceAllEntry, member, kind)
// A shorter record than WtraceEntry: it has no old value and no registers besides pc and ra, so a
// dump of this store cannot show what a write replaced.
const EntryField kAllFields[] = {
    AF(seq, Seq),   AF(addr, Hex), ENTRY_FIELD_AS(WtraceAllEntry, new_, "new", Hex), AF(pc, Hex), AF(ra, Hex),
    AF(frame, U32), AF(w, U8),
};
#undef AF
#define TF(member, kind) ENTRY_FIELD(WtraceTransEntry, member, kind)
// These entries carry both the old and the new value, plus sp, s0 to s3 and two stk members in
// place of the argument registers.
const EntryField kTransFields[] = {
    TF(seq, Seq),   TF(addr, Hex),  TF(old, Hex),   ENTRY_FIELD_AS(WtraceTransEntry, new_, "new", Hex),
    TF(pc, Hex),    TF(func, Hex),  TF(ra, Hex),    TF(sp, Hex),
    TF(s0, Hex),    TF(s1, Hex),    TF(s2, Hex),    TF(s3, Hex),
    TF(stk20, Hex), TF(stk40, Hex), TF(frame, U32), TF(w, U8),
};
#undef TF
#define CF(member, kind) ENTRY_FIELD(CallFocusEntry, member, kind)
// The widest table of the five, which is why its dump budgets 1280 bytes for an entry where the
// others use 512 or less.
const EntryField kCallFocusFields[] = {
    CF(seq, Seq),    CF(func, Hex),   CF(ra, Hex),   CF(pc, Hex),    CF(frame, U32), CF(sp, Hex),    CF(v0, Hex),
    CF(v1, Hex),     CF(a0, Hex),     CF(a1, Hex),   CF(a2, Hex),    CF(a3, Hex),    CF(t0, Hex),    CF(t1, Hex),
    CF(s0, Hex),     CF(s1, Hex),     CF(s2, Hex),   CF(s3, Hex),    CF(stk10, Hex), CF(stk14, Hex), CF(stk18, Hex),
    CF(stk20, Hex),  CF(stk40, Hex),  CF(obj, Hex),  CF(obj10, Hex), CF(obj14, Hex), CF(obj18, Hex), CF(obj30, Hex),
    CF(obj30_0, U8), CF(obj30_1, U8), CF(obj34, U8), CF(obj35, U8),  CF(obj36, U8),  CF(obj37, U8),  CF(obj38, U8),
    CF(obj3c, Hex),  CF(obj40, Hex),  CF(obj44, U8), CF(obj45, U8),  CF(obj46, U8),  CF(obj49, U8),  CF(obj4a, U8),
    CF(obj50, U8),   CF(obje0, U8),   CF(obje3, U8), CF(obje4, U8),  CF(obje5, U8),  CF(obje6, U8),  CF(obje8, U8),
    CF(obje9, U8),   CF(objea, U8),
};
#undef CF

// Expands to two arguments, the table and its length. It works on real arrays; a pointer would
// fail to compile in std::size.
#define FIELDS(table) table, (int)std::size(table)

// Opens the answer text of a dump of `count` entries at `budget` bytes each.
bool open_dump(int32_t id, DebugText *t, int32_t count, std::size_t budget) {
    // The extra 256 bytes are room for the text around the entries: 256 entries at 512 bytes open
    // 131328 bytes. On failure the error has already been sent, so a caller must return without
    // answering again.
    if (debug_text_open(t, (std::size_t)count * budget + 256)) return true;
    debug_send_error(id, "oom");
    return false;
}

// Answers with the totals of one store. A negative `ranges` means the store has no range count to
// report, and the field is then left out of the answer; zero is still printed.
template <class T>
void send_stats(int32_t id, const TraceStore<T> &s, uint32_t capacity, int64_t ranges) {
    // Stays an empty string when there is no range count, so the %s at the end of the format adds
    // nothing. The longest text, 10 characters of key and 19 digits, fits in the 48 bytes.
    char tail[48] = "";
    if (ranges >= 0) std::snprintf(tail, sizeof tail, ",\"ranges\":%lld", (long long)ranges);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu%s}", id,
        (ull)s.total, capacity, (ull)s.oldest_seq(), (ull)s.newest_seq(), tail);
}

// Resets the store and answers ok in one step, so the reset commands need nothing but the store
// they act on.
template <class T>
void reset_store(int32_t id, TraceStore<T> &s) {
    debug_trace_store_reset(s);
    debug_send_ok(id);
}

// Lists the first `count` entries of a range table, with the index as the slot number that a
// disarm request takes. An empty table gives an empty array.
void send_ranges(int32_t id, const DebugTraceRange *ranges, uint32_t count) {
    DebugText t;
    // Budgets 64 bytes for each range and 128 for the text around them, so a longer entry format
    // needs a larger factor here.
    if (!debug_text_open(&t, 64 * (std::size_t)count + 128)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, count);
    for (uint32_t i = 0; i < count; i++)
        debug_text_add(&t, "%s{\"slot\":%u,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8 "}", i ? "," : "", i, ranges[i].lo,
                       ranges[i].hi);
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// "lo" and "hi" of a range request, masked; false (answered) when one is missing.
bool read_range(int32_t id, const char *line, DebugTraceRange *out) {
    bool lo = false, hi = false;
    // The mask drops the top three address bits, so the MIPS segment mirrors fall together:
    // 0x80012340 and 0xA0012340 both become 0x00012340. The order of lo and hi is not checked
    // here.
    out->lo = dump_read_addr(line, "lo", 0, &lo) & 0x1FFFFFFFu;
    out->hi = dump_read_addr(line, "hi", 0, &hi) & 0x1FFFFFFFu;
    // With both bounds missing, only the one for lo is reported, which keeps it to one answer for
    // each request.
    if (!lo)
        debug_send_error(id, "missing lo");
    else if (!hi)
        debug_send_error(id, "missing hi");
    return lo && hi;
}

}  // namespace

// Puts a byte watchpoint in the first free slot. An address that is already watched is not looked
// for, so asking twice uses two slots.
void dbgcmd_watch(int32_t id, const char *line) {
    bool given = false;
    const uint32_t addr = dump_read_addr(line, "addr", 0, &given);
    if (!given) return debug_send_error(id, "missing addr");
    for (int i = 0; i < kDebugWatchpoints; i++) {
        DebugWatchpoint &w = s_watchpoints[i];
        if (w.active) continue;
        // The byte is read now and stored with the address, which is kept as given, without the
        // mask that range requests get.
        w = DebugWatchpoint{addr, (uint8_t)psx_read_byte(addr), 1};
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":" DBG_HEX8 "}", id, i, addr);
    }
    debug_send_error(id, "all watchpoint slots full (max 8)");
}

// Frees the first active watchpoint whose address equals the request exactly. If the same address
// was added twice, a second request is needed to free the other slot.
void dbgcmd_unwatch(int32_t id, const char *line) {
    bool given = false;
    const uint32_t addr = dump_read_addr(line, "addr", 0, &given);
    if (!given) return debug_send_error(id, "missing addr");
    for (DebugWatchpoint &w : s_watchpoints) {
        if (!w.active || w.addr != addr) continue;
        // Clearing the flag is enough to free the slot: the search for a free one looks at nothing
        // else, and the new watchpoint overwrites the whole entry.
        w.active = 0;
        return debug_send_ok(id);
    }
    debug_send_error(id, "watchpoint not found");
}

// Appends a range to the table and answers with its slot and the masked bounds, so the client sees
// what was really stored.
void dbgcmd_wtrace_arm(int32_t id, const char *line) {
    DebugTraceRange r;
    if (!read_range(id, line, &r)) return;
    // Checked before the count is raised, because the old count is the index written next; with
    // the table full that index would lie past its end.
    if (s_wtrace_range_count >= (uint32_t)kWtraceRangeCap) return debug_send_error(id, "max ranges reached");
    const uint32_t slot = s_wtrace_range_count++;
    s_wtrace_ranges[slot] = r;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8 "}", id, slot, r.lo,
                          r.hi);
}

void dbgcmd_wtrace_disarm(int32_t id, const char *line) {
    // A missing slot reads as -1 and so ends in the same error as one that is out of range.
    const int32_t slot = json_get_int(line, "slot", -1);
    if (slot < 0 || (uint32_t)slot >= s_wtrace_range_count) return debug_send_error(id, "invalid slot");
    // Closes the gap so that the live ranges stay at the front of the table. Removing slot 1 of 4
    // moves 2 to 1 and 3 to 2, so slot numbers a client holds above the removed one are each one
    // too high afterwards.
    for (uint32_t i = (uint32_t)slot; i + 1 < s_wtrace_range_count; i++) s_wtrace_ranges[i] = s_wtrace_ranges[i + 1];
    s_wtrace_range_count--;
    debug_send_ok(id);
}

void dbgcmd_wtrace_disarm_all(int32_t id, const char *) {
    // The old bounds stay in the table; the count alone decides which entries are live.
    s_wtrace_range_count = 0;
    debug_send_ok(id);
}

// Replaces the whole table with a single range, unlike the arm command, which adds to it. Equal
// bounds serve as the way to switch all ranges off.
void dbgcmd_wtrace_range(int32_t id, const char *line) {
    DebugTraceRange r;
    if (!read_range(id, line, &r)) return;
    s_wtrace_ranges[0] = r;
    // With lo equal to hi the count becomes 0, so the bounds just written to slot 0 are not live.
    s_wtrace_range_count = r.lo == r.hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8 "}", id, r.lo, r.hi);
}

void dbgcmd_wtrace_ranges(int32_t id, const char *) { send_ranges(id, s_wtrace_ranges, s_wtrace_range_count); }
void dbgcmd_wtrace_reset(int32_t id, const char *) { reset_store(id, s_wtrace); }
void dbgcmd_wtrace_boot_reset(int32_t id, const char *) { reset_store(id, s_wtrace_boot); }
void dbgcmd_wtrace_all_reset(int32_t id, const char *) { reset_store(id, s_wtrace_all); }
void dbgcmd_wtrace_trans_reset(int32_t id, const char *) { reset_store(id, s_wtrace_trans); }
void dbgcmd_call_focus_reset(int32_t id, const char *) { reset_store(id, s_call_focus); }

void dbgcmd_wtrace_stats(int32_t id, const char *) {
    send_stats(id, s_wtrace, kDebugTraceCapacities.wtrace, s_wtrace_range_count);
}
void dbgcmd_wtrace_all_stats(int32_t id, const char *) {
    // -1 leaves the range count out of the answer.
    send_stats(id, s_wtrace_all, kDebugTraceCapacities.wtrace_all, -1);
}
void dbgcmd_wtrace_trans_stats(int32_t id, const char *) {
    send_stats(id, s_wtrace_trans, kDebugTraceCapacities.wtrace_trans, s_wtrace_trans_range_count);
}
void dbgcmd_call_focus_stats(int32_t id, const char *) {
    send_stats(id, s_call_focus, kDebugTraceCapacities.call_focus, -1);
}

// Has its own answer because this store is read from slot 0 up to `head` and not as a ring, so it
// reports how much is stored and whether it is full.
void dbgcmd_wtrace_boot_stats(int32_t id, const char *) {
    const TraceStore<WtraceEntry> &s = s_wtrace_boot;
    const uint32_t capacity = kDebugTraceCapacities.wtrace_boot;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,"
        "\"ranges\":%u,\"full\":%s}",
        id, (ull)s.total, s.head, capacity, (ull)s.newest_seq(), s_wtrace_boot_range_count,
        s.exists() && s.head >= s.capacity ? "true" : "false");
}

void dbgcmd_wtrace_dump(int32_t id, const char *line) {
    const AddrWindow addr(line);
    const FrameWindow frame(line);
    // An entry must pass both the address window and the frame window of the request to be kept.
    debug_dump_ring(id, line, s_wtrace, "trace not initialized", 256, 2048, 512, FIELDS(kWtraceFields),
                    [&](const WtraceEntry &e) { return addr.keeps(e.addr) && frame.keeps(e.frame); });
}

void dbgcmd_wtrace_all_dump(int32_t id, const char *line) {
    const AddrWindow addr(line);
    // Filters by address alone, although the entries also carry a frame.
    debug_dump_ring(id, line, s_wtrace_all, "wtrace_all not initialized", 256, 2048, 200, FIELDS(kAllFields),
                    [&](const WtraceAllEntry &e) { return addr.keeps(e.addr); });
}

void dbgcmd_wtrace_boot_dump(int32_t id, const char *line) {
    if (!s_wtrace_boot.exists()) return debug_send_error(id, "boot trace not initialized");
    const AddrWindow addr(line);
    // Out-of-range requests are pulled to the nearest limit: 0 gives 1 entry and 5000 gives 1024.
    const int32_t count = debug_clamp(json_get_int(line, "count", 256), 1, 1024);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    DebugText t;
    if (!open_dump(id, &t, count, 512)) return;
    const TraceStore<WtraceEntry> &s = s_wtrace_boot;
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id, (ull)s.total, s.head);
    // The walk index is the slot index itself, with no mask, since `head` counts the filled slots
    // from 0.
    debug_dump_walk(
        &t, s.head, newest, count, (std::size_t)count * 512, FIELDS(kBootFields),
        [&](uint64_t i) { return &s.slots[i]; }, [&](const WtraceEntry &e) { return addr.keeps(e.addr); });
}

void dbgcmd_wtrace_trans_dump(int32_t id, const char *line) {
    if (!s_wtrace_trans.exists()) return debug_send_error(id, "wtrace_trans not initialized");
    const TraceStore<WtraceTransEntry> &s = s_wtrace_trans;
    const AddrWindow addr(line);
    const int32_t count = debug_clamp(json_get_int(line, "count", 256), 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const uint64_t oldest = s.oldest_seq();
    uint64_t from = dump_read_u64(line, "seq_lo", oldest);
    // Keeps the start within what the ring still holds. With oldest 1000 and total 5000, a seq_lo
    // of 200 becomes 1000, and 9000 becomes 5000, which leaves nothing to walk.
    from = from < oldest ? oldest : from > s.total ? s.total : from;
    if (newest) from = oldest;  // the lower bound only limits a walk from the oldest
    DebugText t;
    if (!open_dump(id, &t, count, 448)) return;
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (ull)s.total,
                   (ull)(s.total - oldest));
    // Turns a sequence number into a slot, which needs a capacity that is a power of two: with
    // 4096 slots, sequence 5000 lands in slot 904.
    const uint64_t mask = s.capacity - 1;
    // The length passed on is 448 bytes below the opened size, one full entry budget, which leaves
    // room for the head and the closing text.
    debug_dump_walk(
        &t, s.total - from, newest, count, (std::size_t)count * 448 - 192, FIELDS(kTransFields),
        [&](uint64_t i) { return &s.slots[(from + i) & mask]; },
        [&](const WtraceTransEntry &e) { return addr.keeps(e.addr); });
}

// Dumps call-focus entries by sequence, function and frame. Unlike the transition dump, asking for
// the newest entries keeps both sequence limits in force.
void dbgcmd_call_focus_dump(int32_t id, const char *line) {
    if (!s_call_focus.exists()) return debug_send_error(id, "call_focus not initialized");
    const TraceStore<CallFocusEntry> &s = s_call_focus;
    const uint64_t oldest = s.oldest_seq();
    // Applied to both ends, so each lies between the oldest held sequence and the total.
    auto limit = [&](uint64_t v) { return v < oldest ? oldest : v > s.total ? s.total : v; };
    const uint64_t seq_lo = limit(dump_read_u64(line, "seq_lo", oldest));
    const uint64_t seq_hi = limit(dump_read_u64(line, "seq_hi", s.total));
    bool one_func = false;
    // one_func records whether func was given at all, so address 0 can be asked for too.
    const uint32_t func = dump_read_addr(line, "func", 0, &one_func);
    const uint32_t func_lo = dump_read_addr(line, "func_lo", 0), func_hi = dump_read_addr(line, "func_hi", 0xFFFFFFFFu);
    const uint64_t frame_lo = dump_read_u64(line, "frame_lo", 0),
                   frame_hi = dump_read_u64(line, "frame_hi", 0xFFFFFFFFu);
    const int32_t count = debug_clamp(json_get_int(line, "count", 128), 1, 512);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    DebugText t;
    if (!open_dump(id, &t, count, 1280)) return;
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
                   "\"seq_hi\":%llu,\"entries\":[",
                   id, (ull)s.total, (ull)(s.total - oldest), (ull)oldest, (ull)seq_lo, (ull)seq_hi);
    const uint64_t mask = s.capacity - 1;
    // Reversed limits must give 0 here: the subtraction is unsigned, and 700 minus 900 would wrap
    // to a huge length.
    debug_dump_walk(
        &t, seq_hi > seq_lo ? seq_hi - seq_lo : 0, newest, count, (std::size_t)count * 1280 - 1024,
        FIELDS(kCallFocusFields),
        [&](uint64_t i) -> const CallFocusEntry * {
            const CallFocusEntry &e = s.slots[(seq_lo + i) & mask];
            return e.seq == seq_lo + i ? &e : nullptr;  // overwritten since
        },
        [&](const CallFocusEntry &e) {
            // A given func overrides func_lo and func_hi. Both ranges exclude their upper end, so
            // frame_lo 10 with frame_hi 12 keeps frames 10 and 11.
            const bool func_ok = one_func ? e.func == func : func_lo <= e.func && e.func < func_hi;
            return func_ok && frame_lo <= e.frame && e.frame < frame_hi;
        });
}
