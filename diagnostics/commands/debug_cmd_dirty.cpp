// The dirty-RAM interpreter's commands: its statistics and last unsupported
// instruction, its one-record logs with their dump files, the dirty-RAM break
// with its dispatch hook, and overlay_dump's files of the dirty pages.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "diagnostics/commands/debug_trace_dump.h"
#include "diagnostics/commands/debug_trace_stores.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_paths.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "disc/hash/crc32.h"
#include "platform/psx_atomic_file.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/dirty_ram/dirty_ram_interp.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"
#include "runtime/machine/psx_services.h"

namespace {

using ull = unsigned long long;

// The dirty-RAM break: armed for lo <= target < hi, fires once per arming.
struct DirtyBreak {
    // The window is half-open. A hit clears active but leaves lo and hi, so the state command can
    // still show which range fired.
    uint32_t active, lo, hi;
    // Counts hits across armings: setting a new range carries it over, and only a full reset
    // zeroes it.
    uint64_t hits;
    // Captured at the last hit. They read as zero after a new range is set, until that range is
    // hit.
    uint32_t target, ra, a0, a1, a2, a3, sp, frame;
};
// One break shared by the dispatch hook, which tests and disarms it, and the break commands, which
// arm, clear and report it. Setting a new range replaces the old one.
DirtyBreak s_dirty_break;

// Ties each table entry to a member of the record type, so a table must only be used with a
// pointer to that same type.
#define BF(member, kind) ENTRY_FIELD(DirtyBlockLogRecord, member, kind)
// The live reply's order, with sp ahead of the temporaries. The dump file puts sp after t2, so the
// two tables can't be merged without changing one of the outputs.
const EntryField kBlockFields[] = {
    BF(seq, Seq), BF(target, Hex), BF(ra, Hex), BF(a0, Hex), BF(a1, Hex), BF(a2, Hex),
    BF(a3, Hex),  BF(sp, Hex),     BF(t0, Hex), BF(t1, Hex), BF(t2, Hex), BF(frame, U32),
};
// The dump file's order.
const EntryField kBlockFileFields[] = {
    BF(seq, Seq), BF(target, Hex), BF(ra, Hex), BF(a0, Hex), BF(a1, Hex), BF(a2, Hex),
    BF(a3, Hex),  BF(t0, Hex),     BF(t1, Hex), BF(t2, Hex), BF(sp, Hex), BF(frame, U32),
};
#undef BF
#define FF(member, kind) ENTRY_FIELD(DirtyFlowLogRecord, member, kind)
const EntryField kFlowFields[] = {
    FF(seq, Seq), FF(pc, Hex), FF(target, Hex), FF(ra, Hex), FF(a0, Hex),
    FF(a1, Hex),  FF(a2, Hex), FF(a3, Hex),     FF(sp, Hex), FF(frame, U32),
};
#undef FF
#define IF(member, kind) ENTRY_FIELD(DirtyInsnLogRecord, member, kind)
// The leading fields shared by the live reply and the dump file. An edit here changes both
// outputs, while fields for one of them belong in that table.
#define INSN_COMMON                                                                                                   \
    IF(seq, Seq), IF(pc, Hex), IF(insn, Hex), IF(next_pc, Hex), IF(target, Hex), IF(before_s0, Hex),                  \
        IF(after_s0, Hex), IF(sp, Hex), IF(ra, Hex), IF(v0, Hex), IF(v1, Hex), IF(a0, Hex), IF(a1, Hex), IF(a2, Hex), \
        IF(a3, Hex), IF(t0, Hex), IF(t1, Hex), IF(t2, Hex)
// The live reply adds at, k0, k1 and the task fields between the common part and frame.
const EntryField kInsnFields[] = {
    INSN_COMMON,       IF(at, Hex),        IF(k0, Hex),           IF(k1, Hex),    IF(current_tcb, Hex),
    IF(task_ptr, Hex), IF(task_mode, U32), IF(task_submode, U32), IF(frame, U32), IF(transferred, U8),
};
// The file leaves out at, k0, k1 and the task fields.
const EntryField kInsnFileFields[] = {INSN_COMMON, IF(frame, U32), IF(transferred, U8)};
#undef INSN_COMMON
#undef IF

// Answers the log's record when it exists and `keep` accepts it.
void send_log(int32_t id, const char *head, uint64_t total, const void *record, bool keep, const EntryField *fields,
              int nfields) {
    // Starts empty so that a missing or filtered record gives a valid empty entries array.
    char piece[2048] = "";
    // The tests run left to right, so nothing is formatted when the log has no record or the
    // filter refuses it. The reply keeps the cases apart: a filtered record gives available 1 and
    // emitted 0, an empty log gives 0 for both.
    const bool listed = total && keep && format_entry(piece, sizeof piece, record, fields, nfields);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,%s,\"entries\":[%s],\"emitted\":%d}\n", id, (ull)total,
        total ? 1 : 0, head, piece, listed ? 1 : 0);
}

// A half-open address filter read from the request, together with the JSON text that echoes it.
// The key names are parameters because the block and flow logs filter on a target and the
// instruction log on a pc.
struct TargetWindow {
    uint32_t lo, hi;
    char head[96];
    TargetWindow(const char *line, const char *lo_key, const char *hi_key) {
        lo = dump_read_addr(line, lo_key, 0);
        // With both keys left out the window runs from 0 up to 0xFFFFFFFF, and since hi is
        // exclusive the very top address is the one value it does not accept.
        hi = dump_read_addr(line, hi_key, 0xFFFFFFFFu);
        // The fragment has no outer braces or trailing comma, because send_log places it between
        // two other members. The instruction log appends one more member to it, so the array needs
        // spare room.
        std::snprintf(head, sizeof head, "\"%s\":" DBG_HEX8 ",\"%s\":" DBG_HEX8, lo_key, lo, hi_key, hi);
    }
    bool keeps(uint32_t a) const { return lo <= a && a < hi; }
};

// A log's record as the dump file's JSON array, written through the confined path.
void send_log_file(int32_t id, const char *line, const char *fallback, uint64_t total, const void *record,
                   const EntryField *fields, int nfields) {
    char name[512];
    // The caller's default name is used only when the request gives no path.
    if (!json_get_str(line, "path", name, sizeof name)) std::snprintf(name, sizeof name, "%s", fallback);
    std::string text = "[";
    char piece[2048];
    // An empty log still produces a file, holding just an empty array, and the reply then reports
    // 0 entries.
    const bool listed = total && format_entry(piece, sizeof piece, record, fields, nfields);
    if (listed) text += piece;
    text += "]\n";
    std::string path, why;
    // The whole text is built first and handed over in one call. The detailed reason in why is not
    // passed on; the client gets the fixed error text.
    if (!debug_write_output(name, DebugOutputFolder::Working, text, &path, &why)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
        return;
    }
    // The reply carries the path filled in by the write call, not the requested name, and it must
    // be escaped before it goes into JSON.
    char escaped[kJsonEscapeSize];
    json_escape_string(escaped, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, listed ? 1 : 0);
}

// Appends ,"key":["0x..",...] of 16 words, stopping once the text reaches 32,704 bytes.
template <class Word>
void add_words(DebugText *t, const char *key, Word word) {
    debug_text_add(t, ",\"%s\":[", key);
    // Word is any callable taking an index from 0 to 15. The length test runs before each word, so
    // a nearly full text gets a shorter array that is still closed below.
    for (uint32_t i = 0; i < 16 && t->len < 32704; i++) debug_text_add(t, "%s" DBG_HEX8, i ? "," : "", word(i));
    debug_text_add(t, "]");
}

}  // namespace

// Called with a dispatch target; returns 1 when this call hit the armed break and 0 otherwise. A
// hit disarms the break, so a loop through the same target reports once until a range is set
// again.
int debug_server_dirty_break_maybe_pause(uint32_t target, const CPUState *cpu) {
    // The cycle watch must run before the early return, otherwise it would see only the targets
    // that hit the break.
    if (s_cyc_watch.armed) cyc_watch_step(target);
    DirtyBreak &b = s_dirty_break;
    if (!b.active || target < b.lo || target >= b.hi) return 0;
    b.hits++;
    b.active = 0;
    b.target = target;
    // Without a CPU state the registers are recorded as zero, while target and frame are still
    // filled in.
    b.ra = cpu ? cpu->r[31] : 0;
    b.a0 = cpu ? cpu->r[4] : 0;
    b.a1 = cpu ? cpu->r[5] : 0;
    b.a2 = cpu ? cpu->r[6] : 0;
    b.a3 = cpu ? cpu->r[7] : 0;
    b.sp = cpu ? cpu->r[29] : 0;
    b.frame = (uint32_t)s_frame_count;
    return 1;
}

// Drops the window, the captured registers and the hit count together, unlike the clear command,
// which only disarms.
void debug_dirty_break_reset() { s_dirty_break = DirtyBreak{}; }

void dbgcmd_dirty_ram_stats(int32_t id, const char *) {
    DebugText t;
    if (!debug_text_open(&t, 32768)) return debug_send_error(id, "oom");
    debug_text_add(
        &t,
        "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
        "\"native_handoffs\":%llu,\"dirty_bitmap\":" DBG_HEX8 ",\"per_pc\":[",
        id, (ull)g_dirty_ram_blocks_run, (ull)g_dirty_ram_insns_run, (ull)g_dirty_ram_aborts,
        (ull)g_dirty_ram_guard_yields, (ull)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap_word(0));
    bool first = true;
    // Entries stop once the text passes 30,719 of its 32,768 bytes, which leaves about 2 KB for
    // the bitmaps and text statistics that follow. A long table is therefore cut short, not the
    // closing fields.
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE && t.len <= 30719; i++) {
        const DirtyRamPcEntry &e = g_dirty_ram_pc_table[i];
        // Slots with no pc or no runs are skipped, which is why the comma depends on first and not
        // on i.
        if (!e.pc || !e.runs) continue;
        debug_text_add(&t, "%s{\"pc\":" DBG_HEX8 ",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu}", first ? "" : ",",
                       e.pc, (ull)e.runs, (ull)e.insns, (ull)e.entries);
        first = false;
    }
    debug_text_add(&t, "]");
    add_words(&t, "dirty_bitmap_words", dirty_ram_get_bitmap_word);
    uint64_t mismatches = 0;
    // Zeroed up front so the reply never prints uninitialized values.
    DirtyRamMismatchDetail d{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &d);
    debug_text_add(&t,
                   ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                   "\"text_exact_last_range\":" DBG_HEX8
                   ",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":" DBG_HEX8
                   ",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
                   (ull)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(), (ull)mismatches, d.range_lo,
                   d.range_len, d.mismatch_address, d.live_byte, d.image_byte);
    add_words(&t, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word);
    add_words(&t, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word);
    t.failed = false;  // the text's last 64 bytes are kept for the close
    debug_text_add(&t, "}\n");
    debug_text_send(&t);
}

void dbgcmd_dirty_ram_unsupported(int32_t id, const char *) {
    const DirtyRamUnsupportedRecord &u = g_dirty_ram_last_unsupported;
    char reason[kJsonEscapeSize];
    // The reason is free text, so it is escaped before it goes between JSON quotes.
    json_escape_string(reason, u.reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":" DBG_HEX8
                          ",\"entry_ra\":" DBG_HEX8 ",\"entry_sp\":" DBG_HEX8
                          ",\"entry_insns\":%llu,\"last_pc\":" DBG_HEX8 ",\"last_insn\":" DBG_HEX8
                          ",\"reason\":\"%s\"}\n",
                          id, (ull)g_dirty_ram_aborts, (ull)g_dirty_ram_mid_block_aborts, u.entry_pc, u.ra, u.sp,
                          (ull)u.insns_before, u.pc, u.insn, reason);
}

void dbgcmd_dirty_block_log(int32_t id, const char *line) {
    const TargetWindow w(line, "target_lo", "target_hi");
    send_log(id, w.head, g_dirty_ram_block_log_seq, &g_dirty_ram_block_log, w.keeps(g_dirty_ram_block_log.target),
             kBlockFields, (int)std::size(kBlockFields));
}

void dbgcmd_dirty_flow_log(int32_t id, const char *line) {
    const TargetWindow w(line, "target_lo", "target_hi");
    send_log(id, w.head, g_dirty_ram_flow_log_seq, &g_dirty_ram_flow_log, w.keeps(g_dirty_ram_flow_log.target),
             kFlowFields, (int)std::size(kFlowFields));
}

void dbgcmd_dirty_insn_log(int32_t id, const char *line) {
    // Not const, unlike the windows of the other two logs, because head is extended below.
    TargetWindow w(line, "pc_lo", "pc_hi");
    const bool changed_only = json_get_int(line, "changed_only", 0) != 0;
    const DirtyInsnLogRecord &r = g_dirty_ram_insn_log;
    // The s0 comparison applies only when changed_only is set. A record with s0 equal before and
    // after is then held back, though total still counts it.
    const bool keep = w.keeps(r.pc) && (!changed_only || r.before_s0 != r.after_s0);
    const std::size_t len = std::strlen(w.head);
    // Writes over the terminator of the existing text with the remaining size as its limit, so the
    // echoed filter stays one fragment for send_log.
    std::snprintf(w.head + len, sizeof w.head - len, ",\"changed_only\":%d", changed_only ? 1 : 0);
    send_log(id, w.head, g_dirty_ram_insn_log_seq, &r, keep, kInsnFields, (int)std::size(kInsnFields));
}

void dbgcmd_dirty_insn_dump_file(int32_t id, const char *line) {
    send_log_file(id, line, "dirty_insn_log.json", g_dirty_ram_insn_log_seq, &g_dirty_ram_insn_log, kInsnFileFields,
                  (int)std::size(kInsnFileFields));
}

void dbgcmd_dirty_block_dump_file(int32_t id, const char *line) {
    send_log_file(id, line, "dirty_block_log.json", g_dirty_ram_block_log_seq, &g_dirty_ram_block_log, kBlockFileFields,
                  (int)std::size(kBlockFileFields));
}

void dbgcmd_dirty_break_range(int32_t id, const char *line) {
    bool has_lo = false, has_hi = false;
    // Both bounds default to 0, so the flags are what tell a missing bound from an explicit zero.
    const uint32_t lo = dump_read_addr(line, "lo", 0, &has_lo);
    const uint32_t hi = dump_read_addr(line, "hi", 0, &has_hi);
    if (!has_lo) return debug_send_error(id, "missing lo");
    if (!has_hi) return debug_send_error(id, "missing hi");
    // Rejects empty and reversed windows before the current break is touched, so a bad request
    // leaves the old one armed.
    if (lo >= hi) return debug_send_error(id, "invalid range");
    // Saved across the reset below, which clears the registers captured for the previous window.
    const uint64_t hits = s_dirty_break.hits;
    s_dirty_break = DirtyBreak{};
    s_dirty_break.active = 1, s_dirty_break.lo = lo, s_dirty_break.hi = hi, s_dirty_break.hits = hits;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8 "}", id, lo,
                          hi);
}

void dbgcmd_dirty_break_clear(int32_t id, const char *) {
    // Only disarms: the window, hit count and last captured registers stay readable through the
    // state command.
    s_dirty_break.active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void dbgcmd_dirty_break_state(int32_t id, const char *) {
    const DirtyBreak &b = s_dirty_break;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8
                          ",\"hits\":%llu,\"target\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"a0\":" DBG_HEX8
                          ",\"a1\":" DBG_HEX8 ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8 ",\"sp\":" DBG_HEX8
                          ",\"frame\":%u,\"paused\":false}",
                          id, b.active ? "true" : "false", b.lo, b.hi, (ull)b.hits, b.target, b.ra, b.a0, b.a1, b.a2,
                          b.a3, b.sp, b.frame);
}

void dbgcmd_overlay_dump(int32_t id, const char *line) {
    // Rounded down to a 4 KB page below, so 0x98000 and 0x98FFF both start the scan at page 152.
    const uint64_t lo = dump_read_u64(line, "lo", 0x98000);
    char dir[512];
    if (!json_get_str(line, "dir", dir, sizeof dir)) std::snprintf(dir, sizeof dir, "overlays");
    std::string why;
    // Checked before any file is written, so a refused folder fails the whole command with its
    // reason.
    if (!debug_output_folder(dir, &why)) {
        char escaped[kJsonEscapeSize];
        json_escape_string(escaped, why.c_str());
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"bad dir: %s\"}\n", id, escaped);
    }
    // Each bitmap word covers 32 pages of 4 KB.
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32;
    const uint8_t *ram = memory_get_ram_ptr();
    DebugText t;
    if (!debug_text_open(&t, 65536)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    bool first = true;
    // The upper bits of the page number pick the word and the low five the bit: page 152 is bit 24
    // of word 4.
    auto dirty = [](uint32_t page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1; };
    // Compared as 64 bits before narrowing, so a huge lo cannot wrap to a low page. A start past
    // the end becomes pages, and the reply lists no regions.
    const uint32_t first_page = (lo >> 12) < pages ? (uint32_t)(lo >> 12) : pages;
    for (uint32_t page = first_page; page < pages;) {
        if (!dirty(page)) {
            page++;
            continue;
        }
        // Neighbouring dirty pages are joined into one region. With pages 152 to 154 dirty, start
        // is 152 and page stops at 155, giving address 0x98000 and size 0x3000.
        const uint32_t start = page;
        while (page < pages && dirty(page)) page++;
        const uint32_t addr = start << 12, size = (page - start) << 12;
        const uint32_t crc = crc32_compute(ram + addr, size);
        char name[16], escaped[kJsonEscapeSize];
        // Named by content, so dumping unchanged bytes again reuses the same name, and two regions
        // with identical bytes share one file.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        std::string path, ignored;
        if (debug_output_path_in(dir, name, &path, &ignored))  // a file that cannot be written is skipped
            psx_write_file_atomic(path, std::string_view((const char *)ram + addr, size), &ignored);
        json_escape_string(escaped, name);
        // The region is listed whether or not its file was written.
        debug_text_add(&t, "%s{\"addr\":" DBG_HEX8 ",\"size\":%u,\"crc32\":" DBG_HEX8 ",\"file\":\"%s\"}",
                       first ? "" : ",", addr, size, crc, escaped);
        first = false;
        // Stops while 256 bytes remain for the closing text, so later regions are then neither
        // written nor listed.
        if (t.len > 65536 - 256) break;
    }
    // An append that did not fit would leave the text marked as failed; clearing the mark lets the
    // closing brackets be added.
    t.failed = false;
    debug_text_add(&t, "]}\n");
    debug_text_send(&t);
}
