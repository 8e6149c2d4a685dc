// Thread-switch, restore, saved-register and probe trace commands over the
// debug server's own rings (see debug_thread_rings.h).
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/commands/debug_thread_rings.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"

namespace {

using ull = unsigned long long;

// A text key as a number: hexadecimal after an optional 0x, or base 0.
bool text_key(const char *line, const char *key, bool hex, uint64_t *out) {
    // When the key is absent, *out is left as it was, so callers either preset it or test the
    // result before reading it.
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    const char *p = text;
    // With hex set, "10" and "0x10" both give 16. In base 0 the prefix decides: "10" is 10, "0x10"
    // is 16 and "010" is octal, so 8. Text without digits still succeeds, with the value 0.
    if (hex && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = std::strtoull(p, nullptr, hex ? 16 : 0);
    return true;
}

// The fallback is used only when the key is absent; a key that is present but has no digits gives
// 0. Values wider than 32 bits lose their upper half, so "0x180000000" becomes 0x80000000.
uint32_t text_key_or(const char *line, const char *key, bool hex, uint32_t fallback) {
    uint64_t v;
    return text_key(line, key, hex, &v) ? (uint32_t)v : fallback;
}

// Maps a sequence number to its slot without checking what the slot holds: with a capacity of
// 4096, both 904 and 5000 land in slot 904. Callers must keep seq between the oldest held entry
// and total - 1, or compare the entry's own seq as sreg_valid does.
template <class T>
const T &at(const TraceStore<T> &ring, uint64_t seq) {
    return ring.slots[seq % ring.capacity];
}

// Tests the lower bound first, so lo wins if the bounds ever cross.
uint64_t clamp_u64(uint64_t v, uint64_t lo, uint64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Refuses with "not initialized" before the server mapped the ring.
template <class T>
bool ring_ready(int32_t id, const TraceStore<T> &ring) {
    // The refusal is sent from here, so a caller that gets false must return without answering
    // again.
    if (ring.exists()) return true;
    debug_send_error(id, "not initialized");
    return false;
}

// Appends one JSON object, led by a comma when an earlier entry precedes it. The format and the
// argument list are matched by position alone, so a new field has to go in at the same place in
// both. A longer entry also needs larger per-entry numbers in dbgcmd_thread_trace, which sizes its
// buffer and its stopping point from them.
void add_thread_entry(DebugText *t, bool comma, const ThreadTraceEntry &e) {
    debug_text_add(
        t,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":" DBG_HEX8 ",\"target_tcb\":" DBG_HEX8
        ",\"current_state\":" DBG_HEX8 ",\"target_state\":" DBG_HEX8 ",\"current_ptr\":" DBG_HEX8
        ",\"target_pc\":" DBG_HEX8 ",\"func\":" DBG_HEX8 ",\"store_pc\":" DBG_HEX8 ",\"ra\":" DBG_HEX8
        ",\"sp\":" DBG_HEX8 ",\"a0\":" DBG_HEX8 ",\"a1\":" DBG_HEX8 ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8
        ",\"s0\":" DBG_HEX8 ",\"s1\":" DBG_HEX8 ",\"s2\":" DBG_HEX8 ",\"s3\":" DBG_HEX8 ",\"sr\":" DBG_HEX8
        ",\"epc\":" DBG_HEX8 ",\"saved_a0\":" DBG_HEX8 ",\"saved_a1\":" DBG_HEX8 ",\"saved_a2\":" DBG_HEX8
        ",\"saved_a3\":" DBG_HEX8 ",\"saved_s0\":" DBG_HEX8 ",\"saved_s1\":" DBG_HEX8 ",\"saved_s2\":" DBG_HEX8
        ",\"saved_s3\":" DBG_HEX8 ",\"saved_sp\":" DBG_HEX8 ",\"saved_ra\":" DBG_HEX8 ",\"saved_pc\":" DBG_HEX8
        ",\"saved_sr\":" DBG_HEX8 ",\"task_ptr\":" DBG_HEX8 ",\"task_state\":" DBG_HEX8 ",\"task_mode\":" DBG_HEX8
        ",\"task_submode\":" DBG_HEX8 ",\"istat\":" DBG_HEX8 ",\"imask\":" DBG_HEX8 ",\"frame\":%u,\"in_exc\":%u}",
        comma ? "," : "", (ull)e.seq, e.kind, thread_kind_name(e.kind), e.current_tcb, e.target_tcb, e.current_state,
        e.target_state, e.current_ptr, e.target_pc, e.func, e.store_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1,
        e.s2, e.s3, e.sr, e.epc, e.saved_a0, e.saved_a1, e.saved_a2, e.saved_a3, e.saved_s0, e.saved_s1, e.saved_s2,
        e.saved_s3, e.saved_sp, e.saved_ra, e.saved_pc, e.saved_sr, e.task_ptr, e.task_state, e.task_mode,
        e.task_submode, e.istat, e.imask, e.frame, e.in_exc);
}

// Both restore dumps use this form, so its longest output has to fit the room each of them leaves:
// 512 bytes at the point where the last entry may start.
void add_restore_entry(DebugText *t, bool comma, const RestoreTraceEntry &e) {
    debug_text_add(t,
                   "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":" DBG_HEX8 ",\"cpu_pc\":" DBG_HEX8
                   ",\"func\":" DBG_HEX8 ",\"store_pc\":" DBG_HEX8 ",\"byte_seq\":%u,\"ra\":" DBG_HEX8
                   ",\"sp\":" DBG_HEX8 ",\"v0\":" DBG_HEX8 ",\"v1\":" DBG_HEX8 ",\"a0\":" DBG_HEX8 ",\"a1\":" DBG_HEX8
                   ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8 ",\"s0\":" DBG_HEX8 ",\"s1\":" DBG_HEX8 ",\"sr\":" DBG_HEX8
                   ",\"epc\":" DBG_HEX8 ",\"istat\":" DBG_HEX8 ",\"imask\":" DBG_HEX8 ",\"frame\":%u,\"in_exc\":%u}",
                   comma ? "," : "", (ull)e.seq, e.kind, restore_kind_name(e.kind), e.jmp, e.target, e.cpu_pc, e.func,
                   e.store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.sr, e.epc,
                   e.istat, e.imask, e.frame, e.in_exc);
}

// The long form, used by the dump command, which allows 1024 bytes per entry.
void add_sreg_full(DebugText *t, bool comma, const SregTraceEntry &e) {
    debug_text_add(t,
                   "%s{\"seq\":%llu,\"tcb\":" DBG_HEX8 ",\"func\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"sp\":" DBG_HEX8
                   ",\"s0\":" DBG_HEX8 ",\"s1\":" DBG_HEX8 ",\"s2\":" DBG_HEX8 ",\"s3\":" DBG_HEX8 ",\"s4\":" DBG_HEX8
                   ",\"s5\":" DBG_HEX8 ",\"s6\":" DBG_HEX8 ",\"s7\":" DBG_HEX8 ",\"prev_s0\":" DBG_HEX8
                   ",\"prev_s1\":" DBG_HEX8 ",\"prev_s2\":" DBG_HEX8 ",\"prev_s3\":" DBG_HEX8 ",\"a0\":" DBG_HEX8
                   ",\"a1\":" DBG_HEX8 ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8 ",\"stk10\":" DBG_HEX8
                   ",\"stk14\":" DBG_HEX8 ",\"stk18\":" DBG_HEX8 ",\"stk1c\":" DBG_HEX8 ",\"stk20\":" DBG_HEX8
                   ",\"stk28\":" DBG_HEX8 ",\"stk40\":" DBG_HEX8 ",\"task_ptr\":" DBG_HEX8 ",\"task_state\":" DBG_HEX8
                   ",\"task_mode\":" DBG_HEX8 ",\"task_submode\":" DBG_HEX8 ",\"frame\":%u,\"reason\":%u}",
                   comma ? "," : "", (ull)e.seq, e.tcb, e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.s6,
                   e.s7, e.prev_s0, e.prev_s1, e.prev_s2, e.prev_s3, e.a0, e.a1, e.a2, e.a3, e.stk10, e.stk14, e.stk18,
                   e.stk1c, e.stk20, e.stk28, e.stk40, e.task_ptr, e.task_state, e.task_mode, e.task_submode, e.frame,
                   e.reason);
}

// The short form for the find command, which allows 640 bytes per entry. It leaves out s4 to s7,
// the argument registers, prev_s2, prev_s3, stk28, task_ptr and task_submode, and puts the frame
// right after the sequence number.
void add_sreg_short(DebugText *t, bool comma, const SregTraceEntry &e) {
    debug_text_add(t,
                   "%s{\"seq\":%llu,\"frame\":%u,\"tcb\":" DBG_HEX8 ",\"func\":" DBG_HEX8 ",\"ra\":" DBG_HEX8
                   ",\"sp\":" DBG_HEX8 ",\"s0\":" DBG_HEX8 ",\"s1\":" DBG_HEX8 ",\"s2\":" DBG_HEX8 ",\"s3\":" DBG_HEX8
                   ",\"prev_s0\":" DBG_HEX8 ",\"prev_s1\":" DBG_HEX8 ",\"stk10\":" DBG_HEX8 ",\"stk14\":" DBG_HEX8
                   ",\"stk18\":" DBG_HEX8 ",\"stk1c\":" DBG_HEX8 ",\"stk20\":" DBG_HEX8 ",\"stk40\":" DBG_HEX8
                   ",\"task_state\":" DBG_HEX8 ",\"task_mode\":" DBG_HEX8 ",\"reason\":%u}",
                   comma ? "," : "", (ull)e.seq, e.frame, e.tcb, e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3, e.prev_s0,
                   e.prev_s1, e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk40, e.task_state, e.task_mode,
                   e.reason);
}

template <class T>
void clear_ring(int32_t id, TraceStore<T> &ring) {
    // The last step of the four clear commands. It sends the answer itself, so anything else a
    // clear has to do must come before this call.
    debug_trace_store_reset(ring);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Where a windowed dump starts: at "seq_lo" (within the held entries), at the
// oldest held when it filters, else at the newest `n`.
template <class T>
uint64_t window_start(const TraceStore<T> &ring, const uint64_t *seq_lo, uint64_t n, bool filtering) {
    // Held entries are numbered oldest to total - 1. With total 10000 and 4096 available, the
    // oldest is 5904 and anything lower has been overwritten.
    const uint64_t total = ring.total, oldest = total - ring.available();
    // A number that has already been overwritten moves up to the oldest entry, and one past the
    // end becomes total, which makes the window empty.
    if (seq_lo) return clamp_u64(*seq_lo, oldest, total);
    // A filter has to search everything held, because the newest n entries may contain no match.
    // Without one, total 10000 and n 200 start at 9800. Comparing n with the held count first also
    // keeps total - n from wrapping below zero when more is asked for than exists.
    return filtering || n >= total - oldest ? oldest : total - n;
}

// The walk of a windowed dump over sequence numbers from..total - 1, oldest
// first or (with "newest") newest first: the entries `keep` accepts, at most
// `count`, while the text is shorter than `stop_at`.
template <class T, class Keep>
int64_t walk_window(DebugText *t, const TraceStore<T> &ring, const char *line, uint64_t from, uint64_t count,
                    uint64_t stop_at, Keep keep, void (*add)(DebugText *, bool, const T &)) {
    // "newest" changes the direction of the walk but not its range. It therefore decides which
    // matches are kept when more than `count` are accepted: the earliest ones or the latest ones.
    return debug_walk(t, debug_ring_span(ring.slots, from, ring.total), json_get_int(line, "newest", 0) != 0,
                      (int64_t)count, (std::size_t)stop_at, debug_ring_get(ring.slots, (uint64_t)ring.capacity, from),
                      [&](const T &e, const char *sep) {
                          // Returning false reports that nothing was written, so a rejected entry
                          // neither uses up the count nor causes a comma.
                          if (!keep(e)) return false;
                          add(t, *sep != 0, e);
                          return true;
                      });
}

// A saved-register slot still holds the entry of that sequence number.
bool sreg_valid(uint64_t seq) { return at(s_sreg_trace, seq).seq == seq; }

// Compares with three fixed entry addresses exactly, without masking, so func has to be recorded
// in this same address form to match. The find command applies this test unless "yield_only" is 0.
bool is_yield_function(uint32_t func) { return func == 0x800223E0u || func == 0x800171D4u || func == 0x8005B40Cu; }

}  // namespace

// Dumps the thread-switch ring, optionally filtered, as one JSON answer built in memory. Each
// early return has already sent its error, so the request gets a single reply on each path.
void dbgcmd_thread_trace(int32_t id, const char *line) {
    const TraceStore<ThreadTraceEntry> &ring = s_thread_trace;
    if (!ring_ready(id, ring)) return;
    const uint64_t total = ring.total, available = ring.available(), oldest = total - available;
    uint64_t n = (uint64_t)debug_clamp(json_get_int(line, "count", 200), 0, 2048);
    // Cutting n to what is held keeps the buffer below in proportion to the entries that can
    // really be written.
    if (n > available) n = available;
    uint64_t seq_lo;
    // A separate flag is needed because 0 is a valid sequence number and could not stand for
    // "absent".
    const bool has_seq_lo = text_key(line, "seq_lo", false, &seq_lo);
    uint64_t kind = 0, cur = 0, tgt = 0, tcb = 0;
    // These keys are read in base 0, so a thread address needs its 0x here. The saved-register
    // commands read "tcb" as hexadecimal with or without it.
    const bool by_kind = text_key(line, "kind", false, &kind), by_cur = text_key(line, "current_tcb", false, &cur),
               by_tgt = text_key(line, "target_tcb", false, &tgt), by_tcb = text_key(line, "tcb", false, &tcb);
    const uint32_t frame_lo = text_key_or(line, "frame_lo", false, 0);
    const uint32_t frame_hi = text_key_or(line, "frame_hi", false, 0xFFFFFFFFu);
    // A frame bound equal to its default counts as no filter, so sending frame_lo 0 still gives
    // the newest n entries instead of a search from the oldest.
    const bool filtering = by_kind || by_cur || by_tgt || by_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    const uint64_t start = window_start(ring, has_seq_lo ? &seq_lo : nullptr, n, filtering);
    // Trims n to the entries left after the starting point, which also shrinks the buffer: with
    // total 1000, seq_lo 950 and n 200, n becomes 50.
    if (has_seq_lo && start + n > total) n = total - start;
    auto keep = [&](const ThreadTraceEntry &e) {
        // The conditions given must all hold. "tcb" accepts a thread on either side of the switch,
        // while "current_tcb" and "target_tcb" each fix one side. Both frame bounds are inclusive.
        return (!by_kind || e.kind == (uint32_t)kind) && (!by_cur || e.current_tcb == (uint32_t)cur) &&
               (!by_tgt || e.target_tcb == (uint32_t)tgt) &&
               (!by_tcb || e.current_tcb == (uint32_t)tcb || e.target_tcb == (uint32_t)tcb) && e.frame >= frame_lo &&
               e.frame <= frame_hi;
    };
    DebugText t;
    // The extra 256 bytes make room for the header and the tail. For n = 200 the buffer is 230656
    // bytes and the walk stops at a length of 229505, so the last entry to start still has at
    // least 1152 bytes before the end.
    if (!debug_text_open(&t, n * 1152 + 256)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (ull)total,
                   (ull)available);
    // Entries are added while 896 bytes of the budget remain.
    const int64_t emitted = walk_window(&t, ring, line, start, n, n * 1152 - 895, keep, add_thread_entry);
    // The emitted count is known only after the walk, so it follows the array. It can be lower
    // than the requested count because of the filters or the text budget.
    debug_text_add(&t, "],\"emitted\":%llu,\"oldest_seq\":%llu}", (ull)emitted, (ull)oldest);
    debug_text_send(&t);
}

void dbgcmd_thread_trace_clear(int32_t id, const char *) { clear_ring(id, s_thread_trace); }

// The plain dump of this ring: the newest n entries, written oldest first, with no filters.
void dbgcmd_restore_trace(int32_t id, const char *line) {
    const TraceStore<RestoreTraceEntry> &ring = s_restore_trace;
    if (!ring_ready(id, ring)) return;
    const uint64_t total = ring.total, available = ring.available();
    // The upper limit of 65536 entries makes a buffer of about 32 MiB at 512 bytes each.
    uint64_t n = (uint64_t)debug_clamp(json_get_int(line, "count", 200), 0, 65536);
    if (n > available) n = available;
    DebugText t;
    // Per entry this is 512 bytes plus 256 for the frame around them. The walk below stops 255
    // bytes short of n * 512, which leaves the last entry to start at least 512 bytes.
    if (!debug_text_open(&t, n * 512 + 256)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (ull)total,
                   (ull)available);
    // Entries are added while 256 bytes of the budget remain.
    debug_walk(&t, n, false, (int64_t)n, n * 512 - 255, debug_ring_get(ring.slots, (uint64_t)ring.capacity, total - n),
               [&](const RestoreTraceEntry &e, const char *sep) {
                   add_restore_entry(&t, *sep != 0, e);
                   return true;
               });
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// Selects entries by their byte_seq, not by their place in the ring, and returns those from
// `before` below the given value to `after` above it.
void dbgcmd_restore_trace_window(int32_t id, const char *line) {
    const TraceStore<RestoreTraceEntry> &ring = s_restore_trace;
    const int32_t byte_seq = json_get_int(line, "byte_seq", -1);
    // Checked ahead of the ring, so a request without the key gets this message even when the ring
    // is not mapped. Negative values share the absent key's default and are refused too.
    if (byte_seq < 0) return debug_send_error(id, "missing byte_seq");
    if (!ring_ready(id, ring)) return;
    int32_t before = json_get_int(line, "before", 8);
    const int32_t after = json_get_int(line, "after", 16);
    if (before < 0) before = 0;
    // Stops at 0 instead of wrapping: byte_seq 100 with before 8 gives 92, while byte_seq 5 with
    // before 8 gives 0.
    const uint32_t lo = before < byte_seq ? (uint32_t)(byte_seq - before) : 0;
    // The sum is made in unsigned arithmetic, where even two INT32_MAX values fit (4294967294). A
    // negative `after` ends the range at byte_seq itself.
    const uint32_t hi = after < 0 ? (uint32_t)byte_seq : (uint32_t)byte_seq + (uint32_t)after;
    const uint64_t total = ring.total, available = ring.available();
    DebugText t;
    // The number of matches is unknown until the ring has been walked, so the buffer has a fixed
    // size of 4194304 bytes. The walk's limit of 4193793 leaves at least 512 bytes for the last
    // entry to start.
    if (!debug_text_open(&t, 4 * 1024 * 1024)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                   (ull)total, (ull)available, byte_seq);
    // The count is INT32_MAX, so the text limit is what bounds the answer. No closing bracket or
    // send follows here, unlike after debug_walk in dbgcmd_restore_trace; replacing this call with
    // debug_walk would mean adding both.
    debug_walk_ring(&t, ring.slots, ring.capacity, total - available, total, false, INT32_MAX, 4193793,
                    [&](const RestoreTraceEntry &e, const char *sep) {
                        // Both ends are inclusive. An entry out of range is skipped and does not
                        // end the walk, so matches need not be adjacent.
                        if (e.byte_seq < lo || e.byte_seq > hi) return false;
                        add_restore_entry(&t, *sep != 0, e);
                        return true;
                    });
}

void dbgcmd_restore_trace_clear(int32_t id, const char *) { clear_ring(id, s_restore_trace); }

void dbgcmd_sreg_trace_dump(int32_t id, const char *line) {
    const TraceStore<SregTraceEntry> &ring = s_sreg_trace;
    if (!ring_ready(id, ring)) return;
    // The minimum of 1 keeps n * 1024 - 768 below from wrapping: for n = 1 it is 256. Here n is
    // not cut to what is held, so the buffer follows the requested count, 262400 bytes for the
    // default of 256.
    const uint64_t n = (uint64_t)debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    const uint64_t total = ring.total, available = ring.available(), oldest = total - available;
    uint64_t seq_lo;
    const bool has_seq_lo = text_key(line, "seq_lo", false, &seq_lo);
    uint64_t tcb = 0;
    const bool by_tcb = text_key(line, "tcb", true, &tcb);
    // The function range includes func_lo but excludes func_hi, unlike the frame range, where both
    // ends are included. To select a single function, pass its address and that address plus one.
    const uint32_t func_lo = text_key_or(line, "func_lo", true, 0), func_hi = text_key_or(line, "func_hi", true, ~0u);
    const uint32_t frame_lo = text_key_or(line, "frame_lo", false, 0);
    const uint32_t frame_hi = text_key_or(line, "frame_hi", false, ~0u);
    const bool filtering = by_tcb || func_lo || frame_lo || func_hi != ~0u || frame_hi != ~0u;
    const uint64_t start = window_start(ring, has_seq_lo ? &seq_lo : nullptr, n, filtering);
    auto keep = [&](const SregTraceEntry &e) {
        return (!by_tcb || e.tcb == (uint32_t)tcb) && e.func >= func_lo && e.func < func_hi && e.frame >= frame_lo &&
               e.frame <= frame_hi;
    };
    DebugText t;
    if (!debug_text_open(&t, n * 1024 + 256)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
                   (ull)total, (ull)available, (ull)oldest);
    // An entry starts only below n * 1024 - 768 bytes, so more than 1024 bytes of the buffer
    // remain for it and the tail.
    const int64_t emitted = walk_window(&t, ring, line, start, n, n * 1024 - 768, keep, add_sreg_full);
    debug_text_add(&t, "],\"emitted\":%llu}", (ull)emitted);
    debug_text_send(&t);
}

// Finds one saved-register entry, the oldest match or with "newest" the latest, and returns it
// with its neighbours on both sides.
void dbgcmd_sreg_trace_find(int32_t id, const char *line) {
    const TraceStore<SregTraceEntry> &ring = s_sreg_trace;
    if (!ring_ready(id, ring)) return;
    const uint64_t total = ring.total, available = ring.available(), oldest = total - available;
    // An empty ring is a normal "not found" and not an error. This short reply carries no
    // "available" or "oldest_seq", so clients cannot count on them here.
    if (total == 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
    uint64_t tcb = 0;
    const bool by_tcb = text_key(line, "tcb", true, &tcb);
    const uint32_t frame_lo = text_key_or(line, "frame_lo", false, 0);
    const uint32_t frame_hi = text_key_or(line, "frame_hi", false, ~0u);
    // Both conditions are on by default, so a bare request looks for a yield function entered with
    // s0 and s1 both zero. Pass 0 for either to widen the search.
    const bool zero = json_get_int(line, "zero", 1) != 0, yield_only = json_get_int(line, "yield_only", 1) != 0;
    // The limit of 80 keeps the answer small: at most 161 entries and a buffer of 103552 bytes.
    const uint64_t window = (uint64_t)debug_clamp(json_get_int(line, "window", 24), 0, 80);
    auto matches = [&](uint64_t seq) {
        const SregTraceEntry &e = at(ring, seq);
        // The slot's own number is checked first, so a slot holding some other entry cannot match
        // on its contents.
        return sreg_valid(seq) && (!by_tcb || e.tcb == (uint32_t)tcb) && e.frame >= frame_lo && e.frame <= frame_hi &&
               (!yield_only || is_yield_function(e.func)) && (!zero || (e.s0 == 0 && e.s1 == 0));
    };
    bool found = false;
    uint64_t m = 0;
    if (json_get_int(line, "newest", 0) == 0) {
        for (uint64_t seq = oldest; seq < total && !found; seq++)
            if (matches(seq)) found = true, m = seq;
    } else {
        // seq stays one above the entry being tested, so the unsigned counter can stop at oldest
        // even when oldest is 0.
        for (uint64_t seq = total; seq > oldest && !found; seq--)
            if (matches(seq - 1)) found = true, m = seq - 1;
    }
    const uint64_t span = 2 * window + 1;
    DebugText t;
    if (!debug_text_open(&t, span * 640 + 512)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id,
                   (ull)total, (ull)available, (ull)oldest, found ? "true" : "false");
    if (!found) {
        debug_text_add(&t, ",\"entries\":[]}");
        return debug_text_send(&t);
    }
    const SregTraceEntry &match = at(ring, m);
    debug_text_add(&t, ",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[", (ull)m, match.frame);
    // Distances are compared before subtracting so that nothing wraps: with oldest 0, m 5 and
    // window 24 the range starts at 0.
    const uint64_t first = m - oldest > window ? m - window : oldest;
    // The same at the upper end: with total 1000, m 990 and window 24 the range ends at 999, the
    // newest entry.
    const uint64_t last = total - 1 - m > window ? m + window : total - 1;
    bool comma = false;
    // With the default window of 24 the buffer has 31872 bytes and the loop stops at 31232, so an
    // entry starts with more than 640 bytes left.
    for (uint64_t seq = first; seq <= last && t.len < span * 640 - 128; seq++) {
        const SregTraceEntry &e = at(ring, seq);
        // Neighbours are filtered by thread only. The frame, yield and zero conditions pick the
        // match, and the entries around it show what led up to it and what followed.
        if (!sreg_valid(seq) || (by_tcb && e.tcb != (uint32_t)tcb)) continue;
        add_sreg_short(&t, comma, e);
        comma = true;
    }
    // Clears a failure left by the loop before the closing brackets are added.
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

// Reads only the counters and no slot, so it answers without the "not initialized" check.
void dbgcmd_sreg_trace_stats(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (ull)s_sreg_trace.total, (ull)s_sreg_trace.available(), s_sreg_trace.capacity);
}

void dbgcmd_sreg_trace_clear(int32_t id, const char *) {
    // The remembered last state is wiped together with the ring, so nothing recorded before the
    // clear carries over into the new trace.
    for (uint8_t &b : s_sreg_last) b = 0;
    clear_ring(id, s_sreg_trace);
}

// Streams the newest entries instead of building one text, so it needs no buffer and has no "oom"
// answer or text budget.
void dbgcmd_probe_trace(int32_t id, const char *line) {
    const TraceStore<ProbeTraceEntry> &ring = s_probe_trace;
    if (!ring_ready(id, ring)) return;
    const uint64_t total = ring.total, available = ring.available();
    uint64_t n = (uint64_t)debug_clamp(json_get_int(line, "count", 200), 0, 65536);
    if (n > available) n = available;
    // One line per entry (each send is a line): the answer can be large, and each line is small.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (ull)total,
                          (ull)available);
    // n is at most the held count, so total - n cannot go below the oldest entry. With n = 0 the
    // loop is skipped and the two outer lines form an empty array.
    for (uint64_t seq = total - n; seq < total; seq++) {
        const ProbeTraceEntry &e = at(ring, seq);
        // The comma leads each entry except the first, so the lines read one after another form a
        // single JSON array.
        debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":" DBG_HEX8 ",\"func\":" DBG_HEX8 ",\"store_pc\":" DBG_HEX8
                              ",\"byte_seq\":%u,"
                              "\"ra\":" DBG_HEX8 ",\"sp\":" DBG_HEX8 ",\"v0\":" DBG_HEX8 ",\"v1\":" DBG_HEX8
                              ",\"a0\":" DBG_HEX8 ",\"a1\":" DBG_HEX8 ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8
                              ",\"sr\":" DBG_HEX8 ",\"epc\":" DBG_HEX8 ",\"istat\":" DBG_HEX8 ",\"imask\":" DBG_HEX8
                              ",\"frame\":%u,\"in_exc\":%u}",
                              seq != total - n ? "," : "", (ull)e.seq, e.pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp,
                              e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
    }
    // Closes the array and the object opened before the loop. A client has to read up to this line
    // before it can parse the answer.
    debug_server_send_line("]}\n");
}

void dbgcmd_probe_clear(int32_t id, const char *) { clear_ring(id, s_probe_trace); }
