// The SIO and memory-card commands: the port's registers, counters, byte and
// interrupt traces, the card transactions, reads and data writes, the card
// images, the I_MASK trace and the kernel's event control blocks. Many
// answers go out as several lines (header, entries, separators, closing text)
// that together form one JSON document.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/bus/io_registers.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_services.h"

namespace {

using ull = unsigned long long;

// The server's own rings: nothing in the system appends to them.
constexpr uint32_t kCtrlRegTraceSize = 65536, kCardMgrTraceSize = 65536;
uint64_t s_sio_ctrl_reg_trace_seq, s_card_mgr_trace_seq;
constexpr uint32_t kEvcbRingCap = 4096, kEvcbMaxEntries = 32;
uint64_t s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count, s_evcb_unwound_count;
int32_t s_evcb_pending_active;
// dbgcmd_evcb_walk_dump refuses to answer until this is set; dbgcmd_evcb_walk_stats prints the
// counters without testing it.
bool s_evcb_ring_allocated;  // set by the server's start

// Sends text as it stands, without printf formatting, which suits the fixed JSON pieces between
// formatted ones.
void line(const char *text) { debug_server_send_line(text); }

// The same numbers serve as the "src" filter of the interrupt commands, so src 1 selects the
// records printed as "card".
const char *irq_source(uint8_t s) { return s == 1 ? "card" : s == 2 ? "pad" : "unknown"; }

// The position in the table is the numeric code, so a new reason needs both a name at its own
// index and a higher limit in the test. Codes above 6 print "unknown" instead of reading past the
// table.
const char *end_reason(uint8_t r) {
    static const char *const names[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                        "abort_slot", "abort_bad_cmd", "abort_other"};
    return r <= 6 ? names[r] : "unknown";
}

// Indexed by code like end_reason, with 11 names for codes 0 to 10. Code 0 and codes past the end
// both print "?", so the two cannot be told apart in the answer.
const char *handoff_kind(uint8_t k) {
    static const char *const names[] = {"?",
                                        "probe_abort",
                                        "b7_set",
                                        "b7_clear",
                                        "tx",
                                        "card_ack",
                                        "unstick",
                                        "select_flush_ack",
                                        "ack_deferred_istat7",
                                        "nest_irq_pulse",
                                        "b7_hold"};
    return k <= 10 ? names[k] : "?";
}

// The separator goes in front of the entry, so the caller has to say whether one was already sent.
// Callers that filter must base this on what they emitted, not on the loop index, or the list
// would begin with a comma.
void send_sio_record(const SioTraceRecord &r, bool first) {
    debug_server_send_fmt(
        "%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
        "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":" DBG_HEX8
        ",\"abort\":%u,\"irq_cd\":%u,"
        "\"in_exc\":%u,\"ctr\":%u,\"sr\":" DBG_HEX8 ",\"slot0\":%u,\"slot1\":%u}",
        first ? "" : ",", r.seq, r.tx, r.rx, r.mc_pre, r.mc_post, r.dev_pre, r.dev_post, r.ctrl, r.func, r.abort,
        r.irq_cd, r.in_exc, r.ctr, r.sr, r.slot0, r.slot1);
}

// ctrl is masked to 16 bits so that it prints as four hex digits, as the register does elsewhere
// in these answers.
void send_irq_record(const SioIrqRecord &r, bool first) {
    debug_server_send_fmt(
        "%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
        "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":" DBG_HEX8
        ",\"counter_7514\":%u,"
        "\"i_stat_before\":" DBG_HEX8 ",\"i_stat_after\":" DBG_HEX8 "}",
        first ? "" : ",", r.seq, irq_source(r.source), r.slot, r.delay, r.byte_seq, r.mc_state, r.active_device,
        r.ctrl & 0xFFFFu, r.func, r.counter_7514, r.i_stat_before, r.i_stat_after);
}

// Sends the inside of a JSON array without its brackets. With n 0 nothing goes out, and send_txn's
// brackets then form a valid empty array.
void send_bytes(const uint8_t *bytes, int n) {
    for (int i = 0; i < n; i++) {
        if (i) line(",");
        debug_server_send_fmt("\"0x%02X\"", bytes[i]);
    }
}

// Writes one transaction in pieces: the header up to the opened "tx" array, the sent bytes, the
// switch to "rx", the received bytes, and the closing brackets. The order of these sends is what
// makes the JSON valid, so nothing else may be sent in between.
void send_txn(const SioCardTxn &t, bool live, bool first) {
    debug_server_send_fmt(
        "%s{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":" DBG_HEX8 ",\"end_func\":" DBG_HEX8
        ",\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        first ? "" : ",", t.txn_seq, t.slot, t.cmd, t.sector, t.bytes, t.acks, t.start_byte_seq, t.end_byte_seq,
        t.start_func, t.end_func, end_reason(t.end_reason), t.terminal_state, live ? "true" : "false");
    // Both arrays list at most 256 bytes, while the "bytes" field keeps the full count: a
    // transaction of 300 bytes prints 300 and lists the first 256.
    const int n = t.bytes < 256 ? t.bytes : 256;
    send_bytes(t.sent, n);
    line("],\"rx\":[");
    send_bytes(t.recv, n);
    line("]}");
}

// Little-endian guest word and byte through the memory map.
uint32_t guest_word(uint32_t a) {
    // Bytes 78 56 34 12 in rising addresses give 0x12345678. The top byte is made unsigned before
    // its shift by 24, since a value of 0x80 or more would otherwise move into the sign bit of an
    // int. Reading by bytes also lets the address be unaligned.
    return psx_read_byte(a) | psx_read_byte(a + 1) << 8 | psx_read_byte(a + 2) << 16 |
           (uint32_t)psx_read_byte(a + 3) << 24;
}

}  // namespace

// Marks the event block ring as ready and returns its counters to zero. The sequence numbers of
// the control-register and card-manager traces are not touched here; they have clear commands of
// their own.
void debug_sio_rings_init() {
    s_evcb_ring_allocated = true;
    s_evcb_ring_seq = s_evcb_ring_entry_count = s_evcb_ring_exit_count = s_evcb_unwound_count = 0;
    s_evcb_pending_active = 0;
}

// One answer made of the port's getters. The pad buttons are those of slot 0, and the two control
// values that are wider in their getters or casts are brought to 16 bits for the four-digit
// fields.
void dbgcmd_sio_state(int32_t id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,"
        "\"mc_read_done\":%u,\"mc_last_caller\":" DBG_HEX8
        ",\"mc_aborts\":%u,\"mc_abort_state\":%u,"
        "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%llu,\"tx_gated\":%llu,"
        "\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), (uint16_t)sio_get_pad_buttons_slot(0),
        sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(),
        sio_get_mc_read_done(), sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(),
        sio_get_mc_abort_ctrl() & 0xFFFFu, sio_get_mc_max_state(), (ull)sio_get_tx_writes(), (ull)sio_get_tx_gated(),
        sio_get_last_ctrl_on_tx());
}

// Renders both slots to text first, because the answer goes out in a single formatted send.
void dbgcmd_mc_status(int32_t id, const char *) {
    std::string slots[2];
    for (int slot = 0; slot < 2; slot++) {
        // The path, magic and flags start out empty or zero, so the text below has defined values
        // for fields the query leaves alone.
        char path[1024] = "";
        uint8_t magic[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(slot, path, sizeof path, magic, &present, &dirty);
        char escaped[kJsonEscapeSize];
        json_escape_string(escaped, path);
        char text[1400];
        auto shown = [](uint8_t c) { return c >= 32 && c <= 126 && c != '"' && c != '\\' ? (char)c : '?'; };
        std::snprintf(text, sizeof text,
                      "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\"}",
                      present ? "true" : "false", dirty ? "true" : "false", escaped, shown(magic[0]), shown(magic[1]),
                      magic[0], magic[1]);
        slots[slot] = text;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slots[0].c_str(), slots[1].c_str());
}

// Checks the range, reads that part of the card image, then prints it as one lowercase hex string.
// The error answers for bad arguments come before any allocation, so those paths have nothing to
// release.
void dbgcmd_card_buffer_dump(int32_t id, const char *line_in) {
    // The size of a whole card image, 128 KiB; offset and len are held inside it.
    constexpr int32_t kCard = 131072;
    const int32_t slot = json_get_int(line_in, "slot", 0);
    const int32_t offset = json_get_int(line_in, "offset", 0);
    int32_t len = json_get_int(line_in, "len", 256);
    if (slot < 0 || slot > 1) return debug_send_error(id, "bad slot");
    // An offset equal to the card size is accepted. It leaves nothing to read, so the answer is an
    // empty hex string rather than an error.
    if (offset < 0 || offset > kCard) return debug_send_error(id, "bad offset");
    if (len < 1) return debug_send_error(id, "bad len");
    // Cuts a range that passes the end: offset 131000 with len 256 leaves 72 bytes. The
    // subtraction cannot go negative, because offset was checked against the card size above.
    if (len > kCard - offset) len = kCard - offset;
    std::vector<uint8_t> bytes((std::size_t)len);
    DebugText t;
    // Two hex digits per byte, plus 128 for the surrounding JSON.
    if (!debug_text_open(&t, 2 * (std::size_t)len + 128)) return debug_send_error(id, "alloc failed");
    // A zero length skips the read, and the test below uses len to tell that case from a failed
    // read, which also gives no bytes.
    const int got = len ? memcard_debug_read_buffer(slot, (uint32_t)offset, (uint32_t)len, bytes.data()) : 0;
    if (got <= 0 && len) {
        debug_text_free(&t);
        return debug_send_error(id, "slot empty or read failed");
    }
    // Prints the number of bytes read, which is also the number of hex pairs that follow, not the
    // length requested.
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot, offset, got);
    for (int i = 0; i < got; i++) debug_text_add(&t, "%02x", bytes[(std::size_t)i]);
    debug_text_add(&t, "\"}");
    debug_text_send(&t);
}

// Formats the three device blocks with one loop. The order card, pad, none in the pointer array
// must match the order of the keys in the final format string, or counters would appear under the
// wrong device.
void dbgcmd_sio_arm_audit(int32_t id, const char *) {
    SioArmAudit a{};
    sio_get_card_arm_audit(&a);
    char blocks[3][256];
    const SioArmAuditBlock *b[3] = {&a.card, &a.pad, &a.none};
    for (int i = 0; i < 3; i++)
        std::snprintf(blocks[i], sizeof blocks[i],
                      "{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                      "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                      b[i]->tx_writes, b[i]->ack_armed, b[i]->no_ack, b[i]->ack_irq_not_enabled,
                      b[i]->last_ctrl & 0xFFFFu, b[i]->last_stat_before & 0xFFFFu, b[i]->last_stat_after & 0xFFFFu);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{\"card\":%s,\"pad\":%s,"
        "\"none\":%s}}\n",
        id, sio_get_card_arm_countdown_after(), blocks[0], blocks[1], blocks[2]);
}

// A constant answer: apart from the id, no state is read, and the fields are fixed at zero or
// "n/a".
void dbgcmd_sio_burst_stats(int32_t id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,"
        "\"break_mode_clear\":0,\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,"
        "\"last_break_reason\":\"n/a\"}\n",
        id);
}

// Reports the port's pacing state. The model name comes from g_sio_timing_active alone, and the
// quantum is a literal 64 in the format string, not a value read from the port.
void dbgcmd_pace_state(int32_t id, const char *) {
    SioPaceState p{};
    sio_get_pace_state(&p);
    // Owner codes follow the same numbering as irq_source, 1 for card and 2 for pad, but here 0
    // means that the bus is free.
    const char *owner = p.bus_owner == 0 ? "none" : p.bus_owner == 1 ? "card" : p.bus_owner == 2 ? "pad" : "unknown";
    // The port keeps no counters of buffered, dropped or promoted TX writes: they print 0.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":64,\"timing_active\":%d,"
        "\"shift_active\":%d,\"shift_remaining\":%d,\"tx_buffered\":%d,\"ack_active\":%d,"
        "\"ack_remaining\":%d,\"bus_owner\":\"%s\",\"bus_byte_index\":%u,\"tx_writes_buffered\":0,"
        "\"tx_writes_dropped_busy\":0,\"tx_writes_dropped_cross_device\":0,\"tx_buffer_promoted\":0,"
        "\"tx_buffer_promoted_during_card\":0,\"pad_byte_processed_in_card_data\":0,"
        "\"cross_device_pad_during_card\":0}\n",
        id, g_sio_timing_active ? "cycle_paced" : "access_legacy", g_sio_timing_active, p.shift_active,
        p.shift_remaining, p.tx_buffered, p.pending_ack, p.ack_remaining, owner, p.bus_byte_index);
}

void dbgcmd_chain_trace(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

// Sends the newest records, oldest of them first, one send per record between the header and the
// closing text.
void dbgcmd_sio_trace(int32_t id, const char *line_in) {
    const int32_t count = debug_clamp(json_get_int(line_in, "count", 64), 1, (int32_t)kSioTraceSize);
    const SioTraceRecord *ring = nullptr;
    int next = 0;
    const uint64_t total = sio_get_trace(&ring, &next);
    // The number shown is the smallest of what was recorded, what the ring holds and what was
    // asked for. Without a ring it becomes 0, so the loop never touches the null pointer.
    uint64_t n = total < kSioTraceSize ? total : kSioTraceSize;
    if ((uint64_t)count < n) n = (uint64_t)count;
    if (!ring) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"entries\":[", id, (ull)total, (ull)n);
    // next is the slot after the newest record, so going back n slots finds the oldest one to
    // show. The size is added before the subtraction to keep it from dropping below zero: in a
    // ring of 8 with next 2 and n 3, start is 7 and the slots are 7, 0, 1.
    const uint32_t start = (uint32_t)(((uint64_t)next + kSioTraceSize - n) % kSioTraceSize);
    for (uint64_t i = 0; i < n; i++) send_sio_record(ring[(start + i) % kSioTraceSize], i == 0);
    line("]}\n");
}

// Shows the records around one sequence number. Unlike dbgcmd_sio_trace it needs no next index,
// because a record's slot is its sequence number modulo the ring size.
void dbgcmd_sio_trace_window(int32_t id, const char *line_in) {
    const int32_t seq = json_get_int(line_in, "seq", -1);
    if (seq < 0) return debug_send_error(id, "missing seq");
    int32_t before = json_get_int(line_in, "before", 8);
    const int32_t after = json_get_int(line_in, "after", 16);
    // A negative "before" counts as 0, and a negative "after" likewise ends the window at seq
    // itself further down.
    if (before < 0) before = 0;
    const SioTraceRecord *ring = nullptr;
    int next = 0;
    const uint64_t total = sio_get_trace(&ring, &next);
    // The lowest sequence number the ring can still hold: 0 until it has filled, then one ring
    // length behind total.
    const uint64_t oldest = total >= kSioTraceSize ? total - kSioTraceSize : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq\":%d,\"entries\":[", id,
                          (ull)total, (ull)oldest, seq);
    int emitted = 0;
    // The test for a total above 0 also protects total - 1 below, which would wrap to a huge
    // unsigned number on an empty trace.
    if (total && ring) {
        // Starts at seq - before but not earlier than oldest. Comparing before with seq first
        // keeps the subtraction from going negative: seq 100 and before 8 start at 92, while seq 5
        // and before 8 start at oldest.
        const uint64_t first = before < seq && (uint64_t)(seq - before) >= oldest ? (uint64_t)(seq - before) : oldest;
        uint64_t last = after < 0 ? (uint64_t)seq : (uint64_t)seq + (uint64_t)after;
        // A window that reaches past the newest record ends there. If seq lies so far ahead that
        // first is above last, the loop does not run and the answer is an empty list.
        if (last > total - 1) last = total - 1;
        for (uint64_t s = first; s <= last; s++) {
            const SioTraceRecord &r = ring[s % kSioTraceSize];
            if (r.seq != (uint32_t)s) continue;  // left the ring
            send_sio_record(r, emitted == 0);
            emitted++;
        }
    }
    // The emitted count comes last, since skipped records make it unknown when the header is sent.
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void dbgcmd_sio_pc_trace(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n", id);
}

// The windows over traces that nothing records: only the required key is checked.
void send_empty_window(int32_t id, const char *line_in) {
    const int32_t byte_seq = json_get_int(line_in, "byte_seq", -1);
    if (byte_seq < 0) return debug_send_error(id, "missing byte_seq");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}\n", id,
        byte_seq);
}

void dbgcmd_sio_pc_window(int32_t id, const char *line_in) { send_empty_window(id, line_in); }
void dbgcmd_sio_ctrl_reg_window(int32_t id, const char *line_in) { send_empty_window(id, line_in); }

void dbgcmd_sio_ctrl_reg_trace(int32_t id, const char *) {
    // The total can pass the ring size, so "available" is capped at the ring's 65536 slots.
    const uint64_t total = s_sio_ctrl_reg_trace_seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[]}\n", id, (ull)total,
                          (ull)(total < kCtrlRegTraceSize ? total : kCtrlRegTraceSize));
}

void dbgcmd_sio_ctrl_reg_clear(int32_t id, const char *) {
    s_sio_ctrl_reg_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void dbgcmd_card_trace_dump(int32_t id, const char *line_in) {
    int32_t count = json_get_int(line_in, "count", 200);
    if (count > 65536) count = 65536;
    char text[40];
    // Tells just whether either address key is present. The text read is not used, so one buffer
    // can serve for both keys.
    const bool filtered =
        json_get_str(line_in, "addr_lo", text, sizeof text) || json_get_str(line_in, "addr_hi", text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id,
                          count, filtered ? 1 : 0);
}

// Lists closed transactions from the ring, oldest first, then the one still in progress if there
// is one. The ring holds closed ones, so the live one is fetched by a separate call.
void dbgcmd_card_txn_dump(int32_t id, const char *line_in) {
    const int32_t count = debug_clamp(json_get_int(line_in, "count", 16), 1, (int32_t)kSioCardTxnRingSize);
    const int32_t slot = json_get_int(line_in, "slot", -1);
    const SioCardTxn *ring = nullptr;
    int next = 0, open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &next, &open);
    // Bounded by what has been closed, by the ring size and by the request, and then set to 0
    // without a ring, as in dbgcmd_sio_trace.
    uint32_t shown = closed < kSioCardTxnRingSize ? closed : kSioCardTxnRingSize;
    if ((uint32_t)count < shown) shown = (uint32_t)count;
    if (!ring) shown = 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,"
        "\"entries\":[",
        id, closed, open ? "true" : "false", slot, shown);
    int emitted = 0;
    // The oldest transaction to show, found by stepping back from next; the added ring size keeps
    // the unsigned subtraction from wrapping.
    const uint32_t start = (uint32_t)((next + kSioCardTxnRingSize - shown) % kSioCardTxnRingSize);
    for (uint32_t i = 0; i < shown; i++) {
        const SioCardTxn &t = ring[(start + i) % kSioCardTxnRingSize];
        // The slot filter works inside the chosen window and does not widen it: count 16 with slot
        // 1 looks at the last 16 closed transactions and prints those of slot 1, so emitted can be
        // below count.
        if (slot >= 0 && t.slot != (uint32_t)slot) continue;
        send_txn(t, false, emitted == 0);
        emitted++;
    }
    // The live transaction passes the same slot filter and goes last. It is not part of the
    // "count" in the header, but it does add to "emitted", and the emitted total decides whether
    // it needs a comma.
    const SioCardTxn *live = open ? sio_get_card_txn_live() : nullptr;
    if (live && (slot < 0 || live->slot == (uint32_t)slot)) {
        send_txn(*live, true, emitted == 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Builds the answer in one buffer, and stops adding nothing by itself: the loop covers all n
// summaries and leaves the capacity check to debug_text_add.
void dbgcmd_card_read_summary(int32_t id, const char *) {
    const CardReadSummary *reads = nullptr;
    const int n = card_read_summary_get(&reads);
    DebugText t;
    if (!debug_text_open(&t, 16384)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"cap\":32,\"entries\":[", id, n);
    for (int i = 0; i < n && reads; i++) {
        const CardReadSummary &r = reads[i];
        char peek[33];
        // Shows the first 16 data bytes as 32 hex digits. Each write stores two digits and a
        // terminator, which the next write replaces; the last terminator lands in the 33rd
        // character.
        for (int k = 0; k < 16; k++) std::snprintf(peek + 2 * k, 3, "%02X", r.data[k]);
        debug_text_add(
            &t,
            "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
            "\"data_idx\":%u,\"current_func\":" DBG_HEX8 ",\"last_store_pc\":" DBG_HEX8 ",\"dest_ram\":" DBG_HEX8
            ",\"data_peek\":\"%s\"}",
            i ? "," : "", (ull)r.seq, (ull)r.cyc, r.slot, r.cmd, r.sector, r.checksum, r.data_idx, r.current_func,
            r.last_store_pc, r.dest_ram, peek);
    }
    // Clears the failure flag before the closing brackets are appended, as dbgcmd_freeze_check
    // does for its histogram.
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_card_read_summary_reset(int32_t id, const char *) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Lists the newest data writes, oldest first, within one buffer of 64 KiB.
void dbgcmd_card_data_writes(int32_t id, const char *line_in) {
    const int32_t count = debug_clamp(json_get_int(line_in, "count", 256), 1, 4096);
    const CardDataWrite *ring = nullptr;
    uint64_t writes = 0;
    int next = 0;
    const int avail = card_data_writes_get(&ring, &writes, &next);
    // The smaller of what is available and what was asked for, or 0 without a ring, which keeps
    // the loop from reading through a null pointer.
    const int n = ring ? (avail < count ? avail : count) : 0;
    DebugText t;
    if (!debug_text_open(&t, 65536)) return debug_send_error(id, "alloc failed");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%d,\"count\":%d,\"entries\":[", id,
                   (ull)writes, avail, n);
    // No new entry is begun from 65024 characters on. That leaves 512 characters for the entry
    // that crossed the mark and for the closing brackets, so a large count can list fewer entries
    // than the header says.
    for (int i = 0; i < n && t.len < 65024; i++) {
        // Steps back n slots from next in a ring of 4096: with next 10 and n 256 the first slot is
        // 3850. Adding 4096 keeps the index from going negative, and the literal has to match the
        // ring's real size.
        const CardDataWrite &w = ring[(next + 4096 - n + i) % 4096];
        debug_text_add(&t,
                       "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":" DBG_HEX8 ",\"value\":" DBG_HEX8
                       ",\"width\":%u,"
                       "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":" DBG_HEX8 ",\"func\":" DBG_HEX8 "}",
                       i ? "," : "", (ull)w.seq, (ull)w.cyc, w.addr, w.value, w.width, w.mc_state, w.mc_idx, w.slot,
                       w.store_pc, w.func);
    }
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_card_data_writes_reset(int32_t id, const char *) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Sends the newest interrupt records, oldest first, optionally from one source. "shown" in the
// header is the size of the window before the filter, and "emitted" at the end is what passed it.
void dbgcmd_sio_irq_dump(int32_t id, const char *line_in) {
    const int32_t count = debug_clamp(json_get_int(line_in, "count", 64), 1, (int32_t)kSioIrqRingSize);
    const int32_t src = json_get_int(line_in, "src", -1);
    const SioIrqRecord *ring = nullptr;
    int next = 0;
    const uint64_t total = sio_get_irq_ring(&ring, &next);
    uint64_t shown = total < kSioIrqRingSize ? total : kSioIrqRingSize;
    if ((uint64_t)count < shown) shown = (uint64_t)count;
    if (!ring) shown = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"shown\":%llu,\"src_filter\":%d,\"entries\":[", id,
                          (ull)total, (ull)shown, src);
    int emitted = 0;
    // The first slot of the window, reached by going back from next with the ring size added
    // first, as in dbgcmd_sio_trace.
    const uint32_t start = (uint32_t)(((uint64_t)next + kSioIrqRingSize - shown) % kSioIrqRingSize);
    for (uint64_t i = 0; i < shown; i++) {
        const SioIrqRecord &r = ring[(start + i) % kSioIrqRingSize];
        // Compared as numbers: 1 for card, 2 for pad, and a negative src lets every record
        // through.
        if (src >= 0 && r.source != (uint32_t)src) continue;
        send_irq_record(r, emitted == 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Finds the interrupts raised near one SIO byte. The window is in byte numbers, not in record
// numbers, so the slot cannot be computed and the whole ring is scanned.
void dbgcmd_sio_irq_window(int32_t id, const char *line_in) {
    const int32_t byte_seq = json_get_int(line_in, "byte_seq", -1);
    if (byte_seq < 0) return debug_send_error(id, "missing byte_seq");
    int32_t before = json_get_int(line_in, "before", 8);
    const int32_t after = json_get_int(line_in, "after", 16);
    const int32_t src = json_get_int(line_in, "src", -1);
    if (before < 0) before = 0;
    // Both ends belong to the window: byte_seq 100 with the default 8 and 16 covers 92 to 116. A
    // "before" that reaches past the start gives 0 instead of a negative number turned into a huge
    // unsigned one.
    const uint64_t lo = before >= byte_seq ? 0 : (uint64_t)(byte_seq - before);
    const uint64_t hi = after < 0 ? (uint64_t)byte_seq : (uint64_t)byte_seq + (uint64_t)after;
    const SioIrqRecord *ring = nullptr;
    int next = 0;
    const uint64_t total = sio_get_irq_ring(&ring, &next);
    // Without a ring this is 0, so the scan below does not start and the answer is an empty list.
    const uint64_t available = ring ? (total < kSioIrqRingSize ? total : kSioIrqRingSize) : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"src_filter\":%d,"
        "\"entries\":[",
        id, (ull)total, (ull)available, byte_seq, src);
    int emitted = 0;
    const uint32_t start = (uint32_t)(((uint64_t)next + kSioIrqRingSize - available) % kSioIrqRingSize);
    for (uint64_t i = 0; i < available; i++) {
        const SioIrqRecord &r = ring[(start + i) % kSioIrqRingSize];
        // Records that share a byte number are all printed, since the test is on the range and
        // does not stop at a first match.
        if (r.byte_seq < lo || r.byte_seq > hi || (src >= 0 && r.source != (uint32_t)src)) continue;
        send_irq_record(r, emitted == 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Reads the kernel's event control blocks from guest memory at the moment of the call. The CPU
// state is needed as well, because the answer includes a0, a1 and v0, which are registers 4, 5 and
// 2.
void dbgcmd_evcb_snapshot(int32_t id, const char *) {
    if (!debug_cpu_ptr) return debug_send_error(id, "no cpu ptr");
    // The kernel's table of tables holds the address of the event control blocks at 0x120 and
    // their total size in bytes at 0x124.
    const uint32_t base = guest_word(0x120), size = guest_word(0x124);
    // One block is 28 bytes, so a size of 448 gives 16 entries. The cap of 32 on the next line
    // keeps a garbage size in guest memory from producing an enormous answer.
    uint32_t count = size / 28;
    if (count > kEvcbMaxEntries) count = kEvcbMaxEntries;
    const CPUState *c = debug_cpu_ptr;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"snapshot\":{\"seq\":18446744073709551615,\"fn_entry_seq\":"
        "18446744073709551615,\"tag\":\"entry\",\"evcb_base\":" DBG_HEX8
        ",\"evcb_total_bytes\":%u,"
        "\"entry_count\":%u,\"a0\":" DBG_HEX8 ",\"a1\":" DBG_HEX8 ",\"v0\":" DBG_HEX8
        ",\"counter_7514\":%u,\"flag_755A\":" DBG_HEX8 ",\"flag_75C0\":" DBG_HEX8 ",\"frame\":%llu,\"entries\":[",
        id, base, size, count, c->r[4], c->r[5], c->r[2], guest_word(0x7514), (uint32_t)psx_read_byte(0x755A),
        guest_word(0x75C0), (ull)s_frame_count);
    for (uint32_t k = 0; k < count; k++) {
        // Drops the segment bits to get an offset into the 2 MiB of RAM, so a base of 0x8000E028
        // becomes 0xE028 and entry 1 starts at 0xE044.
        const uint32_t at = (base & 0x1FFFFFu) + 28 * k;
        uint32_t w[5] = {};
        // A block that would run past the end of RAM is not read. It is still printed, with zeros,
        // so the list keeps as many entries as the header announced. Of the seven words in a block
        // the first five are shown.
        if (at + 28 <= 0x200000u)
            for (int i = 0; i < 5; i++) w[i] = guest_word(at + 4 * (uint32_t)i);
        debug_server_send_fmt("%s{\"i\":%u,\"class\":" DBG_HEX8 ",\"status\":" DBG_HEX8 ",\"spec\":" DBG_HEX8
                              ",\"mode\":" DBG_HEX8 ",\"fhandler\":" DBG_HEX8 "}",
                              k ? "," : "", k, w[0], w[1], w[2], w[3], w[4]);
    }
    line("]}}\n");
}

// Answers with the counters and an empty snapshot list; dbgcmd_evcb_snapshot is the command that
// reads the blocks themselves.
void dbgcmd_evcb_walk_dump(int32_t id, const char *) {
    if (!s_evcb_ring_allocated) return debug_send_error(id, "evcb ring not allocated");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":0,"
        "\"snapshots\":[]}\n",
        id, (ull)s_evcb_ring_seq, (ull)s_evcb_ring_entry_count, (ull)s_evcb_ring_exit_count);
}

void dbgcmd_evcb_walk_stats(int32_t id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
        "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}\n",
        id, (ull)s_evcb_ring_seq, (ull)s_evcb_ring_entry_count, (ull)s_evcb_ring_exit_count, (ull)s_evcb_unwound_count,
        s_evcb_pending_active, kEvcbRingCap, kEvcbMaxEntries);
}

// Copies the I_MASK trace, then sends its last count records, or just those among them in which
// bit 7 was disabled.
void dbgcmd_imask_trace(int32_t id, const char *line_in) {
    int32_t count = json_get_int(line_in, "count", 64);
    const bool only_b7c = json_get_int(line_in, "only_b7c", 0) != 0;
    // The copy is sized for the full trace, and the result of the call is then taken as the number
    // of filled records at its front.
    std::vector<ImaskTraceRecord> all(kImaskTraceSize);
    const uint32_t total = memory_get_imask_trace(all.data(), kImaskTraceSize);
    // The order of the two limits matters. A count that is too large drops to total first; then
    // zero or a negative count becomes 1, unless the trace is empty, in which case it stays at 0
    // and the loop does not run.
    if (count > (int32_t)total) count = (int32_t)total;
    if (count < 1) count = total ? 1 : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"bit7_sets\":%llu,\"bit7_clears\":%llu,\"total\":%u,\"count\":%d,"
        "\"entries\":[",
        id, (ull)memory_get_imask_bit7_set_count(), (ull)memory_get_imask_bit7_clear_count(), total, count);
    int emitted = 0;
    // Takes the tail of the copy: total 500 and count 64 print indexes 436 to 499.
    for (uint32_t i = total - (uint32_t)count; i < total; i++) {
        const ImaskTraceRecord &r = all[i];
        // The filter runs inside that tail, so fewer records than "count" may appear; the comma
        // therefore depends on emitted and not on i.
        if (only_b7c && !r.bit7_disabled) continue;
        debug_server_send_fmt("%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":" DBG_HEX8 ",\"pc\":" DBG_HEX8
                              ",\"w\":%u,\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                              emitted ? "," : "", r.old_mask & 0xFFFu, r.new_mask & 0xFFFu, r.func_addr, r.store_pc,
                              r.width, r.bit7_enabled, r.bit7_disabled, r.in_exception);
        emitted++;
    }
    line("]}\n");
}

// Sends the newest handoff records, oldest first, with the kind turned into a name by
// handoff_kind.
void dbgcmd_card_handoff(int32_t id, const char *line_in) {
    int32_t count = json_get_int(line_in, "count", 64);
    int next = 0, total = 0;
    const SioHandoffRecord *ring = sio_get_card_handoff(&next, &total);
    // Three limits in turn: the 256 slots of the ring, the number recorded, and no fewer than 0. A
    // missing ring also gives 0, and the answer then has an empty list.
    if (count > 256) count = 256;
    if (count > total) count = total;
    if (count < 0 || !ring) count = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), total, count);
    for (int i = 0; i < count; i++) {
        // Goes back count slots from next: with next 3 and count 64 the first slot is 195, and the
        // index wraps to 0 after 255.
        const SioHandoffRecord &r = ring[(next + 256 - count + i) % 256];
        debug_server_send_fmt("%s{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":" DBG_HEX8
                              ",\"func\":" DBG_HEX8 ",\"a6c10\":" DBG_HEX8 ",\"b4e30\":" DBG_HEX8 ",\"b4e38\":" DBG_HEX8
                              ",\"cyc\":%llu}",
                              i ? "," : "", handoff_kind(r.kind), r.byte, r.imask & 0xFFFu, r.pc, r.func, r.word_a6c10,
                              r.word_b4e30, r.word_b4e38, (ull)r.cycle);
    }
    line("]}\n");
}

void dbgcmd_card_mgr_trace(int32_t id, const char *) {
    const uint64_t total = s_card_mgr_trace_seq;
    // The first sequence number still inside a ring of 65536 slots, or 0 while fewer than that
    // have been counted.
    const uint64_t oldest = total >= kCardMgrTraceSize ? total - kCardMgrTraceSize : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[]}", id, (ull)total,
                          (ull)oldest);
}

void dbgcmd_card_mgr_clear(int32_t id, const char *) {
    s_card_mgr_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}
