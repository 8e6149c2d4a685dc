// Fixed-size diagnostic rings of the drive: plain stores, no allocation and no
// formatting on the recording path.
#include "disc/cdrom_trace.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/debug_cpu.h"
#include "disc/cdrom_internal.h"
#include "disc/iso_reader_c.h"
#include "frontend/frame_count.h"
#include "netplay/psx_netplay.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"

// In each ring the counter gives the next record's number and, modulo the ring's size, its place,
// so the oldest record is overwritten once the ring is full.
static CdromTraceRecord s_trace[kCdTraceRecords];
static uint64_t s_trace_seq = 0;
static CdromCommandRecord s_commands[kCdCommandRecords];
static uint64_t s_command_seq = 0;
static CdromSectorRecord s_sectors[kCdSectorRecords];
static uint64_t s_sector_seq = 0;
static CdromTimingRecord s_timing[kCdTimingRecords];
static uint64_t s_timing_total = 0;
static int64_t s_timing_current = -1;  // record of the sector being handled
// Kept apart from s_timing_current because the next sector may begin before the interrupt of the
// last signalled one is raised.
static int64_t s_timing_irq_seq = -1;  // record whose INT1 was signalled last
static CdromReadBurst s_bursts[kCdBursts];
static uint32_t s_burst_count = 0;

uint32_t cd_host_frame() { return (uint32_t)s_frame_count; }

// Every field is assigned, so the old record needs no clearing. A field added to the struct must
// be stored here too, or it would show a value from the ring's previous lap.
void cd_trace(char kind, uint32_t address, uint32_t value, uint8_t size) {
    CdromTraceRecord &r = s_trace[s_trace_seq % kCdTraceRecords];
    const CdromRingSlot &slot = cd_current_slot();
    r.seq = s_trace_seq++;
    r.address = address;
    r.value = value;
    r.func_addr = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.frame = cd_host_frame();
    r.i_stat = i_stat;
    r.kind = (uint8_t)kind;
    r.size = size;
    r.index_reg = g_cd.index_reg;
    r.stat_reg = g_cd.stat_reg;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flag = g_cd.irq_flag;
    r.param_count = (uint8_t)g_cd.param_count;
    r.response_read = (uint8_t)g_cd.response_read;
    r.response_count = (uint8_t)g_cd.response_count;
    r.slot_unread = cd_slot_unread(slot);
    r.request_reg = g_cd.request_reg;
    r.mode_reg = g_cd.mode_reg;
    r.pending_cmd = g_cd.pending.cmd;
    r.pending_active = (uint8_t)g_cd.pending.active;
    r.reading = (uint8_t)g_cd.reading;
    r.read_cmd = g_cd.read_cmd;
    r.slot_read_pos = (uint32_t)slot.read_pos;
    r.slot_size = (uint32_t)slot.size;
    // The deadline counts only while a command is pending; otherwise 0 is recorded.
    r.pending_cycles = g_cd.pending.active ? cd_distance(g_cd.pending.due) : 0;
    r.read_delay = g_cd.read_delay;
}

// Takes the command with the drive's state at the moment of the call. The parameters may be null
// when count is 0, and count must not exceed the 16 bytes of r.params.
void cd_history(char kind, uint8_t cmd, const uint8_t *params, int count) {
    CdromCommandRecord &r = s_commands[s_command_seq % kCdCommandRecords];
    // Only count parameter bytes are copied below, so without this the tail would show those of an
    // overwritten command.
    r = CdromCommandRecord{};
    r.seq = s_command_seq++;
    r.cycle = cd_now();
    r.frame = cd_host_frame();
    r.func_addr = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = (uint8_t)kind;
    r.cmd = cmd;
    r.param_count = (uint8_t)count;
    if (count > 0) std::memcpy(r.params, params, (size_t)count);
    r.stat_reg = g_cd.stat_reg;
    r.request_reg = g_cd.request_reg;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flag = g_cd.irq_flag;
    r.mode_reg = g_cd.mode_reg;
    r.seek_min = g_cd.seek_min;
    r.seek_sec = g_cd.seek_sec;
    r.seek_sect = g_cd.seek_sect;
    r.read_min = (uint8_t)g_cd.read_min;
    r.read_sec = (uint8_t)g_cd.read_sec;
    r.read_sect = (uint8_t)g_cd.read_sect;
    r.read_cmd = g_cd.read_cmd;
    r.reading = g_cd.reading ? 1 : 0;
    r.pending_cmd = g_cd.pending.cmd;
    r.pending_active = g_cd.pending.active ? 1 : 0;
    r.queued_cmd = g_cd.queued_cmd.cmd;
    r.queued_waiting = g_cd.queued_cmd.waiting ? 1 : 0;
}

// Reads the last_sector fields, so it must be called after they are set for this sector and before
// the next one replaces them.
void cd_sector_history(int delivered, int played_xa, int withheld) {
    CdromSectorRecord &r = s_sectors[s_sector_seq % kCdSectorRecords];
    r.seq = s_sector_seq++;
    r.lba = g_cd.last_sector_lba;
    r.size = g_cd.last_sector_size;
    r.frame = cd_host_frame();
    r.mode_reg = g_cd.mode_reg;
    r.have_raw = g_cd.last_sector_have_raw;
    r.raw_mode = g_cd.last_sector_raw_mode;
    r.xa_file = g_cd.last_sector_xa_file;
    r.xa_channel = g_cd.last_sector_xa_channel;
    r.xa_submode = g_cd.last_sector_xa_submode;
    r.xa_coding = g_cd.last_sector_xa_coding;
    r.delivered = (uint8_t)delivered;
    r.played_xa = (uint8_t)played_xa;
    r.withheld = (uint8_t)withheld;
    // Only the start of the sector is kept; size still tells its full length.
    r.captured = 128;
    std::memcpy(r.bytes, g_cd.last_sector_buffer, 128);
}

// Empties the three rings with clear functions; the timing records and the read bursts keep their
// contents.
void cd_trace_reset() {
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
}

// Returns the number of records ever written since the last clear, not the number held. At 65,540
// the oldest one left is number 4 at index 4 and the newest is 65,539 at index 3. The pointer
// leads to the live ring, which later accesses go on overwriting.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord **ring) {
    if (ring) *ring = s_trace;
    return s_trace_seq;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord **ring) {
    if (ring) *ring = s_commands;
    return s_command_seq;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord **ring) {
    if (ring) *ring = s_sectors;
    return s_sector_seq;
}
void cdrom_debug_clear_trace() {
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_seq = 0;
}
void cdrom_debug_clear_command_history() {
    std::memset(s_commands, 0, sizeof s_commands);
    s_command_seq = 0;
}
void cdrom_debug_clear_sector_history() {
    std::memset(s_sectors, 0, sizeof s_sectors);
    s_sector_seq = 0;
}

// --- per-sector timing records ---

void cd_timing_begin_sector(int lba) {
    CdromTimingRecord &r = s_timing[s_timing_total % kCdTimingRecords];
    r = CdromTimingRecord{};
    r.seq = s_timing_total;
    r.actual = cd_now();
    // Without a due time the sector counts as on time, so actual minus scheduled gives 0 and not a
    // huge lateness.
    r.scheduled = g_cd.timing_next_due ? g_cd.timing_next_due : r.actual;
    r.frame = cd_host_frame();
    r.lba = lba;
    // From here until the next sector begins, marks and the INT1 note go to this record.
    s_timing_current = (int64_t)s_timing_total++;
}

// Finds a record by number, or null when there is none yet or its place was reused: once sector
// 4,101 is stored, number 5 is gone, since both use index 5.
static CdromTimingRecord *timing_at(int64_t seq) {
    if (seq < 0) return nullptr;
    CdromTimingRecord &r = s_timing[seq % kCdTimingRecords];
    return r.seq == (uint64_t)seq ? &r : nullptr;
}

void cd_timing_mark(uint8_t flags) {
    if (CdromTimingRecord *r = timing_at(s_timing_current)) r->flags |= flags;
}

// Also remembers which sector signalled, so that cd_timing_note_raised can stamp the right record
// later.
void cd_timing_note_signalled() {
    if (CdromTimingRecord *r = timing_at(s_timing_current)) {
        r->signalled = cd_now();
        r->flags |= 0x10;
    }
    s_timing_irq_seq = s_timing_current;
}

void cd_timing_note_raised() {
    if (CdromTimingRecord *r = timing_at(s_timing_irq_seq)) {
        // Only the first raise is timed; a repeated one leaves the time alone.
        if (!r->raised) r->raised = cd_now();
        r->flags |= 0x20;
    }
}

uint64_t cdrom_timing_total() { return s_timing_total; }

// Copies record n and returns 1, or returns 0 without touching out. With 5,000 sectors recorded,
// numbers 904 to 4,999 can be had.
int cdrom_timing_record(int64_t n, CdromTimingRecord *out) {
    if (n < 0 || !out || (uint64_t)n >= s_timing_total || s_timing_total - (uint64_t)n > kCdTimingRecords) return 0;
    const CdromTimingRecord *r = timing_at(n);
    if (!r) return 0;
    *out = *r;
    return 1;
}

// --- read bursts ---

static uint64_t host_ms() {
    timespec ts{};
    // The monotonic clock is not moved by changes to the wall clock, so differences between two
    // ticks stay usable.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// Adds a sector to the newest burst or opens a new one. The rate and divisor of a burst are those
// of its latest sector.
void cd_burst_note_sector(uint32_t rate, uint32_t divisor) {
    uint32_t frame = cd_host_frame();
    uint64_t tick = host_ms();
    CdromReadBurst *b = nullptr;
    if (s_burst_count > 0) {
        CdromReadBurst &newest = s_bursts[(s_burst_count - 1) % kCdBursts];
        // A gap of up to 30 frames continues the burst: after frame 100, frame 130 still joins and
        // 131 starts another. The sum is made in 64 bits so that it cannot wrap near the top of
        // the frame counter.
        if ((uint64_t)newest.last_frame + 30 >= frame) b = &newest;
    }
    if (!b) {
        b = &s_bursts[s_burst_count % kCdBursts];
        *b = CdromReadBurst{};
        b->first_frame = frame;
        b->first_tick_ms = tick;
        s_burst_count++;
    }
    b->sectors++;
    b->last_frame = frame;
    b->last_tick_ms = tick;
    b->rate = rate;
    b->divisor = divisor;
}

// Returns 0 and leaves *frame alone when no burst was recorded.
int cd_newest_burst_last_frame(uint32_t *frame) {
    if (s_burst_count == 0) return 0;
    *frame = s_bursts[(s_burst_count - 1) % kCdBursts].last_frame;
    return 1;
}

// Fills out from the newest burst backwards and returns how many were copied, at most kCdBursts.
int cdrom_get_bursts(CdromReadBurst *out, int capacity) {
    if (capacity <= 0 || !out) return 0;
    uint32_t n = s_burst_count < kCdBursts ? s_burst_count : kCdBursts;
    if ((uint32_t)capacity < n) n = (uint32_t)capacity;
    for (uint32_t i = 0; i < n; i++) out[i] = s_bursts[(s_burst_count - 1 - i) % kCdBursts];
    return (int)n;
}

// Also counts bursts already overwritten, so it can exceed what cdrom_get_bursts returns.
uint32_t cdrom_get_burst_total() { return s_burst_count; }

// --- netplay CD bisect lines ---

int cd_bisect_active() { return psx_netplay_cd_bisect_active(); }

// Writes bytes as "01,0a", or "-" for none. Sixteen bytes take 47 characters; the limit of 48 lets
// one more in and then stops, at 50.
static void hex_list(char *out, size_t cap, const uint8_t *bytes, int count) {
    size_t at = 0;
    out[0] = 0;
    if (count <= 0) {
        std::snprintf(out, cap, "-");
        return;
    }
    for (int i = 0; i < count && at <= 48 && at + 4 < cap; i++)
        at += (size_t)std::snprintf(out + at, cap - at, i ? ",%02x" : "%02x", bytes[i]);
}

// Prints without asking cd_bisect_active itself, so that test is up to the caller.
void cd_bisect_line(const char *kind, uint8_t cmd, const uint8_t *params, int count) {
    char ptext[64], rtext[64];
    hex_list(ptext, sizeof ptext, params, count);
    hex_list(rtext, sizeof rtext, g_cd.response_fifo, g_cd.response_count);
    int tracks = cmd == 0x13 && g_cd.iso ? iso_track_count(g_cd.iso) : 0;
    int td_lba = -1;
    if (cmd == 0x14 && count >= 1 && g_cd.iso) {
        // The track number comes in BCD, except 0xAA, which is treated like track 0: both give the
        // disc's sector count. A td_lba of -1 means that no track was looked up.
        int t = params[0] == 0xAA ? 0 : cd_from_bcd(params[0]);
        td_lba = t == 0 ? iso_sector_count(g_cd.iso) : (int)iso_track_start_lba(g_cd.iso, t);
    }
    std::fprintf(stderr,
                 "psxtovrel: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 kind, psx_netplay_sim_tick(), (unsigned long long)cd_now(), interrupts_get_cycles_since_vblank(), cmd,
                 count, ptext, g_cd.stat_reg, g_cd.response_count, rtext, g_cd.irq_flag, g_cd.mode_reg,
                 g_cd.reading ? 1 : 0, g_cd.pending.active ? 1 : 0,
                 g_cd.pending.active ? (int)cd_distance(g_cd.pending.due) : 0,
                 g_cd.pending.active ? g_cd.pending.cmd : 0, g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect,
                 g_cd.setloc_lba, g_cd.read_min, g_cd.read_sec, g_cd.read_sect, tracks, td_lba,
                 psx_netplay_is_resimulating());
    std::fflush(stderr);
}
