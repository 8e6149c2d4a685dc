#pragma once
// CD-ROM drive: the services the rest of the console calls.
#include <cstddef>
#include <cstdint>

// Advances the drive's timing by `cycles` guest cycles (may raise its interrupt).
void cdrom_advance(uint32_t cycles);
// Cycles until the drive next needs service or raises an interrupt enabled in
// `irq_mask`; 0xFFFFFFFF when there is nothing to do.
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
// The answer of cdrom_cycles_to_irq shrinks by the cycles advanced until an
// event, a register access or a host call changes the drive.
int cdrom_distance_steady();
// cdrom_advance by cycles that end before the drive's next event, its distance
// having been steady since it was asked.
void cdrom_advance_quiet(uint32_t cycles);
// The drive's four byte registers at 0x1F801800-0x1F801803.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
// A polling loop may repeat this access without changing the drive (a read of
// the status or interrupt register, whose value stands until the drive's next
// event; an index select of the index already selected): it then changes only
// the trace records and counts each access writes.
int cdrom_poll_read_steady(uint32_t address);
int cdrom_poll_write_steady(uint32_t address, uint32_t value);
// One register access of a polling loop's iteration: `offset` cycles after the
// iteration's start; a read's value is the one the loop saw.
inline constexpr uint32_t kCdromPollAccesses = 4;  // at most this many an iteration
struct CdromPollAccess {
    uint64_t offset;
    uint32_t address;  // 0x1F801800-0x1F801803 (physical)
    uint32_t value;    // what a read gave or a store wrote (a byte)
    bool store;
};
// The accesses of n iterations, `cycles` apart, the first starting at `start`,
// each stepping the drive alone (its quiet advance) from where the one before
// left it, the first from `from`: the drive's state, trace records and counts
// as those accesses, made one by one, would leave them, in one go (the drive's
// distance steady, no event before the last access). Returns the steps (the
// accesses), or 0 with nothing done where an access is not one the drive
// repeats alike (a store of another index, a read of another register or that
// would give another value) or the accesses do not follow each other.
uint64_t cdrom_poll_run(const CdromPollAccess *accesses, uint32_t count, uint64_t from, uint64_t start, uint64_t cycles,
                        uint64_t n);

// DMA channel 3 side of the drive.
// Non-zero while the data-request bit is set and a whole word is left; a read
// that finds the slot empty while a newer one waits counts as starved.
int cdrom_dma_ready();
// The same answer without counting: a look ahead, not a read.
int cdrom_dma_has_word();
// Next little-endian word of the sector buffer (0 without advancing when none).
uint32_t cdrom_dma_read();
// Words in the current sector buffer; 585 or 512 when none is loaded.
int cdrom_dma_sector_word_count();
// LBA of the last Setloc command; negative when none.
int cdrom_get_setloc_lba();

// Everything below runs on the emulation thread only; the drive keeps module
// state and answers in guest cycles (psx_cycle_count), never in host time.

// Resets the controller; a non-null path (re)opens the disc image.
void cdrom_init(const char *path);
// Resets the controller with an image opened elsewhere: a handle of
// iso_reader_c.h that the drive owns from now on (null: an empty drive).
void cdrom_init_image(void *image);
// 1 when an image is open and the lid is closed.
int cdrom_has_disc();
// advance by 33,868 cycles (kept for completeness; nothing calls it).
void cdrom_tick();
// Opens the lid now and closes it 120 frames later (debug key).
void debug_force_cd_reinsert();

// Read speed: divisor 1 = console, n > 1 = n times faster, 0 = instant.
extern int g_disc_speed_divisor;
extern int g_game_divisor;
extern int g_instant_max_per_frame;
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started();
void cdrom_set_speed(int divisor);
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate();

// Warm routes: recorded Setloc sequences that load at a fixed rate.
void cdrom_register_warm_route(int start_lba, const int *targets, int count, int rate);
void cdrom_warm_route_set_enabled(int enabled);
int cdrom_warm_route_stats_json(char *buffer, int size);

// Post-load boost and resynchronisation after a state restore.
void cdrom_accelerate_after_savestate();
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();
void cdrom_resync_deadlines_after_restore();

// What the drive is doing.
int cdrom_xa_stream_active();
int cdrom_data_read_active();
int cdrom_fmv_stream_pending();
// A read runs, or the newest read burst ended within 30 host frames. It reads
// the host frame count, so it serves host-side choices (turbo loads, the
// overlay capture), never one that changes guest time.
int cdrom_load_in_progress();
// The guest waits for the drive during a load: no XA stream plays, and a data
// read runs or a command's second response is still due. Only the drive's
// saved state decides, so choices that change guest time may ask it.
int cdrom_load_wait_active();
int cdrom_get_delivered_lba();
uint64_t cdrom_get_dataready_fires();

// Snapshot: a fixed 4,939-byte record (deadlines stored relative to now).
uint32_t cdrom_snapshot_bytes();
// Returns the bytes written (0 for a null buffer).
uint32_t cdrom_snapshot_write(uint8_t *buffer);
// 1 on success; a wrong length, a null buffer or a record the drive cannot
// run from (an instant rate outside 1..4096, a read position off the disc's
// minute/second/sector ranges, a negative or enormous delay) changes nothing
// and gives 0. The speed settings are applied only with the rest.
int cdrom_snapshot_read(const uint8_t *buffer, size_t length);
// " name value" text of the live record (the sector buffers as their sizes).
int cdrom_snapshot_dump(char *text, int size);

// Drive interrupts that replaced an unacknowledged one: nothing writes these
// in this drive model (an unacknowledged interrupt is queued), so they stay 0.
extern uint32_t g_cd_overwrite_count;
extern uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
extern uint32_t g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;
