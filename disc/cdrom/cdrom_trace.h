#pragma once
// The drive's diagnostic records: a trace of every register access and
// internal event, a command history, a sector history, per-sector timing
// records and read bursts. None of them influences the drive.
#include <cstdint>

struct CdromTraceRecord {
    uint64_t seq;
    uint32_t address, value;
    uint32_t func_addr, store_pc;
    uint32_t frame, i_stat;
    uint8_t kind, size, index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read;
    uint8_t response_count, slot_unread, request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
    uint32_t slot_read_pos, slot_size;
    uint32_t pending_cycles;
    int32_t read_delay;
};
static_assert(sizeof(CdromTraceRecord) == 64, "trace record layout");

struct CdromCommandRecord {
    uint64_t seq, cycle;
    uint32_t frame, func_addr, store_pc, i_stat;
    uint8_t kind, cmd, param_count;
    uint8_t params[16];
    uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect;
    uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_waiting;
    uint8_t zero[4];
};
static_assert(sizeof(CdromCommandRecord) == 72, "command record layout");

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba, size;
    uint32_t frame;
    uint8_t mode_reg, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t delivered, played_xa, withheld;
    uint16_t captured;
    uint8_t bytes[128];
};
static_assert(sizeof(CdromSectorRecord) == 160, "sector record layout");

struct CdromTimingRecord {
    uint64_t seq;
    uint64_t scheduled, actual, signalled, raised;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;  // 0x01 data, 0x02 DMA refill, 0x04 held, 0x08 lost, 0x10 INT1, 0x20 raised
};

struct CdromReadBurst {
    uint32_t first_frame, last_frame;
    uint64_t first_tick_ms, last_tick_ms;
    uint32_t sectors, rate, divisor;
};

constexpr int kCdTraceRecords = 65536;
constexpr int kCdCommandRecords = 8192;
constexpr int kCdSectorRecords = 8192;
constexpr int kCdTimingRecords = 4096;
constexpr int kCdBursts = 128;

uint64_t cdrom_debug_get_trace(const CdromTraceRecord **ring);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord **ring);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord **ring);
void cdrom_debug_clear_trace();
void cdrom_debug_clear_command_history();
void cdrom_debug_clear_sector_history();
int cdrom_get_bursts(CdromReadBurst *out, int capacity);
uint32_t cdrom_get_burst_total();
uint64_t cdrom_timing_total();
int cdrom_timing_record(int64_t n, CdromTimingRecord *out);
// Starts a new statistics window (probe counters cleared; the ring is kept).
void cdrom_timing_reset();
// Timing statistics of the window as JSON members without braces; returns the
// characters written (0 for a null buffer or a size below 1).
int cdrom_timing_stats_json(char *buffer, int size);

// The drive's state for the debug server and the netplay log lines.
struct CdromDebugState {
    uint64_t trace_seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd, queued_waiting;
    int queued_param_count;
    int disc_present, param_count, response_read, response_count;
    int slot_read_pos, slot_unread, slot_size, reading;
    int read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, cd_muted;
    int32_t read_delay;
    uint32_t irq_present_cycles;
    int pending_active;
    uint32_t pending_cycles;
    int pending_companion;
    int speed_divisor;
    uint32_t i_stat;
    int last_sector_lba, last_sector_size, last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint8_t reserved[22];
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t pending_dataready;
    uint64_t read_hold_events;  // data sectors whose INT1 an unacknowledged interrupt kept back
};

struct CdromLastSectorInfo {
    int slot_unread, slot_read_pos, slot_size;
    int last_sector_lba, last_sector_size, last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
};

// Fills *out (zeroed first); a null pointer does nothing.
void cdrom_debug_snapshot(CdromDebugState *out);
// Fills *info when given; copies min(length, size - offset) bytes of the last
// sector from offset into dst and returns that count (0 when out of range).
int cdrom_debug_copy_last_sector(int offset, int length, uint8_t *dst, CdromLastSectorInfo *info);
