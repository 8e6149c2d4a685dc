// Commands that report and steer the machine as a whole: liveness, guest
// registers and memory, the turbo flag, the read record, the frame history
// with its snapshots and fingerprints, and the timer, interrupt and VBlank
// state. The savestate and game-option rows read layers above the core and
// are registered by the front end.
#include <cinttypes>
#include <cstring>

#include "devices/sio/sio.h"
#include "diagnostics/commands/debug_frame_record.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu_gp0_diag.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/exec_counters.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_services.h"

namespace {

// The cast makes the argument match %llu in the format strings, whatever integer type the counter
// has.
unsigned long long frame_now() { return (unsigned long long)s_frame_count; }

// The address key as a hexadecimal text; false when absent.
bool read_address(const char *line, const char *key, uint32_t *out) {
    // Also reads "val" for write_ram. The output is written only on success, so a caller must not
    // use it after false.
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = json_hex_text(text);
    return true;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The retired run controls answer through this with an error that explains the removal, so a
// client gets a reason instead of silence.
void send_removed(int32_t id, const char *text) { debug_send_error(id, text); }

// The held window of the frame history: [oldest, count).
uint64_t history_oldest() { return s_history_count >= kFrameHistorySize ? s_history_count - kFrameHistorySize : 0; }
// Frame f lives in slot f % kFrameHistorySize. With a size of 100 and a count of 250 the window is
// 150 to 249, and frame 170 sits in slot 70. The result is null outside the window or without a
// buffer.
const FrameHistoryRecord *history_record(uint64_t frame) {
    if (!s_frame_history || frame >= s_history_count || frame < history_oldest()) return nullptr;
    const FrameHistoryRecord &r = s_frame_history[frame % kFrameHistorySize];
    // The slot must also carry the number asked for, which rejects a slot holding some other
    // frame. The stored number has 32 bits, hence the cast before comparing.
    return r.frame == (uint32_t)frame ? &r : nullptr;
}

// Indexed by ReadRecord::kind, so the order is fixed by the recorded values. Index 3, "mmior", is
// the kind that record_reads_dump selects.
const char *read_kind_name(uint8_t kind) {
    static const char *const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? names[kind] : "?";
}

// "start"/"end" of the per-frame summaries; false after answering an error.
bool frame_window(int32_t id, const char *line, int32_t *start, int32_t *end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    // Absent keys read as -1, so a negative bound and a missing one get the same error.
    if (*start < 0 || *end < 0) {
        debug_send_error(id, "missing start/end");
        return false;
    }
    // Both ends are included: a difference of 199 means 200 frames and passes, 200 is refused. An
    // end below start passes too and gives an empty list.
    if ((int64_t)*end - *start >= 200) {
        debug_send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

void dbgcmd_ping(int32_t id, const char *) {
    uint32_t unique = 0;
    // Called for its out parameter, the number of distinct misses; the return value is dropped.
    // The total comes from the sequence counter below.
    crash_trace_unknown_hits(0, &unique);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u}", id,
        frame_now(), (unsigned long long)crash_trace_unknown_seq_get(), unique);
}

void dbgcmd_frame(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, frame_now());
}

void dbgcmd_pause(int32_t id, const char *) {
    send_removed(id,
                 "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead "
                 "of synthesizing a snapshot");
}
void dbgcmd_continue(int32_t id, const char *) {
    send_removed(id, "continue is removed (pause is removed; nothing to resume)");
}
void dbgcmd_step(int32_t id, const char *) {
    send_removed(id,
                 "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                 "synchronously");
}
void dbgcmd_run_to_frame(int32_t id, const char *) {
    send_removed(id,
                 "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                 "instead");
}
void dbgcmd_synth_recurse(int32_t, const char *) {}

void dbgcmd_get_registers(int32_t id, const char *) {
    // The CPU pointer is tested before anything is read through it; until a CPU is registered the
    // command answers an error.
    if (!s_cpu) return debug_send_error(id, "no cpu");
    DebugText t;
    // Each register takes at most 13 characters with its comma, so the 32 need under 420, and the
    // rest leaves ample room for the fixed fields.
    if (!debug_text_open(&t, 4096)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, frame_now());
    for (int i = 0; i < 32; i++) debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", s_cpu->r[i]);
    // SR, Cause and EPC are coprocessor 0 registers 12, 13 and 14. The interrupt status and mask
    // are not CPU fields; they come from the interrupt controller's globals.
    debug_text_add(&t,
                   "],\"hi\":" DBG_HEX8 ",\"lo\":" DBG_HEX8 ",\"cop0_sr\":" DBG_HEX8 ",\"cop0_cause\":" DBG_HEX8
                   ",\"cop0_epc\":" DBG_HEX8 ",\"i_stat\":" DBG_HEX8 ",\"i_mask\":" DBG_HEX8 ",\"pc\":" DBG_HEX8 "}",
                   s_cpu->hi, s_cpu->lo, s_cpu->cop0[12], s_cpu->cop0[13], s_cpu->cop0[14], i_stat, i_mask, s_cpu->pc);
    debug_text_send(&t);
}

void dbgcmd_read_ram(int32_t id, const char *line) {
    uint32_t addr = 0;
    if (!read_address(line, "addr", &addr)) return debug_send_error(id, "missing addr");
    // An absent length reads one byte, and the upper limit is 2 MiB (0x200000), which also bounds
    // the text buffer below.
    const int32_t len = clamp(json_get_int(line, "len", 1), 1, 2097152);
    DebugText t;
    // Two hexadecimal digits per byte, plus 256 for the fixed text around them. The loop below
    // relies on this size, because it stores digits without going through debug_text_add.
    if (!debug_text_open(&t, 2 * (std::size_t)len + 256)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
    static const char digits[] = "0123456789abcdef";
    for (int32_t i = 0; i < len; i++) {
        const uint8_t b = (uint8_t)psx_read_byte(addr + (uint32_t)i);
        // The high half comes first: a byte of 0xA5 gives "a5". Storing the digits directly avoids
        // a formatted call per byte on a dump of up to 2 MiB.
        t.buf[t.len++] = digits[b >> 4];
        t.buf[t.len++] = digits[b & 15];
    }
    // The direct stores left no terminator, so it is put back before text is appended again.
    t.buf[t.len] = 0;
    debug_text_add(&t, "\"}");
    debug_text_send(&t);
}

void dbgcmd_write_ram(int32_t id, const char *line) {
    uint32_t addr = 0, val = 0;
    // Both keys are checked before the write, so a request missing either one leaves memory
    // unchanged.
    if (!read_address(line, "addr", &addr)) return debug_send_error(id, "missing addr");
    if (!read_address(line, "val", &val)) return debug_send_error(id, "missing val");
    // Writes a single byte: "val" of 0x1234 stores 0x34.
    psx_write_byte(addr, val & 0xFF);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void dbgcmd_mem_words(int32_t id, const char *line) {
    uint32_t addr = 0;
    if (!read_address(line, "addr", &addr)) return debug_send_error(id, "missing addr");
    const int32_t count = clamp(json_get_int(line, "count", 16), 1, 256);
    DebugText t;
    // A word prints as 12 characters plus a comma, so 14 per word is enough; the 64 covers the
    // fixed text.
    if (!debug_text_open(&t, 64 + 14 * (std::size_t)count)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    for (int32_t i = 0; i < count; i++)
        debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + 4 * (uint32_t)i));
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_turbo(int32_t id, const char *line) {
    // INT32_MIN marks an absent key, so 0 and ordinary negative numbers stay usable values. "on"
    // is consulted only when "enabled" is absent.
    int32_t v = json_get_int(line, "enabled", INT32_MIN);
    if (v == INT32_MIN) v = json_get_int(line, "on", INT32_MIN);
    if (v == INT32_MIN) return debug_send_error(id, "missing enabled");
    // Anything but 0 switches turbo on, so the stored and reported value is 0 or 1.
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void dbgcmd_turbo_state(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void dbgcmd_record_frame(int32_t id, const char *line) {
    // An absent "frame" passes -1 on. The answer prints s_rec_frame after the call, so it shows
    // what is actually armed rather than what was asked for.
    debug_read_record_arm(json_get_int(line, "frame", -1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id, (long long)s_rec_frame,
                          frame_now());
}

void dbgcmd_record_frame_dump(int32_t id, const char *line) {
    // A negative offset becomes 0, which keeps the unsigned cast in the loop below from turning it
    // into a huge index.
    const int32_t offset = json_get_int(line, "offset", 0) < 0 ? 0 : json_get_int(line, "offset", 0);
    const int32_t count = clamp(json_get_int(line, "count", 1500), 1, 4000);
    const int32_t kind = json_get_int(line, "kind", -1);
    DebugText t;
    // An entry with its longest values takes 134 characters, so 160 per entry holds the requested
    // count.
    if (!debug_text_open(&t, 160 * (std::size_t)count + 512)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                   id, (long long)s_rec_frame, s_rec_count, s_rec_overflow, offset);
    int32_t listed = 0;
    // Here the offset is an index into the whole record, counted before the kind filter. To
    // continue a filtered listing, a client passes the last "i" plus 1. Without a buffer the list
    // comes out empty.
    for (uint32_t i = (uint32_t)offset; i < s_rec_count && s_rec_buf && listed < count; i++) {
        const ReadRecord &r = s_rec_buf[i];
        // A negative kind lists all records. Skipped ones do not count towards the limit, so a
        // page can span far more records than it lists.
        if (kind >= 0 && r.kind != kind) continue;
        debug_text_add(&t,
                       "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":"
                       "\"0x%08X\",\"cyc\":%llu}",
                       listed ? "," : "", i, read_kind_name(r.kind), r.addr, r.val, r.pc, r.ra,
                       (unsigned long long)r.cycle);
        listed++;
    }
    debug_text_add(&t, "]}\n");
    debug_text_send(&t);
}

void dbgcmd_record_reads_dump(int32_t id, const char *line) {
    const int32_t offset = json_get_int(line, "offset", 0) < 0 ? 0 : json_get_int(line, "offset", 0);
    const int32_t count = clamp(json_get_int(line, "count", 1500), 1, 4000);
    DebugText t;
    if (!debug_text_open(&t, 112 * (std::size_t)count + 512)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                   (long long)s_rec_frame, s_rec_count, offset);
    // Two counters: "seen" counts matching reads and is compared with the offset, "listed" counts
    // printed ones and is compared with the limit.
    int32_t seen = 0, listed = 0;
    for (uint32_t i = 0; i < s_rec_count && s_rec_buf && listed < count; i++) {
        const ReadRecord &r = s_rec_buf[i];
        // Here the offset counts matching reads, not raw records, since seen++ runs only when the
        // kind is 3. For kinds 0, 3, 3, 4, 3 and offset 1, index 1 is skipped and indexes 2 and 4
        // are listed, each with its raw index as "i".
        if (r.kind != 3 || seen++ < offset) continue;
        debug_text_add(&t, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed ? "," : "",
                       i, r.addr, r.val, r.pc);
        listed++;
    }
    debug_text_add(&t, "]}\n");
    debug_text_send(&t);
}

// Lists from the oldest entry and stops at the count, so a short page leaves out the newest ones.
// A client after recent frames sets "frame_lo".
void dbgcmd_frame_fingerprint(int32_t id, const char *line) {
    const int32_t count = clamp(json_get_int(line, "count", 1024), 1, (int32_t)kFingerprintRingSize);
    const int32_t lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const uint64_t available = s_fp_total < kFingerprintRingSize ? s_fp_total : kFingerprintRingSize;
    DebugText t;
    if (!debug_text_open(&t, 224 * (std::size_t)count + 512)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                   (unsigned long long)s_fp_total, (unsigned long long)available);
    // Until the ring has filled, the oldest entry is in slot 0; after that it is at the head. With
    // 8 slots and a head of 3 the walk goes 3 to 7, then 0 to 2.
    const uint32_t first = s_fp_total < kFingerprintRingSize ? 0 : s_fp_head;
    int32_t listed = 0;
    for (uint64_t k = 0; k < available && listed < count; k++) {
        const FingerprintEntry &e = s_fp_ring[(first + k) % kFingerprintRingSize];
        // Both bounds are inclusive, and a negative or absent one is open. The sign test comes
        // first, so the cast to unsigned never sees a negative number.
        if (lo >= 0 && e.frame < (uint32_t)lo) continue;
        if (hi >= 0 && e.frame > (uint32_t)hi) continue;
        debug_text_add(&t,
                       "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\","
                       "\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                       listed ? "," : "", e.frame, (unsigned long long)e.wr_hash, (unsigned long long)e.pc_hash,
                       (unsigned long long)e.write_count, (unsigned long long)e.mmio_hash,
                       (unsigned long long)e.mmio_count, (unsigned long long)e.sp_hash, (unsigned long long)e.sp_count,
                       (unsigned long long)e.cycle);
        listed++;
    }
    debug_text_add(&t, "]}\n");
    debug_text_send(&t);
}

void dbgcmd_history(int32_t id, const char *) {
    // With no frames yet, "newest" is 0 instead of wrapping below zero. Oldest and newest are then
    // both 0, as they are with one frame, so the count tells the cases apart.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)s_history_count, (unsigned long long)history_oldest(),
                          (unsigned long long)(s_history_count ? s_history_count - 1 : 0));
}

void dbgcmd_get_frame(int32_t id, const char *line) {
    const int32_t frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_send_error(id, "missing frame");
    // Makes the same tests as history_record, but separately, so that a frame outside the window
    // and a slot holding another frame get different errors.
    if (!s_frame_history || (uint64_t)frame >= s_history_count || (uint64_t)frame < history_oldest())
        return debug_send_error(id, "frame not in buffer");
    const FrameHistoryRecord &r = s_frame_history[(uint64_t)frame % kFrameHistorySize];
    if (r.frame != (uint32_t)frame) return debug_send_error(id, "frame record mismatch");
    DebugText t;
    if (!debug_text_open(&t, 4096)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":" DBG_HEX8
                   ",\"cop0_cause\":" DBG_HEX8 ",\"cop0_epc\":" DBG_HEX8 ",\"i_stat\":" DBG_HEX8 ",\"i_mask\":" DBG_HEX8
                   ",\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
                   "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                   "\"last_func\":\"%s\",\"gpr\":[",
                   id, r.frame, r.verify_pass, r.diff_count, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat, r.i_mask,
                   r.display_x, r.display_y, r.display_w, r.display_h, r.display_disabled, r.pad_buttons, r.sio_stat,
                   r.sio_ctrl, r.dispatch_count, (unsigned long long)r.total_dispatches, r.last_func);
    for (int i = 0; i < 32; i++) debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", r.gpr[i]);
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

namespace {

// One entry per frame from "start" to "end": `held` prints a held record,
// `missing` a frame outside the history.
void per_frame_list(int32_t id, const char *line, const char *key,
                    void (*held)(DebugText *, const char *, const FrameHistoryRecord &),
                    void (*missing)(DebugText *, const char *, int32_t)) {
    int32_t start, end;
    // On failure frame_window has already sent the error, so nothing more may be answered here.
    if (!frame_window(id, line, &start, &end)) return;
    DebugText t;
    // A window has at most 200 frames; this reserves 128 characters for each, with one entry to
    // spare and 256 for the fixed text.
    if (!debug_text_open(&t, 128 * 201 + 256)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
    for (int32_t f = start; f <= end; f++) {
        // Each frame in the window prints an entry, held or not, so comparing with start is enough
        // to place the commas.
        const char *sep = f > start ? "," : "";
        // The entry at position k therefore belongs to frame start + k: a request for 100 to 102
        // gives three entries even if 101 is no longer held.
        if (const FrameHistoryRecord *r = history_record((uint64_t)f))
            held(&t, sep, *r);
        else
            missing(&t, sep, f);
    }
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

}  // namespace

void dbgcmd_frame_range(int32_t id, const char *line) {
    // The two printers capture nothing, which is what lets them convert to the plain function
    // pointers per_frame_list takes. A printer that needs more state would require a different
    // signature.
    per_frame_list(
        id, line, "frames",
        [](DebugText *t, const char *sep, const FrameHistoryRecord &r) {
            debug_text_add(t,
                           "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                           sep, r.frame, r.verify_pass, r.cop0_sr, r.i_stat, r.pad_buttons);
        },
        [](DebugText *t, const char *sep, int32_t f) {
            // A frame that is not held still carries its number, so a client need not work it out
            // from the position.
            debug_text_add(t, "%s{\"frame\":%d,\"available\":false}", sep, f);
        });
}

void dbgcmd_frame_timeseries(int32_t id, const char *line) {
    // The compact form of frame_range, with short keys. A missing frame is a bare null, and the
    // client gets its number from the position in the list.
    per_frame_list(
        id, line, "ts",
        [](DebugText *t, const char *sep, const FrameHistoryRecord &r) {
            debug_text_add(t,
                           "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":"
                           "\"0x%04X\",\"dc\":%u}",
                           sep, r.frame, r.verify_pass, r.cop0_sr, r.i_stat, r.i_mask, r.pad_buttons, r.dispatch_count);
        },
        [](DebugText *t, const char *sep, int32_t) { debug_text_add(t, "%snull", sep); });
}

void dbgcmd_first_failure(int32_t id, const char *) {
    // Searches only the held window, oldest first, so a failure that has dropped out of the
    // history is not found and the result can change as frames pass.
    for (uint64_t f = history_oldest(); f < s_history_count; f++) {
        const FrameHistoryRecord *r = history_record(f);
        // Only a verify_pass of exactly 0 is a failure; other values and frames without a valid
        // record are passed over.
        if (r && r->verify_pass == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                         r->diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// Answers from the snapshots stored with the frame, not from live memory, so only regions set up
// through set_snapshot when the frame was recorded can be read.
void dbgcmd_read_frame_ram(int32_t id, const char *line) {
    const int32_t frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_send_error(id, "missing frame");
    if (!s_frame_history) return debug_send_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!read_address(line, "addr", &addr)) return debug_send_error(id, "missing addr");
    const FrameHistoryRecord *r = history_record((uint64_t)frame);
    if (!r) return debug_send_error(id, "frame not in buffer");
    // 128 is the size of one snapshot and also what the text buffer below is sized for.
    const int32_t len = clamp(json_get_int(line, "len", 1), 1, 128);
    for (int s = 0; s < kSnapshotSlots; s++) {
        const uint32_t base = r->snapshot_addr[s];
        // The whole range must fit in one slot; neighbouring slots are not joined. With base
        // 0x80010000 and address 0x80010070, 16 bytes end exactly at the limit and pass, 17 do
        // not. The sums are 64-bit so that addresses near the top of the range cannot wrap. A base
        // of 0 marks an unused slot.
        if (!base || addr < base || (uint64_t)addr + (uint32_t)len > (uint64_t)base + 128) continue;
        char hex[2 * 128 + 1];
        // Each call writes two digits and a terminator, which the next call overwrites. For 128
        // bytes the last terminator lands at index 256, hence the one extra character in the
        // array.
        for (int32_t i = 0; i < len; i++) std::snprintf(hex + 2 * i, 3, "%02x", r->snapshot_data[s][addr - base + i]);
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, frame, addr, len,
            hex);
    }
    debug_send_error(id, "address not in any snapshot region for this frame");
}

void dbgcmd_set_snapshot(int32_t id, const char *line) {
    const int32_t slot = json_get_int(line, "slot", -1);
    // An absent slot reads as -1 and gets the same error as one out of range.
    if (slot < 0 || slot >= kSnapshotSlots) return debug_send_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!read_address(line, "addr", &addr)) return debug_send_error(id, "missing addr");
    s_snapshot_addrs[slot] = addr;
    // Address 0 switches the slot off, but it has to be given explicitly, as a missing key is an
    // error. Records carry their own snapshot addresses, so frames already held stay readable at
    // the old ones.
    s_snapshot_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void dbgcmd_get_snapshots(int32_t id, const char *) {
    DebugText t;
    if (!debug_text_open(&t, 1024)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    // Shows the current setup of the slots; the addresses that apply to a held frame are those in
    // its record.
    for (int s = 0; s < kSnapshotSlots; s++)
        debug_text_add(&t, "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", s ? "," : "", s, s_snapshot_addrs[s],
                       s_snapshot_active[s]);
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_vk_perf(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":[]}", id);  // no Vulkan renderer here
}

void dbgcmd_timers_state(int32_t id, const char *) {
    uint16_t counts[3], targets[3];
    uint32_t modes[3], lines[3], fracs[3];
    // The modes come second in the call although the arrays are declared by width, with counts and
    // targets together at 16 bits.
    timers_get_snapshot(counts, modes, targets, lines, fracs);
    DebugText t;
    if (!debug_text_open(&t, 1024)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int i = 0; i < 3; i++)
        debug_text_add(&t, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}",
                       i ? "," : "", i, counts[i], modes[i], targets[i], lines[i], fracs[i]);
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_irq_state(int32_t id, const char *) {
    // Without a CPU the status register reads as 0 and the command still answers, since the
    // interrupt and DMA registers exist without it; get_registers refuses in that case.
    const uint32_t sr = s_cpu ? s_cpu->cop0[12] : 0;
    // "pending" keeps only the unmasked sources: status 5 with mask 4 gives 4. IEc, IM2 and BEV
    // are bits 0, 10 and 22 of the status register, so 0x00400401 shows all three as 1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":" DBG_HEX8 ",\"i_mask\":" DBG_HEX8 ",\"pending\":" DBG_HEX8
                          ",\"cop0_sr\":" DBG_HEX8 ",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":" DBG_HEX8
                          ",\"dicr\":" DBG_HEX8 "}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1, (sr >> 10) & 1, (sr >> 22) & 1,
                          dma_get_dpcr(), dma_get_dicr());
}

void dbgcmd_cycles_to_next_event(int32_t id, const char *) {
    psx_devices_settle();  // before any of the distances below, whichever is read first
    // C++ leaves the order in which these arguments are evaluated open, so none of them can be
    // relied on to bring the devices up to date for the others.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":" DBG_HEX8 ",\"i_mask\":" DBG_HEX8
                          ",\"cycles_to_next_event\":%u,\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                          cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void dbgcmd_vblank_rate(int32_t id, const char *) {
    int32_t count = 0, lo = 0, hi = 0;
    gpu_get_draw_offset_stats(&count, &lo, &hi);
    // These are counts, not a rate; a rate comes from the difference between two answers.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
        "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%d}",
        id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
        (unsigned long long)g_pollhack_vblank_count, lo, hi, count);
}

void dbgcmd_quit(int32_t id, const char *) {
    // The answer goes out before the quit is requested, so the client hears back before shutdown
    // begins. The exit origin is also set first, so that it is in place when the program ends.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_request_quit();
}
