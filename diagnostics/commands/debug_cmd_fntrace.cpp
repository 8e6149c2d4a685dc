// The function-trace commands: the function entry and exit traces, the armed
// entry trace of the dispatch observer, and the dispatch figures.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "diagnostics/commands/debug_fn_trace.h"
#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "diagnostics/traces/fntrace.h"
#include "diagnostics/traces/fntrace_ring.h"
#include "runtime/psx_dispatch_entry.h"

namespace {

// The table is probed as an open-addressed hash in dbgcmd_dispatch_check, which wraps its index
// modulo this size, so the constant sets both the table's length and the longest possible probe.
constexpr uint32_t kDispatchUniqueSize = 4096;
uint32_t s_dispatch_unique[kDispatchUniqueSize];  // nothing fills it in this system

using ull = unsigned long long;

// An unsigned key in base 0 (a bare number arrives as its hexadecimal text).
bool read_u64(const char *line, const char *key, uint64_t *out) {
    char text[40];
    // A missing key and an empty value both leave *out as it was, so a caller sets its default
    // before the call and may ignore the result.
    if (!json_get_str(line, key, text, sizeof text) || !*text) return false;
    *out = std::strtoull(text, nullptr, 0);
    // True means that text was present, not that it was a number: strtoull gives 0 for text
    // without a leading number and stops at the first character it cannot use.
    return true;
}
// The fallback stands in for an absent key alone; a key that is present goes to json_hex_text
// whatever it holds.
uint32_t read_hex(const char *line, const char *key, uint32_t fallback) {
    char text[32];
    return json_get_str(line, key, text, sizeof text) ? json_hex_text(text) : fallback;
}

// What a dump request selects: a range of sequence numbers, a range of function addresses whose
// upper end is left out, and the most records to return.
struct DumpWindow {
    uint64_t seq_lo, seq_hi;
    uint32_t addr_lo, addr_hi;
    int32_t count;
};

// Fills the window with defaults, lets the request replace them, then narrows the result to what
// the ring can still hold. With a total of 3000000 and no keys, the default start is 3000000 -
// 1048576 = 1951424, before the clamp to the oldest record.
DumpWindow fn_dump_parse(const char *line, uint64_t total) {
    DumpWindow w{total > 1048576 ? total - 1048576 : 0, total, 0, 0xFFFFFFFFu, 256};
    read_u64(line, "seq_lo", &w.seq_lo);
    read_u64(line, "seq_hi", &w.seq_hi);
    w.addr_lo = read_hex(line, "addr_lo", 0);
    w.addr_hi = read_hex(line, "addr_hi", 0xFFFFFFFFu);
    // This clamp also bounds the reply's memory, because fn_dump sizes its buffer from count: 2048
    // entries at 640 bytes plus 256 make 1310976 bytes.
    w.count = debug_clamp(json_get_int(line, "count", 256), 1, 2048);
    const uint64_t oldest = total > kFnTraceSize ? total - kFnTraceSize : 0;
    // The ring keeps the last kFnTraceSize records, so a lower sequence number would land on a
    // slot that now holds a newer record.
    if (w.seq_lo < oldest) w.seq_lo = oldest;
    if (w.seq_hi > total) w.seq_hi = total;
    return w;
}

// Writes one entry record as a JSON object. The first call leaves the object open, and the branch
// below closes it, so both forms share the registers and differ only in their tail.
void add_entry(DebugText *t, const char *sep, const FnEntryRecord &e, bool full) {
    debug_text_add(t,
                   "%s{\"seq\":%llu,\"func\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"a0\":" DBG_HEX8 ",\"a1\":" DBG_HEX8
                   ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8 ",\"t1\":" DBG_HEX8 ",\"s0\":" DBG_HEX8 ",\"s1\":" DBG_HEX8
                   ",\"s2\":" DBG_HEX8 ",\"s3\":" DBG_HEX8,
                   sep, (ull)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2, e.s3);
    // Either branch has to end with the closing brace; the long form adds the call depth and the
    // sequence number of the matching exit field.
    if (full)
        debug_text_add(t, ",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}", e.depth, e.frame, (ull)e.exit_seq);
    else
        debug_text_add(t, ",\"frame\":%u}", e.frame);
}

// The dump of either trace over its window (entries when `entries`, else exits).
void fn_dump(int32_t id, const char *line, bool entries) {
    // The two rings are checked separately, so a request fails only when the ring it asks for is
    // absent.
    if (entries ? !s_fn_entry : !s_fn_exit) return debug_send_error(id, "not initialized");
    // The total is read once, so the window, the header and the walk all work from the same number
    // even if the counter moves on.
    const uint64_t total = entries ? s_fn_entry_seq : s_fn_exit_seq;
    const DumpWindow w = fn_dump_parse(line, total);
    // Bytes set aside for one record's text. Entries print more registers than exits and get the
    // larger share; 256 entries ask for 640 * 256 + 256 = 164096 bytes.
    const std::size_t per = entries ? 640 : 512;
    DebugText t;
    if (!debug_text_open(&t, per * (std::size_t)w.count + 256)) return debug_send_error(id, "oom");
    debug_text_add(
        &t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
        (ull)total, (ull)(total > kFnTraceSize ? total - kFnTraceSize : 0), (ull)w.seq_lo, (ull)w.seq_hi);
    const std::size_t stop_at = t.cap - per;  // an entry is added while `per` bytes remain
    if (entries) {
        // Nothing here closes the array or sends the text after the walk, so both are left to
        // debug_walk_ring. In contrast, dbgcmd_fntrace_dump uses debug_walk and does both itself.
        debug_walk_ring(&t, s_fn_entry, kFnTraceSize, w.seq_lo, w.seq_hi, false, w.count, stop_at,
                        [&](const FnEntryRecord &e, const char *sep) {
                            // The upper address is excluded: a window of 0x80010000 to 0x80010004
                            // matches a function at 0x80010000 but not one at 0x80010004. A
                            // refused record returns false before any text is written.
                            if (e.func < w.addr_lo || e.func >= w.addr_hi) return false;
                            add_entry(&t, sep, e, true);
                            return true;
                        });
    } else {
        debug_walk_ring(&t, s_fn_exit, kFnTraceSize, w.seq_lo, w.seq_hi, false, w.count, stop_at,
                        [&](const FnExitRecord &e, const char *sep) {
                            if (e.func < w.addr_lo || e.func >= w.addr_hi) return false;
                            debug_text_add(&t,
                                           "%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":" DBG_HEX8 ",\"v0\":" DBG_HEX8
                                           ",\"v1\":" DBG_HEX8 ",\"depth\":%u,\"frame\":%u}",
                                           sep, (ull)e.seq, (ull)e.entry_seq, e.func, e.v0, e.v1, e.depth, e.frame);
                            return true;
                        });
    }
}

}  // namespace

// Reads counters and settings alone, so it answers even while the rings are not allocated. Both
// capacities print kFnTraceSize, because the entry and exit rings have the same length.
void dbgcmd_fn_stats(int32_t id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,"
        "\"unmatched_returns\":%llu,\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%u,"
        "\"exit_capacity\":%u,\"filter_lo\":" DBG_HEX8 ",\"filter_hi\":" DBG_HEX8
        ",\"active\":%d,"
        "\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
        id, (ull)s_fn_entry_seq, (ull)s_fn_exit_seq, s_fn_stack_top, (ull)s_fn_unmatched_returns,
        (ull)s_fn_stack_overflows, (ull)s_fn_tail_calls, kFnTraceSize, kFnTraceSize, s_fn_trace_filter_lo,
        s_fn_trace_filter_hi, s_fn_trace_active, (ull)s_fn_direct_seen, (ull)s_fn_direct_no_cpu,
        (ull)s_fn_direct_filtered);
}

// Resets the counters, the call stack depth and the records, but leaves the address filter and the
// active flag alone, so a running trace carries on under the same filter from sequence 0.
void dbgcmd_fn_clear(int32_t id, const char *) {
    s_fn_entry_seq = s_fn_exit_seq = 0;
    s_fn_stack_top = 0;
    s_fn_unmatched_returns = s_fn_stack_overflows = s_fn_tail_calls = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
    // Either ring may still be null here, hence the separate checks; the counters above are reset
    // in any case.
    if (s_fn_entry) std::memset(s_fn_entry, 0, sizeof(FnEntryRecord) * kFnTraceSize);
    if (s_fn_exit) std::memset(s_fn_exit, 0, sizeof(FnExitRecord) * kFnTraceSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Each bound falls back to its current value, so a request may move one end and keep the other.
// Tracing is switched on in every case, which makes a request without bounds a plain resume.
void dbgcmd_fn_filter(int32_t id, const char *line) {
    s_fn_trace_filter_lo = read_hex(line, "lo", s_fn_trace_filter_lo);
    s_fn_trace_filter_hi = read_hex(line, "hi", s_fn_trace_filter_hi);
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8 ",\"active\":1}\n", id,
                          s_fn_trace_filter_lo, s_fn_trace_filter_hi);
}

// Clears just the flag. The records and the filter stay, so the dumps still work afterwards and
// dbgcmd_fn_filter can resume with the old bounds.
void dbgcmd_fn_disable(int32_t id, const char *) {
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

// Returns the newest entries in the short form, with no address filter. Use dbgcmd_fn_entry_dump
// for a chosen window or for the depth and exit sequence.
void dbgcmd_fn_entry_tail(int32_t id, const char *line) {
    if (!s_fn_entry) return debug_send_error(id, "not initialized");
    const int32_t count = debug_clamp(json_get_int(line, "count", 64), 1, 256);
    DebugText t;
    if (!debug_text_open(&t, 512 * (std::size_t)count + 256)) return debug_send_error(id, "oom");
    const uint64_t total = s_fn_entry_seq, oldest = total > kFnTraceSize ? total - kFnTraceSize : 0;
    // The comparison keeps the unsigned subtraction from wrapping: a total of 1000 with count 64
    // starts at 936, while a total of 10 starts at 0.
    uint64_t start = total > (uint64_t)count ? total - count : 0;
    if (start < oldest) start = oldest;
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total);
    // The start already limits how many records are visited, so the walker's own count is left
    // open with INT32_MAX. The byte limit lies 512 below the size requested above, which keeps
    // room for a last record and the closing text.
    debug_walk_ring(&t, s_fn_entry, kFnTraceSize, start, total, false, INT32_MAX, 512 * (std::size_t)count - 256,
                    [&](const FnEntryRecord &e, const char *sep) {
                        add_entry(&t, sep, e, false);
                        return true;
                    });
}

void dbgcmd_fn_entry_dump(int32_t id, const char *line) { fn_dump(id, line, true); }
void dbgcmd_fn_exit_dump(int32_t id, const char *line) { fn_dump(id, line, false); }

// Adds an address to the armed set and reports the set's size after the change, since
// fntrace_arm_count is read after fntrace_arm.
void dbgcmd_fntrace_arm(int32_t id, const char *line) {
    char text[32];
    if (!json_get_str(line, "target", text, sizeof text)) return debug_send_error(id, "missing target");
    const uint32_t target = json_hex_text(text);
    fntrace_arm(target);
    // A target of 0 is still passed to fntrace_arm above, but its reply carries neither a target
    // nor a count.
    if (!target) return debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":" DBG_HEX8 ",\"armed\":%d}", id, target,
                          fntrace_arm_count());
}

void dbgcmd_fntrace_arm_clear(int32_t id, const char *) {
    fntrace_arm_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void dbgcmd_fntrace_armed(int32_t id, const char *) {
    DebugText t;
    if (!debug_text_open(&t, 2048)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"targets\":[", id, fntrace_arm_count());
    for (int i = 0; i < fntrace_arm_count(); i++) debug_text_add(&t, "%s" DBG_HEX8, i ? "," : "", fntrace_arm_get(i));
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_fntrace_clear(int32_t id, const char *) {
    fntrace_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Dumps the armed trace in one of two directions. With seq_lo or seq_hi it goes forward through
// that range; with neither it starts at the newest record and goes back. The target filter and
// count apply in both cases.
void dbgcmd_fntrace_dump(int32_t id, const char *line) {
    // The buffer is 4194304 bytes and the fill limit is 256 less, so the walk ends while there is
    // still space for the closing text.
    constexpr std::size_t kBuffer = 4u << 20, kFill = 4194048;
    const uint32_t target_lo = read_hex(line, "target_lo", 0), target_hi = read_hex(line, "target_hi", 0xFFFFFFFFu);
    const int32_t count = debug_clamp(json_get_int(line, "count", 256), 1, (int32_t)kFntraceRingSlots);
    // Until the ring has filled once, available equals total and oldest is 0; after that,
    // available stays at the slot count and oldest rises with the total.
    const uint64_t total = g_fntrace_seq, available = total < kFntraceRingSlots ? total : kFntraceRingSlots;
    const uint64_t oldest = total - available;
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = read_u64(line, "seq_lo", &seq_lo), has_hi = read_u64(line, "seq_hi", &seq_hi);
    const bool forward = has_lo || has_hi;
    if (forward) {
        if (seq_lo < oldest) seq_lo = oldest;
        // A seq_hi of 0, whether absent or sent as such, means up to the end. With a total of 100
        // and seq_lo 90 alone, the walk covers 90 to 99.
        if (!seq_hi || seq_hi > total) seq_hi = total;
    }
    DebugText t;
    if (!debug_text_open(&t, kBuffer)) return debug_send_error(id, "oom");
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"target_"
                   "lo\":" DBG_HEX8 ",\"target_hi\":" DBG_HEX8 ",\"armed\":%d,\"entries\":[",
                   id, (ull)total, (ull)available, (ull)seq_lo, (ull)seq_hi, target_lo, target_hi, fntrace_arm_count());
    // Forward over seq_lo..seq_hi - 1, else from the newest held.
    const uint64_t first = forward ? seq_lo : oldest, n = forward ? (seq_hi > seq_lo ? seq_hi - seq_lo : 0) : available;
    // The first callback returns a pointer, so the copied record must outlive that call. The
    // sequence number is kept beside it because the second callback prints it.
    FntraceEntry held;
    uint64_t held_seq = 0;
    const int64_t emitted = debug_walk(
        &t, n, !forward, count, kFill,
        [&](uint64_t i) {
            held_seq = first + i;
            held = fntrace_ring_at(held_seq);
            return &held;
        },
        [&](const FntraceEntry &e, const char *sep) {
            if (e.target < target_lo || e.target >= target_hi) return false;
            debug_text_add(&t,
                           "%s{\"seq\":%llu,\"target\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"a0\":" DBG_HEX8
                           ",\"a1\":" DBG_HEX8 ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8 ",\"s3\":" DBG_HEX8
                           ",\"sp\":" DBG_HEX8 ",\"frame\":%u}",
                           sep, (ull)held_seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
            return true;
        });
    // The number of records written is known only after the walk, so it follows the array. It can
    // be lower than count when the target filter, the range or the fill limit cuts the list short.
    debug_text_add(&t, "],\"emitted\":%d}\n", (int)emitted);
    debug_text_send(&t);
}

// Answers with a tail that is always empty: total and count are the constant 0. The reply goes out
// in two sends, and the second one closes the array and ends the line.
void dbgcmd_dispatch_tail(int32_t id, const char *line) {
    (void)json_get_int(line, "count", 0);  // read and ignored
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id, 0ull, 0);
    debug_server_send_line("]}\n");
}

// Looks an address up by linear probing. Address 0x80010008 gives 0x20004002 after the division by
// 4, so its probe starts at slot 2 of 4096. As the table holds only zeros, the first probe already
// ends the search and found stays false.
void dbgcmd_dispatch_check(int32_t id, const char *line) {
    uint64_t addr64 = 0;
    read_u64(line, "addr", &addr64);
    const uint32_t addr = (uint32_t)addr64;
    bool found = false;
    // An address of 0 would match the first empty slot: it is never a dispatched address.
    for (uint32_t i = 0; addr && i < kDispatchUniqueSize; i++) {
        const uint32_t v = s_dispatch_unique[(addr / 4 + i) % kDispatchUniqueSize];
        if (v == addr) found = true;
        // An empty slot ends the chain, because an address stored by the same probing would have
        // taken that slot.
        if (v == addr || v == 0) break;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":" DBG_HEX8 ",\"found\":%s,\"total\":0}\n", id, addr,
                          found ? "true" : "false");
}

// The call with 0 is made for the count it hands back through unique; its return value is dropped.
// The other two figures come straight from running totals.
void dbgcmd_dispatch_stats(int32_t id, const char *) {
    uint32_t unique = 0;
    crash_trace_unknown_hits(0, &unique);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u}", id,
                          (ull)g_dispatch_static_hits, (ull)crash_trace_unknown_seq_get(), unique);
}
