/*
 * Defines the records, the ring capacities and the functions that read them out. The trace,
 * command and sector getters lend a pointer to the live ring and return the total written, so
 * record n lies at n modulo the capacity while it is still held. Timing records and bursts are
 * copied out to the caller instead.
 */
#pragma once
// The drive's diagnostic records: a trace of every register access and
// internal event, a command history, a sector history, per-sector timing
// records and read bursts. None of them influences the drive.
#include <cstdint>

// The fields are ordered so that 64 bytes hold them without padding.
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
    // Fills the record from 68 to 72 bytes, a multiple of eight, so no unnamed padding is left.
    uint8_t zero[4];
};
static_assert(sizeof(CdromCommandRecord) == 72, "command record layout");

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba, size;
    uint32_t frame;
    uint8_t mode_reg, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t delivered, played_xa, withheld;
    // How many of the bytes below were filled.
    uint16_t captured;
    uint8_t bytes[128];
};
static_assert(sizeof(CdromSectorRecord) == 160, "sector record layout");

struct CdromTimingRecord {
    uint64_t seq;
    // In cycles; signalled and raised stay 0 until they happen.
    uint64_t scheduled, actual, signalled, raised;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;  // 0x01 data, 0x02 DMA refill, 0x04 held, 0x08 lost, 0x10 INT1, 0x20 raised
};

struct CdromReadBurst {
    // Both ends are inclusive: a burst of one sector has equal first and last values.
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
