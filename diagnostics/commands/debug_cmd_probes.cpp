// The I/O-register trace commands, the boot store's summary, and the probes
// and markers: capture freeze, cycle watch, PC probe and the xprobe of the
// guest execution core.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "diagnostics/commands/debug_trace_dump.h"
#include "diagnostics/commands/debug_trace_ranges.h"
#include "diagnostics/commands/debug_trace_stores.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/dirty_ram/dirty_ram_xprobe.h"
#include "runtime/machine/psx_services.h"

namespace {

using ull = unsigned long long;

// Shortens the rows below by fixing the entry type. Each row pairs a member of MmioEntry with the
// way it is printed, so a new member needs a row here to show up in the dumps.
#define MF(member, kind) ENTRY_FIELD(MmioEntry, member, kind)
const EntryField kMmioFields[] = {
    MF(seq, Seq), MF(addr, Hex), MF(val, Hex),    MF(func, Hex),   MF(pc, Hex),    MF(cpu_pc, Hex),
    MF(ra, Hex),  MF(sp, Hex),   MF(a0, Hex),     MF(a1, Hex),     MF(a2, Hex),    MF(a3, Hex),
    MF(sr, Hex),  MF(epc, Hex),  MF(i_stat, Hex), MF(i_mask, Hex), MF(frame, U32), MF(w, U8),
};
#undef MF

// Shared by both register dumps, which differ only in the store and the error text. An entry must
// pass the address filter and the frame window to be kept.
void dump_mmio(int32_t id, const char *line, const TraceStore<MmioEntry> &s, const char *missing) {
    // Tells a request for address 0 apart from one with no addr, since both leave addr at 0.
    // Without addr, entries for all addresses pass.
    bool one_addr = false;
    const uint32_t addr = dump_read_addr(line, "addr", 0, &one_addr);
    const FrameWindow frame(line);
    debug_dump_ring(id, line, s, missing, 65536, 262144, 512, kMmioFields, (int)std::size(kMmioFields),
                    [&](const MmioEntry &e) { return (!one_addr || e.addr == addr) && frame.keeps(e.frame); });
}

// One address's writes in the boot store.
struct BootSummary {
    uint32_t addr, writes;
    uint64_t first_seq, last_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame;
    uint8_t first_w, last_w;
    // nonzero_writes counts only writes of a nonzero value. The min, max and or fields cover zero
    // writes as well.
    uint32_t nonzero_writes, min_new, max_new, or_new;
    bool has_ff, has_ffff;
    // This and the three fields below mean something only when nonzero_writes is above zero.
    // Otherwise they keep the zeroes of the reset and are not printed.
    uint64_t first_nonzero_seq;
    uint32_t first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
    // Holds the first eight values of the sequence, with consecutive equal values collapsed into
    // one.
    uint32_t transitions[8];
    // transitions_held stops at 8 and is the valid length of the array. transition_count goes on
    // counting, so the difference is the number of values not kept.
    uint32_t transitions_held, transition_count;
};

// Folds one write into its address's record. The first write must come with first set, because
// that is what clears the record, and later ones must follow in store order for the first, last
// and transition fields to hold.
void summarise(BootSummary &r, const WtraceEntry &e, bool first) {
    if (first) {
        r = BootSummary{};
        r.addr = e.addr;
        r.first_seq = e.seq;
        r.first_new = e.new_;
        r.first_pc = e.pc;
        r.first_ra = e.ra;
        r.first_func = e.func;
        r.first_frame = e.frame;
        r.first_w = e.w;
        // The minimum must start from a real value: left at the cleared 0, it could never rise to
        // the true lowest one.
        r.min_new = r.max_new = r.or_new = e.new_;
        r.transitions[r.transitions_held++] = e.new_;
        // The initial value counts as a transition. Writes of 0, 0, 5, 5, 0 give the list 0, 5, 0
        // with a transition_count of 3, while writes is 5 and nonzero_writes is 2.
        r.transition_count = 1;
    } else {
        // Compares with the previous write, so it has to run before last_new is overwritten below.
        if (e.new_ != r.last_new) {
            if (r.transitions_held < 8) r.transitions[r.transitions_held++] = e.new_;
            r.transition_count++;
        }
        if (e.new_ < r.min_new) r.min_new = e.new_;
        if (e.new_ > r.max_new) r.max_new = e.new_;
        r.or_new |= e.new_;
    }
    // From here on the code runs for the first write too, which is why the branch above leaves the
    // counter and the last fields alone.
    r.writes++;
    r.last_seq = e.seq;
    r.last_new = e.new_;
    r.last_pc = e.pc;
    r.last_ra = e.ra;
    r.last_func = e.func;
    r.last_frame = e.frame;
    r.last_w = e.w;
    // Tests the whole value, not its low byte: 0x1FF sets neither flag.
    if (e.new_ == 0xFF) r.has_ff = true;
    if (e.new_ == 0xFFFF) r.has_ffff = true;
    // The increment is reached only for a nonzero value, and the old count is zero just once. The
    // block therefore runs for the first nonzero write alone, while the counter advances on later
    // ones.
    if (e.new_ && !r.nonzero_writes++) {
        r.first_nonzero_seq = e.seq;
        r.first_nonzero_new = e.new_;
        r.first_nonzero_pc = e.pc;
        r.first_nonzero_frame = e.frame;
    }
}

void add_summary(DebugText *t, const BootSummary &r, bool first) {
    debug_text_add(
        t,
        "%s{\"addr\":" DBG_HEX8 ",\"writes\":%u,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":" DBG_HEX8
        ",\"last_new\":" DBG_HEX8 ",\"first_pc\":" DBG_HEX8 ",\"last_pc\":" DBG_HEX8 ",\"first_ra\":" DBG_HEX8
        ",\"last_ra\":" DBG_HEX8 ",\"first_func\":" DBG_HEX8 ",\"last_func\":" DBG_HEX8
        ",\"first_frame\":%u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,"
        "\"min_new\":" DBG_HEX8 ",\"max_new\":" DBG_HEX8 ",\"or_new\":" DBG_HEX8 ",\"has_ff\":%s,\"has_ffff\":%s",
        first ? "" : ",", r.addr, r.writes, (ull)r.first_seq, (ull)r.last_seq, r.first_new, r.last_new, r.first_pc,
        r.last_pc, r.first_ra, r.last_ra, r.first_func, r.last_func, r.first_frame, r.last_frame, r.first_w, r.last_w,
        r.nonzero_writes, r.min_new, r.max_new, r.or_new, r.has_ff ? "true" : "false", r.has_ffff ? "true" : "false");
    // Leaves these keys out altogether when the address only ever received zero, so a reader must
    // not expect them in each record.
    if (r.nonzero_writes)
        debug_text_add(t,
                       ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":" DBG_HEX8 ",\"first_nonzero_pc\":" DBG_HEX8
                       ",\"first_nonzero_frame\":%u",
                       (ull)r.first_nonzero_seq, r.first_nonzero_new, r.first_nonzero_pc, r.first_nonzero_frame);
    debug_text_add(t, ",\"transitions\":[");
    // Loops over the held values, not transition_count, which can exceed the array's eight
    // elements.
    for (uint32_t i = 0; i < r.transitions_held; i++) debug_text_add(t, "%s" DBG_HEX8, i ? "," : "", r.transitions[i]);
    debug_text_add(t, "],\"transition_count\":%u}", r.transition_count);
}

// Sends its piece straight to the server instead of collecting it in a DebugText. The caller must
// already have sent the opening of the array and must close it afterwards.
void send_pc_probe_slot(const PcProbeSlot &s, bool first) {
    debug_server_send_fmt("%s{\"pc\":" DBG_HEX8 ",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":" DBG_HEX8
                          ",\"last_fp\":" DBG_HEX8 ",\"last_v0\":" DBG_HEX8
                          ",\"last_mode\":%u,\"last_depth\":%u,"
                          "\"last_ot_base\":" DBG_HEX8 ",\"last_ot_index\":%u,\"last_frame\":%u}",
                          first ? "" : ",", s.pc, (ull)s.count, s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
                          s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
}

void send_pc_probe_sample(const PcProbeSample &s, bool first) {
    debug_server_send_fmt("%s{\"pc\":" DBG_HEX8 ",\"frame\":%u,\"t0\":" DBG_HEX8 ",\"fp\":" DBG_HEX8 ",\"v0\":" DBG_HEX8
                          ",\"mode\":%u,\"depth\":%u,\"ot_base\":" DBG_HEX8 ",\"ot_index\":%u}",
                          first ? "" : ",", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
}

}  // namespace

void dbgcmd_rtrace_arm(int32_t id, const char *line) {
    if (s_mmio_rtrace_range_count >= (uint32_t)kRtraceRangeCap) return debug_send_error(id, "max ranges reached");
    bool lo = false, hi = false;
    // The mask clears the top three address bits, so the cached and uncached views of a register
    // become one physical address: 0xBF801070 and 0x1F801070 both give 0x1F801070.
    const uint32_t l = dump_read_addr(line, "lo", 0, &lo) & 0x1FFFFFFFu;
    const uint32_t h = dump_read_addr(line, "hi", 0, &hi) & 0x1FFFFFFFu;
    // Both bounds are checked before a slot is taken, so a rejected request leaves the range table
    // unchanged.
    if (!lo) return debug_send_error(id, "missing lo");
    if (!hi) return debug_send_error(id, "missing hi");
    const uint32_t slot = s_mmio_rtrace_range_count++;
    s_mmio_rtrace_ranges[slot] = DebugTraceRange{l, h};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8 "}", id, slot, l,
                          h);
}

void dbgcmd_rtrace_ranges(int32_t id, const char *) {
    // The reply goes out in pieces: this opening, one object per range, then the closing brackets.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_mmio_rtrace_range_count);
    for (uint32_t i = 0; i < s_mmio_rtrace_range_count; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":" DBG_HEX8 ",\"hi\":" DBG_HEX8 "}", i, s_mmio_rtrace_ranges[i].lo,
                              s_mmio_rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void dbgcmd_rtrace_stats(int32_t id, const char *) {
    const TraceStore<MmioEntry> &s = s_mmio_rtrace;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
        "\"ranges\":%u}",
        id, (ull)s.total, kDebugTraceCapacities.mmio, (ull)s.oldest_seq(), (ull)s.newest_seq(),
        s_mmio_rtrace_range_count);
}

void dbgcmd_rtrace_dump(int32_t id, const char *line) { dump_mmio(id, line, s_mmio_rtrace, "rtrace not initialized"); }
void dbgcmd_mmio_dump(int32_t id, const char *line) { dump_mmio(id, line, s_mmio_trace, "mmio trace not initialized"); }

// Only the stored entries are handed to the reset. The range table is not touched here, so armed
// ranges stay in place.
void dbgcmd_rtrace_clear(int32_t id, const char *) {
    debug_trace_store_reset(s_mmio_rtrace);
    debug_send_ok(id);
}

void dbgcmd_mmio_clear(int32_t id, const char *) {
    debug_trace_store_reset(s_mmio_trace);
    debug_send_ok(id);
}

void dbgcmd_wtrace_boot_summary(int32_t id, const char *line) {
    const TraceStore<WtraceEntry> &s = s_wtrace_boot;
    if (!s.exists()) return debug_send_error(id, "boot trace not initialized");
    // The range is half open: 0x100 to 0x104 keeps 0x100 through 0x103. No mask is applied here,
    // unlike in dbgcmd_rtrace_arm.
    const uint32_t lo = dump_read_addr(line, "addr_lo", 0), hi = dump_read_addr(line, "addr_hi", 0xFFFFFFFFu);
    const int32_t max_addrs = debug_clamp(json_get_int(line, "max_addrs", 256), 1, 1024);
    std::vector<BootSummary> records;
    try {
        // Reserving the full limit up front brings a memory failure here, inside the try. The
        // emplace_back below never goes past this capacity and so never reallocates.
        records.reserve((std::size_t)max_addrs);
    } catch (...) {
        return debug_send_error(id, "oom");
    }
    bool overflow = false;
    // Reads the slots from 0 up to head in order, which is what makes the first and last fields of
    // a summary follow the order of the store.
    for (uint32_t i = 0; i < s.head; i++) {
        const WtraceEntry &e = s.slots[i];
        if (e.addr < lo || e.addr >= hi) continue;
        BootSummary *r = nullptr;
        // A linear search for each entry, so the cost grows with stored entries times distinct
        // addresses. The limit of 1024 records bounds it.
        for (BootSummary &k : records)
            if (k.addr == e.addr) r = &k;
        if (r) {
            summarise(*r, e, false);
        } else if (records.size() < (std::size_t)max_addrs) {
            records.emplace_back();
            summarise(records.back(), e, true);
        } else {
            // Once the table is full, writes to new addresses are left out and only flagged, while
            // records already present go on being updated. With overflow true, the summaries
            // listed still cover all their stored writes.
            overflow = true;
        }
    }
    DebugText t;
    // Sized after the scan from the records actually found: 768 bytes for each, one more share of
    // 768, and 512. For 256 records that is 197888 bytes.
    if (!debug_text_open(&t, 768 * (records.size() + 1) + 512)) return debug_send_error(id, "oom");
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%u,\"overflow\":%s,\"entries\":[",
                   id, (ull)s.total, s.head, (unsigned)records.size(), overflow ? "true" : "false");
    for (std::size_t i = 0; i < records.size(); i++) add_summary(&t, records[i], i == 0);
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_capture_freeze(int32_t id, const char *line) {
    // Without frame, or with a negative one, the setting stays as it was and the command only
    // reports.
    const int32_t frame = json_get_int(line, "frame", -1);
    if (frame >= 0) g_capture_freeze_frame = (uint32_t)frame;
    const uint32_t now = (uint32_t)s_frame_count;
    // A freeze frame of 0 counts as no freeze. With 600 set, frozen is 0 at frame 599 and 1 from
    // frame 600 on.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, now, g_capture_freeze_frame && now >= g_capture_freeze_frame ? 1 : 0);
}

void dbgcmd_cyc_watch(int32_t id, const char *line) {
    bool given = false;
    const uint32_t pc = dump_read_addr(line, "pc", 0, &given);
    if (!given) return debug_send_error(id, "cyc_watch requires pc");
    // end is optional. Left at 0, it makes the reply report region 0, a single anchor without an
    // end.
    const uint32_t end = dump_read_addr(line, "end", 0);
    cyc_watch_arm(pc, end, debug_clamp(json_get_int(line, "n", 16), 1, kCycWatchHits));
    // The reply reads the watch back after arming, so it shows the values in force and not just
    // those requested.
    const CycWatch &w = s_cyc_watch;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":" DBG_HEX8 ",\"anchor_phys\":" DBG_HEX8
                          ",\"end\":" DBG_HEX8 ",\"end_phys\":" DBG_HEX8 ",\"region\":%d,\"max_hits\":%d}",
                          id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end ? 1 : 0, w.max_hits);
}

void dbgcmd_cyc_watch_dump(int32_t id, const char *) {
    const CycWatch &w = s_cyc_watch;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":" DBG_HEX8 ",\"anchor_phys\":" DBG_HEX8
                          ",\"end\":" DBG_HEX8 ",\"end_phys\":" DBG_HEX8
                          ",\"region\":%d,\"armed\":%d,\"max_hits\":%d,\"hits\":%d,"
                          "\"entries\":[",
                          id, w.anchor, w.anchor_phys, w.end, w.end_phys, w.end ? 1 : 0, w.armed, w.max_hits, w.hits);
    // hits is reported in full above, but reading entries must stop at the size of the array.
    const int held = w.hits < kCycWatchHits ? w.hits : kCycWatchHits;
    for (int i = 0; i < held; i++)
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":" DBG_HEX8 ",\"cycles\":%llu}", i ? "," : "",
                              w.ring[i].hit_index, w.ring[i].pc, (ull)w.ring[i].cycles);
    debug_server_send_line("]}");
}

void dbgcmd_cyc_watch_clear(int32_t id, const char *) {
    cyc_watch_clear();
    debug_send_ok(id);
}

void dbgcmd_pc_probe_arm(int32_t id, const char *line) {
    const int32_t n = debug_clamp(json_get_int(line, "n", 32), 1, kPcProbeSamples);
    const int32_t kv_intro = json_get_int(line, "kv_intro", 0);
    char pcs[512] = "";
    // The result is ignored and pc_probe_add_list gets the buffer either way, which is why it is
    // initialised as a terminated string above.
    json_get_str(line, "pcs", pcs, sizeof pcs);
    // Clearing first makes each arm replace the earlier set. The count check below depends on it,
    // as PCs left from before would let an empty request through.
    pc_probe_clear();
    s_pc_probe_sample_max = n;
    if (kv_intro) pc_probe_add_preset(kv_intro);
    // The preset and the list feed the same table, so a request can combine them.
    pc_probe_add_list(pcs);
    // By now the earlier probe set has been cleared, so a request that names no PC also ends the
    // previous probe. The armed flag is set only once at least one PC is in the table.
    if (!s_pc_probe_count) return debug_send_error(id, "pc_probe_arm needs pcs=... and/or kv_intro=1..5");
    s_pc_probe_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%d,\"kv_intro\":%d}", id,
                          s_pc_probe_count, s_pc_probe_sample_max, kv_intro);
}

void dbgcmd_pc_probe_dump(int32_t id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%d,\"samples_n\":%d,\"slots\":[", id,
        s_pc_probe_armed, s_pc_probe_count, s_pc_probe_sample_max, s_pc_probe_sample_count);
    for (int i = 0; i < s_pc_probe_count; i++) send_pc_probe_slot(s_pc_probe[i], i == 0);
    debug_server_send_line("],\"samples\":[");
    // The samples share one array across all probed PCs, and its size caps how many are read,
    // whatever the counter says.
    const int samples = s_pc_probe_sample_count < kPcProbeSamples ? s_pc_probe_sample_count : kPcProbeSamples;
    for (int i = 0; i < samples; i++) send_pc_probe_sample(s_pc_probe_samples[i], i == 0);
    debug_server_send_line("]}");
}

void dbgcmd_pc_probe_clear(int32_t id, const char *) {
    pc_probe_clear();
    debug_send_ok(id);
}

void dbgcmd_xprobe(int32_t id, const char *) {
    constexpr std::size_t kSize = 56000;
    char *text = (char *)std::malloc(kSize);
    if (!text) return debug_send_error(id, "oom");
    // Makes the buffer an empty string before the call, so that if nothing is written the reply
    // falls back to an empty object and stays valid JSON.
    text[0] = 0;
    dirty_ram_xprobe_json(text, kSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, *text ? text : "{}");
    // Freed only after the send, which formats the reply from this buffer.
    std::free(text);
}

void dbgcmd_xprobe_arm(int32_t id, const char *line) {
    const int32_t frame_trip = json_get_int(line, "frame_trip", 0), stk_kb = json_get_int(line, "stk_kb", 0);
    const int32_t warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    // Echoes the parsed request values. Unlike the cyc_watch reply, it does not read back what the
    // probe took over.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void dbgcmd_xprobe_watch(int32_t id, const char *line) {
    char targets[512];
    // Without targets the current watch list is left alone, and the command only lists it.
    if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    // Read after the update, so both the buffer size and the listing match the new set.
    const int count = dirty_ram_xprobe_watch_count();
    DebugText t;
    // Allows 16 bytes per target plus 512 for the surrounding text and the note: four targets give
    // 576.
    if (!debug_text_open(&t, 16 * (std::size_t)count + 512)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[", id, count);
    for (int i = 0; i < count; i++) {
        uint32_t pc = 0;
        dirty_ram_xprobe_watch_get(i, &pc);
        debug_text_add(&t, "%s" DBG_HEX8, i ? "," : "", pc);
    }
    debug_text_add(&t, "]");
    // An empty list is a valid state and still answers ok, so the note explains why a later dump
    // would show nothing.
    if (!count)
        debug_text_add(&t,
                       ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what "
                       "the game calls; pass targets=0x... to watch\"");
    debug_text_add(&t, "}");
    debug_text_send(&t);
}
