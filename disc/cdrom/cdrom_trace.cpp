// Fixed-size diagnostic rings of the drive: plain stores, no allocation and no
// formatting on the recording path.
#include "disc/cdrom/cdrom_trace.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_internal.h"
#include "disc/image/iso_reader_c.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_services.h"

// Keeps rings of what the drive did: register accesses, commands, sectors, per-sector timing and
// read bursts. Each ring pairs an array with a running count; a record sits at its sequence number
// modulo the ring size, so new ones replace the oldest. Register accesses are stored raw, or as
// compact runs for polling loops, and become readable records when cdrom_debug_get_trace is
// called. Timing records are filled in steps as a sector is begun, signalled and raised, and
// statistics are worked out from them on request. The last part prints command lines for netplay
// comparison.
CdromTraceEntry g_cd_trace_entries[kCdTraceEntries];
uint64_t g_cd_trace_seq = 0;
static_assert(kCdTraceEntries == kCdTraceRecords, "one entry per trace record");
// The trace as its readers see it, formatted from the entries when read.
static CdromTraceRecord s_trace[kCdTraceRecords];
static uint64_t s_trace_formatted = 0;  // records formatted into s_trace
static CdromCommandRecord s_commands[kCdCommandRecords];
static uint64_t s_command_seq = 0;
static CdromSectorRecord s_sectors[kCdSectorRecords];
static uint64_t s_sector_seq = 0;
static CdromTimingRecord s_timing[kCdTimingRecords];
static uint64_t s_timing_total = 0;
// These three hold sequence numbers, not pointers, so timing_at can tell when the ring has since
// reused the slot; -1 stands for none.
static int64_t s_timing_current = -1;      // record of the sector being handled
static int64_t s_timing_irq_seq = -1;      // record whose INT1 was signalled last
static int64_t s_timing_pending_seq = -1;  // record of the held interrupt
static uint64_t s_timing_reset_seq = 0;    // first record of the statistics window
static uint64_t s_timing_reset_cycle = 0;
static CdromReadBurst s_bursts[kCdBursts];
static uint32_t s_burst_count = 0;

// Runs of records a polling loop's accesses made in one go (cd_trace_run),
// oldest first, disjoint and in the order of their records; the ring keeps
// the newest kTraceRuns and writes an older one's records out as it leaves.
struct TraceRun {
    // A run repeats count accesses; steps is the number of passes times count.
    uint64_t first, steps;  // its records: first .. first + steps - 1
    // The first pass begins at start and each pass lasts cycles; from is the cycle at which
    // read_delay was taken.
    uint64_t start, cycles, from;
    int32_t read_delay;
    bool reading;
    uint32_t count;
    uint64_t offsets[kCdromPollAccesses];
    CdromTraceEntry models[kCdromPollAccesses];
};
constexpr uint64_t kTraceRuns = 256;
static TraceRun s_runs[kTraceRuns];
static uint64_t s_run_count = 0;  // runs kept since the trace was cleared

// Rebuilds one record from its model. With count 2, start 100, cycles 10 and offsets 0 and 5, the
// fourth record has j = 3, so k = 1 in pass 1, and its cycle is 100 + 10 + 5 = 115.
static void run_record(const TraceRun &r, uint64_t seq, CdromTraceEntry &e) {
    const uint64_t j = seq - r.first;
    const uint32_t k = (uint32_t)(j % r.count);
    e = r.models[k];
    e.cycle = r.start + j / r.count * r.cycles + r.offsets[k];
    // The read delay counts down, so it is reduced by the cycles gone since from. The pending
    // command needs no such step, as its due time is absolute and format_trace takes the distance
    // from the record's own cycle.
    if (r.reading) e.drive.read_delay = r.read_delay - (int32_t)(e.cycle - r.from);
}

// Sequence number of the oldest record not yet overwritten; 0 until the ring has filled once.
static uint64_t oldest_held() { return g_cd_trace_seq > kCdTraceEntries ? g_cd_trace_seq - kCdTraceEntries : 0; }

// Records n passes of a polling loop at a cost that does not grow with n: the sequence count jumps
// by n times count while the entry slots stay unwritten. A slot inside a run therefore holds stale
// data, and readers must go through cd_trace_entry.
void cd_trace_run(const CdromTraceEntry *models, const uint64_t *offsets, uint32_t count, uint64_t start,
                  uint64_t cycles, uint64_t n, uint64_t from, bool reading, int32_t read_delay) {
    TraceRun &r = s_runs[s_run_count % kTraceRuns];
    if (s_run_count >= kTraceRuns) {  // the run leaving: the records of it the ring still holds
        // This must come before r is refilled, since the run is the sole source of these records.
        // Starting at the oldest held record matters too: an older one shares its slot with a
        // newer record and would overwrite it.
        for (uint64_t seq = std::max(r.first, oldest_held()); seq < r.first + r.steps; seq++)
            run_record(r, seq, g_cd_trace_entries[seq % kCdTraceEntries]);
    }
    r.first = g_cd_trace_seq;
    r.steps = n * count;
    r.start = start;
    r.cycles = cycles;
    r.from = from;
    r.read_delay = read_delay;
    r.reading = reading;
    r.count = count;
    std::copy(offsets, offsets + count, r.offsets);
    std::copy(models, models + count, r.models);
    s_run_count++;
    g_cd_trace_seq += r.steps;
}

// Searches the runs from newest to oldest and falls back to the plain entry. The caller must ask
// for a record the ring still holds, since the sequence number is not checked here.
void cd_trace_entry(uint64_t seq, CdromTraceEntry &out) {
    const uint64_t kept = std::min(s_run_count, kTraceRuns);
    for (uint64_t i = s_run_count; i > s_run_count - kept; i--) {
        const TraceRun &r = s_runs[(i - 1) % kTraceRuns];
        // Runs are disjoint and ordered, so once seq lies past the end of this run no older one
        // can contain it.
        if (seq >= r.first + r.steps) break;  // after this run and every older one
        if (seq >= r.first) return run_record(r, seq, out);
    }
    out = g_cd_trace_entries[seq % kCdTraceEntries];
}

// Copies an entry into the reader's layout and derives two values: whether the sector slot still
// has unread bytes, and how far off the pending response was at the time of the access rather than
// now.
static CdromTraceRecord format_trace(uint64_t seq, const CdromTraceEntry &e) {
    const CdromTracedFields &d = e.drive;
    CdromTraceRecord r;
    r.seq = seq;
    r.address = e.address;
    r.value = e.value;
    r.func_addr = e.func_addr;
    r.store_pc = e.store_pc;
    r.frame = e.frame;
    r.i_stat = e.i_stat;
    r.kind = e.kind;
    r.size = e.size;
    r.index_reg = d.index_reg;
    r.stat_reg = d.stat_reg;
    r.irq_enable = d.irq_enable;
    r.irq_flag = d.irq_flag;
    r.param_count = (uint8_t)d.param_count;
    r.response_read = (uint8_t)d.response_read;
    r.response_count = (uint8_t)d.response_count;
    r.slot_unread = e.slot_size > 0 && e.slot_read_pos < e.slot_size;
    r.request_reg = d.request_reg;
    r.mode_reg = d.mode_reg;
    r.pending_cmd = d.pending.cmd;
    r.pending_active = (uint8_t)d.pending.active;
    r.reading = (uint8_t)d.reading;
    r.read_cmd = d.read_cmd;
    r.slot_read_pos = (uint32_t)e.slot_read_pos;
    r.slot_size = (uint32_t)e.slot_size;
    r.pending_cycles = d.pending.active ? cd_distance_from(d.pending.due, e.cycle) : 0;
    r.read_delay = d.read_delay;
    return r;
}

// Snapshots the drive as it stands at the call, so whether a command's effects show depends on
// where the caller places it. The slot is cleared first, which leaves unused parameter bytes at
// zero. The count must fit the record's params array, as it is not limited here.
void cd_history(char kind, uint8_t cmd, const uint8_t *params, int count) {
    CdromCommandRecord &r = s_commands[s_command_seq % kCdCommandRecords];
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

// Describes the sector last read, so it has to be called before the next one replaces the
// last_sector fields. The first 128 bytes of the buffer are kept.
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
    r.captured = 128;
    std::memcpy(r.bytes, g_cd.last_sector_buffer, 128);
}

void cd_trace_reset() {
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
}

// Formats the records written since the last read that the ring still holds.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord **ring) {
    // A null ring asks for the count alone and leaves the formatting for a later call.
    if (ring) {
        CdromTraceEntry e;
        // Records already formatted are skipped, and so are those overwritten since the last read.
        // Both rings have the same size, so a record has the same slot in each.
        for (uint64_t n = std::max(s_trace_formatted, oldest_held()); n < g_cd_trace_seq; n++) {
            cd_trace_entry(n, e);
            s_trace[n % kCdTraceRecords] = format_trace(n, e);
        }
        s_trace_formatted = g_cd_trace_seq;
        *ring = s_trace;
    }
    return g_cd_trace_seq;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord **ring) {
    if (ring) *ring = s_commands;
    return s_command_seq;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord **ring) {
    if (ring) *ring = s_sectors;
    return s_sector_seq;
}
// Only the records written since the last clear can be non-zero: a ring
// that was never written (the first boot's) is not touched at all.
template <class Record, std::size_t N>
static void clear_ring(Record (&ring)[N], uint64_t &seq) {
    // The count can exceed the ring size after wrapping, so it is capped: 10 records written clear
    // 10 slots, while a wrapped ring is cleared whole.
    std::memset(ring, 0, sizeof(Record) * (size_t)std::min<uint64_t>(seq, N));
    seq = 0;
}

// The entries need no clearing: only those written since are ever formatted.
void cdrom_debug_clear_trace() {
    clear_ring(s_trace, s_trace_formatted);
    g_cd_trace_seq = 0;
    // Runs must go together with the sequence count; a kept run would claim the new records that
    // reuse its old numbers.
    s_run_count = 0;
}
void cdrom_debug_clear_command_history() { clear_ring(s_commands, s_command_seq); }
void cdrom_debug_clear_sector_history() { clear_ring(s_sectors, s_sector_seq); }

// --- per-sector timing records ---

void cd_timing_begin_sector(int lba) {
    CdromTimingRecord &r = s_timing[s_timing_total % kCdTimingRecords];
    r = CdromTimingRecord{};
    r.seq = s_timing_total;
    r.actual = cd_now();
    // Without a schedule the arrival itself is used, and the sector then counts as exactly on
    // time.
    r.scheduled = g_cd.timing_next_due ? g_cd.timing_next_due : r.actual;
    r.frame = cd_host_frame();
    r.lba = lba;
    s_timing_current = (int64_t)s_timing_total++;
}

// The stored number is compared with the one asked for, so a slot taken over by a newer sector
// gives null and a late mark is dropped instead of landing on the wrong record.
static CdromTimingRecord *timing_at(int64_t seq) {
    if (seq < 0) return nullptr;
    CdromTimingRecord &r = s_timing[seq % kCdTimingRecords];
    return r.seq == (uint64_t)seq ? &r : nullptr;
}

void cd_timing_mark(uint8_t flags) {
    if (CdromTimingRecord *r = timing_at(s_timing_current)) r->flags |= flags;
}

// Also remembers the record for cd_timing_note_raised, since another sector may have begun by the
// time the interrupt is raised.
void cd_timing_note_signalled() {
    if (CdromTimingRecord *r = timing_at(s_timing_current)) {
        r->signalled = cd_now();
        r->flags |= 0x10;
    }
    s_timing_irq_seq = s_timing_current;
}

void cd_timing_note_raised() {
    if (CdromTimingRecord *r = timing_at(s_timing_irq_seq)) {
        // The first raise is kept, so repeated calls do not stretch the measured delay.
        if (!r->raised) r->raised = cd_now();
        r->flags |= 0x20;
    }
}

// The held interrupt's record is remembered apart from the current one, because further sectors
// can begin while it waits.
void cd_timing_hold() {
    cd_timing_mark(0x04);
    s_timing_pending_seq = s_timing_current;
}

void cd_timing_lose_held() {
    if (CdromTimingRecord *r = timing_at(s_timing_pending_seq)) r->flags |= 0x08;
}

// Makes the held sector current again, so that a following cd_timing_note_signalled marks it and
// not the sector begun last. With nothing held, the current record stays.
void cd_timing_deliver_held() {
    if (s_timing_pending_seq >= 0) s_timing_current = s_timing_pending_seq;
    s_timing_pending_seq = -1;
}

// Forgets the held record without marking it lost.
void cd_timing_drop_held() { s_timing_pending_seq = -1; }

uint64_t cdrom_timing_total() { return s_timing_total; }

// Starts a new statistics window by remembering where it begins. The records stay in the ring and
// can still be fetched with cdrom_timing_record.
void cdrom_timing_reset() {
    g_cd_counters.stream_starts = 0;
    for (int i = 0; i < 5; i++) g_cd_counters.probe_count[i] = g_cd_counters.probe_cycles[i] = 0;
    s_timing_reset_seq = s_timing_total;
    s_timing_reset_cycle = cd_now();
}

namespace {

// Sums over one window: arm values measure from a sector's arrival to its signal, exposure values
// from its arrival to the raised interrupt.
struct TimingStats {
    uint64_t data_sectors, exact, early, late, late_sum, late_max, bins[5];
    uint64_t armed, arm_sum, arm_max, exposed, exposure_sum, exposure_max, over_1x;
    uint64_t pended, lost, refills, first_scheduled, last_actual;
};

void add_record(TimingStats &st, const CdromTimingRecord &r) {
    // The first record seeds both ends of the span, which works because data_sectors is still 0
    // here. After that the earliest schedule and the latest arrival are kept.
    if (!st.data_sectors || r.scheduled < st.first_scheduled) st.first_scheduled = r.scheduled;
    if (!st.data_sectors || r.actual > st.last_actual) st.last_actual = r.actual;
    st.data_sectors++;
    // Unsigned, so it wraps for an early sector; that branch does not use it.
    const uint64_t d = r.actual - r.scheduled;
    if (r.actual < r.scheduled) {
        st.early++;
    } else {
        if (d == 0) {
            st.exact++;
            st.bins[0]++;
        } else {
            st.late++;
            // Lateness of 50 cycles goes to bin 1, 1000 to bin 2, 3000 to bin 3 and 6000 to bin 4;
            // bin 0 holds the exact ones.
            st.bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
        }
        st.late_sum += d;
        if (d > st.late_max) st.late_max = d;
    }
    if (r.flags & 0x10) {
        const uint64_t a = r.signalled - r.actual;
        st.armed++;
        st.arm_sum += a;
        if (a > st.arm_max) st.arm_max = a;
    }
    if (r.flags & 0x20) {
        const uint64_t e = r.raised - r.actual;
        st.exposed++;
        st.exposure_sum += e;
        if (e > st.exposure_max) st.exposure_max = e;
        if (e > (uint64_t)kCdSectorPeriod1x) st.over_1x++;
    }
    st.pended += (r.flags & 0x04) != 0;
    st.lost += (r.flags & 0x08) != 0;
    st.refills += (r.flags & 0x02) != 0;
}

// An empty group averages to 0 instead of dividing by zero.
unsigned long long avg(uint64_t sum, uint64_t n) { return n ? sum / n : 0; }

}  // namespace

int cdrom_timing_stats_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    TimingStats st{};
    // Begins at the oldest record still in the ring or at the start of the window, whichever is
    // later.
    uint64_t from = s_timing_total > kCdTimingRecords ? s_timing_total - kCdTimingRecords : 0;
    if (s_timing_reset_seq > from) from = s_timing_reset_seq;
    for (uint64_t n = from; n < s_timing_total; n++) {
        const CdromTimingRecord *r = timing_at((int64_t)n);
        // Flag 0x01 selects the data sectors; other records count in records but not in the timing
        // sums.
        if (r && (r->flags & 0x01)) add_record(st, *r);
    }
    const uint64_t records = s_timing_total - s_timing_reset_seq;
    // Records of this window that the ring has already replaced, and that the sums below therefore
    // lack.
    const uint64_t dropped = records > kCdTimingRecords ? records - kCdTimingRecords : 0;
    const CdromCounters &c = g_cd_counters;
    uint64_t latency = 0;
    for (int i = 0; i < 5; i++) latency += c.probe_cycles[i];
    typedef unsigned long long ull;
    int n = std::snprintf(
        buffer, (size_t)size,
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,"
        "\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,"
        "\"latency_upper_cycles\":%llu",
        (ull)c.stream_starts, (ull)records, (ull)dropped, (ull)st.data_sectors, (ull)st.exact, (ull)st.early,
        (ull)st.late, avg(st.late_sum, st.late), (ull)st.late_max, (ull)st.bins[0], (ull)st.bins[1], (ull)st.bins[2],
        (ull)st.bins[3], (ull)st.bins[4], (ull)st.armed, avg(st.arm_sum, st.armed), (ull)st.arm_max, (ull)st.exposed,
        avg(st.exposure_sum, st.exposed), (ull)st.exposure_max, (ull)st.over_1x, (ull)st.pended, (ull)st.lost,
        (ull)st.refills, (ull)(st.data_sectors ? st.last_actual - st.first_scheduled : 0),
        (ull)(cd_now() - s_timing_reset_cycle), (ull)c.probe_count[kProbeReadStart],
        (ull)c.probe_cycles[kProbeReadStart], (ull)c.probe_count[kProbePause], (ull)c.probe_cycles[kProbePause],
        (ull)c.probe_count[kProbeSeek], (ull)c.probe_cycles[kProbeSeek], (ull)c.probe_count[kProbeMotor],
        (ull)c.probe_cycles[kProbeMotor], (ull)c.probe_count[kProbeStop], (ull)c.probe_cycles[kProbeStop],
        (ull)latency);
    // On truncation snprintf returns the full length it wanted, so the result is cut to the
    // characters really in the buffer, without the terminator.
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

int cdrom_timing_record(int64_t n, CdromTimingRecord *out) {
    // The upper bound is tested before the subtraction, which would otherwise wrap for a number
    // not yet recorded.
    if (n < 0 || !out || (uint64_t)n >= s_timing_total || s_timing_total - (uint64_t)n > kCdTimingRecords) return 0;
    const CdromTimingRecord *r = timing_at(n);
    if (!r) return 0;
    *out = *r;
    return 1;
}

// --- read bursts ---

static uint64_t host_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// Adds a sector to the newest burst or opens another one. Rate and divisor are overwritten each
// time, so a burst shows those of its latest sector.
void cd_burst_note_sector(uint32_t rate, uint32_t divisor) {
    uint32_t frame = cd_host_frame();
    uint64_t tick = host_ms();
    CdromReadBurst *b = nullptr;
    if (s_burst_count > 0) {
        CdromReadBurst &newest = s_bursts[(s_burst_count - 1) % kCdBursts];
        // After a sector in frame 200, one in frame 230 still joins the burst and one in 231
        // starts a new one. The 64-bit sum keeps the test right near the end of the frame counter.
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

int cd_newest_burst_last_frame(uint32_t *frame) {
    if (s_burst_count == 0) return 0;
    *frame = s_bursts[(s_burst_count - 1) % kCdBursts].last_frame;
    return 1;
}

// Copies newest first. The number is limited to the bursts present, the ring size and the
// capacity, which also keeps the index from going below zero.
int cdrom_get_bursts(CdromReadBurst *out, int capacity) {
    if (capacity <= 0 || !out) return 0;
    uint32_t n = s_burst_count < kCdBursts ? s_burst_count : kCdBursts;
    if ((uint32_t)capacity < n) n = (uint32_t)capacity;
    for (uint32_t i = 0; i < n; i++) out[i] = s_bursts[(s_burst_count - 1 - i) % kCdBursts];
    return (int)n;
}

uint32_t cdrom_get_burst_total() { return s_burst_count; }

// --- netplay CD bisect lines ---

int cd_bisect_active() { return g_psx_services.psx_netplay_cd_bisect_active(); }

// Writes bytes as 01,80 or a dash when there are none. Output stops once more than 48 characters
// are written, which allows 17 bytes: 2 characters for the first and 3 for each of the others.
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

// Prints one line holding the command, the drive state and the netplay tick, so that the logs of
// two runs can be compared line by line.
void cd_bisect_line(const char *kind, uint8_t cmd, const uint8_t *params, int count) {
    char ptext[64], rtext[64];
    hex_list(ptext, sizeof ptext, params, count);
    hex_list(rtext, sizeof rtext, g_cd.response_fifo, g_cd.response_count);
    // Commands 0x13 and 0x14 ask for the track count and a track's start, so the disc image's own
    // answer is printed beside the response. Without a disc they show 0 and -1.
    int tracks = cmd == 0x13 && g_cd.iso ? iso_track_count(g_cd.iso) : 0;
    int td_lba = -1;
    if (cmd == 0x14 && count >= 1 && g_cd.iso) {
        // The parameter is a BCD track number. 0xAA is not valid BCD, so it is mapped before
        // conversion; like track 0 it yields the sector count, the end of the disc.
        int t = params[0] == 0xAA ? 0 : cd_from_bcd(params[0]);
        td_lba = t == 0 ? iso_sector_count(g_cd.iso) : (int)iso_track_start_lba(g_cd.iso, t);
    }
    std::fprintf(
        stderr,
        "psxtovrel: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
        "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
        "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
        kind, g_psx_services.psx_netplay_sim_tick(), (unsigned long long)cd_now(), interrupts_get_cycles_since_vblank(),
        cmd, count, ptext, g_cd.stat_reg, g_cd.response_count, rtext, g_cd.irq_flag, g_cd.mode_reg,
        g_cd.reading ? 1 : 0, g_cd.pending.active ? 1 : 0, g_cd.pending.active ? (int)cd_distance(g_cd.pending.due) : 0,
        g_cd.pending.active ? g_cd.pending.cmd : 0, g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect, g_cd.setloc_lba,
        g_cd.read_min, g_cd.read_sec, g_cd.read_sect, tracks, td_lba, g_psx_services.psx_netplay_is_resimulating());
    std::fflush(stderr);
}
