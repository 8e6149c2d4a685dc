#pragma once
// State shared by the drive's source files (registers, commands, reads, audio,
// speed, snapshot, diagnostics). Not for use outside disc/cdrom*.cpp.
#include <cstdint>

#include "diagnostics/debug_hooks.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

// Guest-cycle constants of the drive.
constexpr uint64_t kCdIrqPresentDelay = 5000;    // response to interrupt line
constexpr uint64_t kCdHeldDataReadyDelay = 500;  // held INT1 after an acknowledge
constexpr int32_t kCdSectorPeriod1x = 451584;    // 75 sectors per second
constexpr int32_t kCdSectorPeriod2x = 225792;    // 150 sectors per second
constexpr int32_t kCdFrameCycles = 564480;       // one 60 Hz frame
constexpr uint64_t kCdLidCloseDelay = 67737600;  // 120 frames
constexpr int32_t kCdMinDelay = 500;             // floor of every accelerated delay
constexpr int kCdSlotBytes = 2340;
constexpr int kCdMaxInstantRate = 4096;  // sectors per frame at most when loads are instant

struct CdromRingSlot {
    uint8_t data[kCdSlotBytes];
    int size;      // 0, 2048, 2060 or 2340
    int read_pos;  // bytes already taken by the CPU or DMA
};

struct CdromQueuedCmd {
    uint8_t cmd;
    uint8_t params[16];
    int count;
    int waiting;
};

// The scheduled second response of the last command.
struct CdromPending {
    uint8_t cmd;
    int active;
    int companion;  // set with active; only saved and shown
    uint64_t due;
};

struct CdromLid {
    uint64_t close_cycle;  // 0 = none
    uint8_t open;
    uint8_t shell_latch;  // shell-open bit stays until GetStat reports it
};

// The drive's fields that every trace record holds, kept together so that a
// record copies them as one block (formatted when the trace is read).
struct CdromTracedFields {
    uint8_t index_reg, stat_reg, mode_reg, request_reg, irq_enable, irq_flag;
    uint8_t read_cmd;
    int param_count;
    int response_count, response_read;
    int reading;
    int32_t read_delay;
    CdromPending pending;
};

struct CdromDrive : CdromTracedFields {
    // registers
    uint8_t param_fifo[16];
    uint8_t response_fifo[16];
    uint64_t irq_present_due;
    int intc_request_latched;
    uint32_t irq_generation, intc_latched_generation;
    CdromQueuedCmd queued_cmd;
    // a data-ready interrupt held back while another was unacknowledged
    uint8_t pending_dataready, pending_dataready_stat;
    int pending_dataready_slot;
    uint64_t pending_present_due;
    // data FIFO
    CdromRingSlot ring[8];
    int ring_read, ring_write;
    CdromLid lid;
    int lid_irq_pending;
    uint8_t pending_vol[4], decode_vol[4];  // LL, LR, RL, RR; 0x80 is unity
    void *iso;
    // command state
    uint8_t seek_min, seek_sec, seek_sect;
    int setloc_lba, setloc_pending, setloc_seek_far;
    uint8_t cd_muted, filter_file, filter_channel;
    // read stream (with reading, read_cmd and read_delay above)
    int read_min, read_sec, read_sect;
    uint64_t timing_next_due;
    int accel_block_accum;
    int xa_data_end_pending;
    // last sector fetched
    int last_sector_lba, last_sector_size, last_sector_frame;
    uint8_t last_sector_buffer[kCdSlotBytes];
    uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
    // XA stream
    int xa_stream_active;
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    int32_t xa_hist_l[2], xa_hist_r[2];  // last, second-to-last
    // CD audio
    int cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    uint64_t cdda_sectors_played;
};

// Counters that never influence the drive.
struct CdromCounters {
    uint64_t ring_starved, ring_dropped;
    uint64_t int1_pended, int1_lost, dataready_fires;
    // Data sectors that arrived while the previous interrupt was still
    // unacknowledged, so their INT1 was not signalled at their sector time:
    // held (also in int1_pended) or, with a DMA transfer running, taken over
    // by the transfer without an interrupt.
    uint64_t read_holds;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    uint64_t stream_starts;
    uint64_t probe_count[5], probe_cycles[5];  // CdProbe order
};
enum CdProbe { kProbeReadStart, kProbePause, kProbeSeek, kProbeMotor, kProbeStop };

extern CdromDrive g_cd;
extern CdromCounters g_cd_counters;

// registers and interrupts (cdrom.cpp); the small helpers are inline, the
// register accesses and the device service use them on every call.
inline uint64_t cd_now() { return psx_cycle_count; }
// Cycles until due, 0 when passed (or 0), at most 0x7FFFFFFF.
inline uint32_t cd_distance_from(uint64_t due, uint64_t now) {
    if (due == 0 || due <= now) return 0;
    const uint64_t d = due - now;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)d;
}
inline uint32_t cd_distance(uint64_t due) { return cd_distance_from(due, cd_now()); }
inline CdromRingSlot &cd_current_slot() { return g_cd.ring[g_cd.ring_read & 7]; }
inline bool cd_slot_unread(const CdromRingSlot &s) { return s.size > 0 && s.read_pos < s.size; }
void cd_signal(int irq, const uint8_t *bytes, int count);
void cd_signal_stat(int irq, uint8_t stat);
void cd_raise_test(bool trace_masked);
int cd_disc_present();

// commands (cdrom_commands.cpp)
void exec_command(uint8_t cmd);
void cd_process_pending();
uint8_t cd_bcd(int value);
int cd_from_bcd(uint8_t bcd);

// read streams (cdrom_read.cpp)
void start_read_stream(uint8_t cmd);
int read_continues_current_stream();
int read_sector_at(int minute, int second, int sector);
void cd_stop_read();
void cd_drop_held_dataready();
void cd_read_schedule(uint32_t elapsed);
void cd_reset_read_state();
int cd_read_position_lba();
int cd_warm_route_holding();      // a warm-route read waits for its consumer
int cd_read_delay_counts_down();  // no wait for the consumer holds the read delay
// The read's part of a quiet advance (see cdrom_advance_quiet).
void cd_read_count_down(uint32_t elapsed);

// XA and CD audio (cdrom_audio.cpp)
int maybe_deliver_xa_audio(const uint8_t *raw, int lba, uint8_t mode, uint8_t file, uint8_t channel, uint8_t submode,
                           uint8_t coding);
void process_cdda_stream(uint32_t elapsed);
void cd_xa_reset();
void cd_cdda_stop();
void cd_cdda_start(int track, int lba);
void cd_apply_volume(int16_t *frames, int count);

// speed, warm routes, boost (cdrom_speed.cpp)
int32_t cd_accelerate(int32_t console_delay);
int32_t cd_read_first_delay();
int32_t cd_read_period();
int cd_warm_route_active();
void cd_warm_route_track_setloc(int target_lba);
void cd_warm_route_note_sector();
int cd_warm_route_rate();
void cd_speed_reset();
void cd_warm_route_note_wait(uint32_t elapsed);

// diagnostics (cdrom_trace.cpp)
inline uint32_t cd_host_frame() { return (uint32_t)s_frame_count; }

// One drive trace record as it is kept: the traced fields copied whole, the
// current slot's position and size, and the cycle that the distance to the
// pending due cycle is taken from when the record is read.
struct alignas(128) CdromTraceEntry {
    uint64_t cycle;
    uint32_t address, value, func_addr, store_pc, frame, i_stat;
    int slot_read_pos, slot_size;
    uint8_t kind, size;
    CdromTracedFields drive;
};
constexpr int kCdTraceEntries = 65536;  // as many as the trace ring holds
extern CdromTraceEntry g_cd_trace_entries[kCdTraceEntries];
extern uint64_t g_cd_trace_seq;

// A record of the drive as it stands now.
inline void cd_trace_fill(CdromTraceEntry &e, char kind, uint32_t address, uint32_t value, uint8_t size = 1) {
    const CdromRingSlot &slot = cd_current_slot();
    e.cycle = cd_now();
    e.address = address;
    e.value = value;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.frame = cd_host_frame();
    e.i_stat = i_stat;
    e.slot_read_pos = slot.read_pos;
    e.slot_size = slot.size;
    e.kind = (uint8_t)kind;
    e.size = size;
    e.drive = g_cd;
}

// Every register access writes one, so it is a handful of stores.
inline void cd_trace(char kind, uint32_t address, uint32_t value, uint8_t size = 1) {
    cd_trace_fill(g_cd_trace_entries[g_cd_trace_seq++ % kCdTraceEntries], kind, address, value, size);
}
// The records of n iterations of a polling loop's `count` accesses, `cycles`
// apart from `start` (access k at offsets[k] after its iteration's start):
// each record models[k] with its own cycle and, while the drive reads, the
// read delay its step from `from` left (read_delay there). Kept as one run;
// each record is made when the trace is read (cd_trace_entry).
void cd_trace_run(const CdromTraceEntry *models, const uint64_t *offsets, uint32_t count, uint64_t start,
                  uint64_t cycles, uint64_t n, uint64_t from, bool reading, int32_t read_delay);
// The trace's record `seq` (one the ring still holds), made where a run keeps it.
void cd_trace_entry(uint64_t seq, CdromTraceEntry &out);
void cd_history(char kind, uint8_t cmd, const uint8_t *params, int count);
void cd_sector_history(int delivered, int played_xa, int withheld);
void cd_timing_begin_sector(int lba);
void cd_timing_mark(uint8_t flags);
void cd_timing_note_signalled();
void cd_timing_note_raised();
// The current sector's interrupt is held; the held one was lost (overwritten);
// the held one is delivered now (its record takes the INT1 marks); it was dropped.
void cd_timing_hold();
void cd_timing_lose_held();
void cd_timing_deliver_held();
void cd_timing_drop_held();
void cd_burst_note_sector(uint32_t rate, uint32_t divisor);
int cd_bisect_active();
void cd_bisect_line(const char *kind, uint8_t cmd, const uint8_t *params, int count);
void cd_trace_reset();
