// The dirty-RAM interpreter's watch settings: the instruction gate and
// freeze, the RA-load and S3 watches with their snapshots, and the call/return
// watch over interpreted JALR calls.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/commands/debug_trace_dump.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"

namespace {

using ull = unsigned long long;

// Indexed by MIPS register number, so the order is fixed: entry 29 is sp and entry 31 is ra.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// "regs":{"zero":"0x...",...} into out.
void format_regs(char *out, std::size_t cap, const uint32_t r[32]) {
    // snprintf returns the length it wanted, which can exceed the space left. The loop and the
    // closing brace therefore test len against cap first, or cap - len would wrap to a huge size.
    std::size_t len = (std::size_t)std::snprintf(out, cap, "\"regs\":{");
    for (int i = 0; i < 32 && len < cap; i++)
        len += (std::size_t)std::snprintf(out + len, cap - len, "%s\"%s\":" DBG_HEX8, i ? "," : "", kRegNames[i], r[i]);
    if (len < cap) std::snprintf(out + len, cap - len, "}");
}

// The note is placed in the JSON without escaping, so callers must pass plain text with no quotes
// or backslashes. Null leaves the member out entirely.
void send_callret_window(int32_t id, const char *note) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8 "%s%s%s}\n", id,
                          callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, note ? ",\"note\":\"" : "",
                          note ? note : "", note ? "\"" : "");
}

// Empties the window and also forgets the recorded calls, since a dump takes its entry count from
// the sequence number. Dump before disarming to keep them.
void callret_disarm(int32_t id, const char *note) {
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    send_callret_window(id, note);
}

void callret_dump(int32_t id) {
    const uint64_t total = g_callret_seq;
    // Once the ring has wrapped, total keeps growing but only the newest kCallretRingSize entries
    // can be read.
    const uint32_t n = total < kCallretRingSize ? (uint32_t)total : kCallretRingSize;
    DebugText t;
    if (!debug_text_open(&t, ((std::size_t)n + 1) * 512)) return debug_send_error(id, "oom");
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8
                   ",\"total\":%llu,"
                   "\"entries\":[",
                   id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, (ull)total);
    // An entry is started only with at least 600 bytes left. The spare 512 bytes in the allocation
    // and this test leave room to close the array, at the price of dropping the newest entries if
    // the text runs long.
    for (uint32_t k = 0; k < n && t.cap - t.len >= 600; k++) {
        // Walks oldest first. The mask stands in for a modulo and works only while the ring size
        // is a power of two. With 10 calls in a larger ring, n is 10 and the slots are 0 to 9.
        const CallretEntry &e = g_callret_ring[(total - n + k) & (kCallretRingSize - 1)];
        debug_text_add(&t,
                       "%s{\"cyc\":%llu,\"f\":%u,\"pc\":" DBG_HEX8 ",\"tgt\":" DBG_HEX8
                       ",\"path\":%u,\"sp_b\":" DBG_HEX8 ",\"ra_b\":" DBG_HEX8 ",\"s0_b\":" DBG_HEX8
                       ",\"s3_b\":" DBG_HEX8 ",\"pc_a\":" DBG_HEX8 ",\"ra_a\":" DBG_HEX8 ",\"sp_a\":" DBG_HEX8
                       ",\"s0_a\":" DBG_HEX8 ",\"s3_a\":" DBG_HEX8 ",\"v0_a\":" DBG_HEX8
                       ",\"bail\":%u,\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,"
                       "\"dblocks\":%u,\"dexc\":%u,\"last_func\":" DBG_HEX8 "}",
                       k ? "," : "", (ull)e.cycle, e.frame, e.pc, e.target, e.path, e.sp_before, e.ra_before,
                       e.s0_before, e.s3_before, e.pc_after, e.ra_after, e.sp_after, e.s0_after, e.s3_after, e.v0_after,
                       e.bail, e.rfe_pending, e.escape_reason, e.in_exception, e.static_delta, e.block_delta,
                       e.exception_delta, e.last_func);
    }
    // Clears any earlier overflow mark so the closing brackets can still be added.
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

}  // namespace

void dbgcmd_dirty_insn_gate(int32_t id, const char *line) {
    bool given = false;
    const uint32_t lo = dump_read_addr(line, "lo", 0, &given);
    // Each bound is stored only when present, so one can be moved alone, and a request with
    // neither just reports the gate.
    if (given) g_insn_gate_lo = lo;
    const uint32_t hi = dump_read_addr(line, "hi", 0, &given);
    if (given) g_insn_gate_hi = hi;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":" DBG_HEX8 ",\"gate_hi\":" DBG_HEX8 "}\n", id,
                          g_insn_gate_lo, g_insn_gate_hi);
}

void dbgcmd_insn_freeze(int32_t id, const char *line) {
    bool given = false;
    const uint32_t addr = dump_read_addr(line, "addr", 0, &given);
    // Keeps the low 29 bits, which drops the MIPS segment: 0x80012340 and 0xA0012340 both become
    // 0x00012340.
    if (given) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
    // Unlike the address, nth falls back to 1 when left out, so repeat it with each request that
    // needs another value.
    g_insn_freeze_nth = (uint32_t)json_get_int(line, "nth", 1);
    // Restarts the count and unfreezes the log even when no address is given. The status command
    // reads the same values without disturbing them.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":" DBG_HEX8 ",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void dbgcmd_insn_freeze_status(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":" DBG_HEX8
                          ",\"nth\":%u,\"count\":%u,\"frozen\":%u,\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          (ull)g_dirty_ram_insn_log_seq);
}

void dbgcmd_insn_freeze_target(int32_t id, const char *line) {
    bool given = false;
    const uint32_t target = dump_read_addr(line, "target", 0, &given);
    // Stored as given, without the segment mask used for the freeze address.
    if (given) g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    // The old snapshot is only marked invalid; its registers stay in place, so readers must check
    // valid first.
    g_insn_freeze_snapshot.valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":" DBG_HEX8 "}\n", id, g_insn_freeze_on_target);
}

void dbgcmd_insn_freeze_snapshot(int32_t id, const char *) {
    const RegSnapshot &s = g_insn_freeze_snapshot;
    char regs[1024];
    format_regs(regs, sizeof regs, s.r);
    // The target comes from the current setting, not from the snapshot, so it can be newer than
    // the registers beside it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"valid\":%u,\"pc\":" DBG_HEX8 ",\"insn\":" DBG_HEX8
                          ",\"tcb\":" DBG_HEX8 ",\"target\":" DBG_HEX8 ",%s}\n",
                          id, s.valid, s.pc, s.insn, s.aux, g_insn_freeze_on_target, regs);
}

void dbgcmd_ra_load_watch(int32_t id, const char *line) {
    bool given = false;
    const uint32_t value = dump_read_addr(line, "value", 0, &given);
    // Without a value the command is a pure query and keeps the last snapshot; with one it arms
    // the watch and discards that snapshot.
    if (given) {
        g_ra_load_watch = value;
        g_ra_load_snapshot.valid = 0;
    }
    const RegSnapshot &s = g_ra_load_snapshot;
    char regs[1024];
    format_regs(regs, sizeof regs, s.r);
    // before_ra repeats entry 31 of the snapshot's registers, which are also sent in full.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"watch\":" DBG_HEX8 ",\"valid\":%u,\"load_pc\":" DBG_HEX8
                          ",\"insn\":" DBG_HEX8 ",\"before_ra\":" DBG_HEX8 ",\"src_addr\":" DBG_HEX8 ",%s}\n",
                          id, g_ra_load_watch, s.valid, s.pc, s.insn, s.r[31], s.aux, regs);
}

void dbgcmd_s3_smear_watch(int32_t id, const char *line) {
    bool given = false;
    const uint32_t lo = dump_read_addr(line, "lo", 0, &given);
    // lo decides whether this is a change or a query, so hi or excl sent alone are ignored. Giving
    // lo without hi sets hi to 0, and the reply then shows the watch as not armed.
    if (given) {
        g_s3_smear_lo = lo;
        g_s3_smear_hi = dump_read_addr(line, "hi", 0);
        g_s3_smear_excl = dump_read_addr(line, "excl", 0);
        g_s3_smear_snapshot.valid = 0;
    }
    const S3SmearSnapshot &s = g_s3_smear_snapshot;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8
                          ",\"excl\":" DBG_HEX8 ",\"valid\":%u,\"pc\":" DBG_HEX8 ",\"insn\":" DBG_HEX8
                          ",\"s3_old\":" DBG_HEX8 ",\"s3_new\":" DBG_HEX8 ",\"call_target\":" DBG_HEX8
                          ",\"frame\":%u}\n",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, s.valid, s.pc, s.insn, s.s3_old, s.s3_new, s.call_target, s.frame);
}

// The order of the tests is the command's contract: disarm wins over everything, a missing lo
// dumps the ring, lo with hi sets the window, and lo alone is either the old disarm form or an
// error.
void dbgcmd_callret_watch(int32_t id, const char *line) {
    char disarm[16] = "";
    json_get_str(line, "disarm", disarm, sizeof disarm);
    // Accepts the string "true" as well as a nonzero number.
    if (!std::strcmp(disarm, "true") || json_get_int(line, "disarm", 0) != 0) return callret_disarm(id, nullptr);
    bool has_lo = false, has_hi = false;
    const uint32_t lo = dump_read_addr(line, "lo", 0, &has_lo);
    const uint32_t hi = dump_read_addr(line, "hi", 0, &has_hi);
    // A request with only hi also ends here and changes nothing.
    if (!has_lo) return callret_dump(id);
    if (has_hi) {
        g_callret_lo = lo, g_callret_hi = hi;
        // A new window starts an empty log, so entries from the previous one no longer appear in a
        // dump. This happens even when the window given is empty.
        g_callret_seq = 0;
        return send_callret_window(id, callret_armed() ? nullptr : "empty window (hi <= lo) - NOT recording");
    }
    // Reached only without hi, so an explicit window starting at 0 is still possible when both
    // bounds are given.
    if (!lo) return callret_disarm(id, "disarmed (legacy lo=0 spelling; prefer disarm=true)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":" DBG_HEX8
                          ",\"hi\":" DBG_HEX8
                          ",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left "
                          "unchanged\"}\n",
                          id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
}
