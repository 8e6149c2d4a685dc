// The drive's state record for the debug server and the copy of its last sector.
#include <cstring>

#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_internal.h"
#include "disc/cdrom/cdrom_trace.h"
#include "runtime/cycles/psx_clock.h"

// Gathers the drive's registers, read position, scheduled responses, current data-FIFO slot,
// last-sector details and counters into one flat record, and serves byte ranges of the last sector
// from the drive's own copy. Both functions read g_cd directly and find the slot being consumed
// through cd_current_slot, so the slot figures and the last-sector figures can describe different
// sectors. Deadlines leave here as cycles remaining from now, not as absolute cycles. A null
// record pointer returns at once.
void cdrom_debug_snapshot(CdromDebugState *out) {
    if (!out) return;
    // Cleared first, so padding and any member not set below read as zero instead of the caller's
    // old bytes.
    std::memset(out, 0, sizeof *out);
    CdromDebugState &s = *out;
    const CdromDrive &d = g_cd;
    const CdromRingSlot &slot = cd_current_slot();
    const CdromCounters &c = g_cd_counters;
    s.trace_seq = cdrom_debug_get_trace(nullptr);
    s.index_reg = d.index_reg;
    s.stat_reg = d.stat_reg;
    s.request_reg = d.request_reg;
    s.irq_enable = d.irq_enable;
    s.irq_flag = d.irq_flag;
    s.mode_reg = d.mode_reg;
    s.seek_min = d.seek_min;
    s.seek_sec = d.seek_sec;
    s.seek_sect = d.seek_sect;
    s.pending_cmd = d.pending.cmd;
    s.queued_cmd = d.queued_cmd.cmd;
    s.queued_waiting = (uint8_t)d.queued_cmd.waiting;
    s.queued_param_count = d.queued_cmd.count;
    s.disc_present = cd_disc_present();
    s.param_count = d.param_count;
    s.response_read = d.response_read;
    s.response_count = d.response_count;
    s.slot_read_pos = slot.read_pos;
    s.slot_unread = cd_slot_unread(slot) ? 1 : 0;
    s.slot_size = slot.size;
    s.reading = d.reading;
    s.read_min = d.read_min;
    s.read_sec = d.read_sec;
    s.read_sect = d.read_sect;
    s.read_cmd = d.read_cmd;
    s.filter_file = d.filter_file;
    s.filter_channel = d.filter_channel;
    s.cd_muted = d.cd_muted;
    s.read_delay = d.read_delay;
    // 0 stands both for no deadline and for one already passed; longer waits are capped at
    // 0x7FFFFFFF.
    s.irq_present_cycles = cd_distance(d.irq_present_due);
    s.pending_active = d.pending.active;
    s.pending_cycles = d.pending.active ? cd_distance(d.pending.due) : 0;
    s.pending_companion = d.pending.companion;
    s.speed_divisor = g_disc_speed_divisor;
    s.i_stat = i_stat;
    s.last_sector_lba = d.last_sector_lba;
    s.last_sector_size = d.last_sector_size;
    s.last_sector_frame = d.last_sector_frame;
    s.last_sector_mode = d.last_sector_mode;
    s.last_sector_have_raw = d.last_sector_have_raw;
    s.int1_pended = c.int1_pended;
    s.int1_lost = c.int1_lost;
    s.ring_starved = c.ring_starved;
    s.ring_dropped = c.ring_dropped;
    s.accel_consumer_waits = c.accel_consumer_waits;
    s.accel_consumer_wait_cycles = c.accel_consumer_wait_cycles;
    s.pending_dataready = d.pending_dataready;
    s.read_hold_events = c.read_holds;
}

int cdrom_debug_copy_last_sector(int offset, int length, uint8_t *dst, CdromLastSectorInfo *info) {
    const CdromDrive &d = g_cd;
    // Filled before the range checks, so a call with a null dst or a length of 0 still gets these
    // details and returns 0.
    if (info) {
        const CdromRingSlot &slot = cd_current_slot();
        info->slot_unread = cd_slot_unread(slot) ? 1 : 0;
        info->slot_read_pos = slot.read_pos;
        info->slot_size = slot.size;
        info->last_sector_lba = d.last_sector_lba;
        info->last_sector_size = d.last_sector_size;
        info->last_sector_frame = d.last_sector_frame;
        info->last_sector_mode = d.last_sector_mode;
        info->last_sector_have_raw = d.last_sector_have_raw;
    }
    const int size = d.last_sector_size < kCdSlotBytes ? d.last_sector_size : kCdSlotBytes;
    if (!dst || offset < 0 || offset >= size || length <= 0) return 0;
    // Comparing with size - offset avoids the overflow that offset + length could cause. With size
    // 2048, offset 2000 and length 100, the 48 bytes left are copied and 48 is returned.
    const int n = length < size - offset ? length : size - offset;
    std::memcpy(dst, d.last_sector_buffer + offset, (size_t)n);
    return n;
}

uint32_t g_cd_overwrite_count;
uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_last_prev, g_cd_overwrite_last_new;
uint32_t g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;
