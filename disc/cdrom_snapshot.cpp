// The drive's snapshot: one field list that runs in measure, write and read
// modes so the layout cannot drift between saving and loading. Deadlines are
// stored relative to the current cycle. The record ends with the pending
// Setloc flag, so a restored drive still knows a Setloc waits for its read.
#include <bit>
#include <cstring>

#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "runtime/psx_cycles.h"

// SnapIo copies each field's bytes just as they lie in memory, so a host with the other byte order
// would write a different record for the same drive.
static_assert(std::endian::native == std::endian::little, "the snapshot is stored little-endian");

namespace {

// With neither pointer set nothing is copied and only pos moves, which is the measure mode. There
// is no length check here, so callers must supply cdrom_snapshot_bytes() bytes.
struct SnapIo {
    uint8_t *out = nullptr;       // write mode
    const uint8_t *in = nullptr;  // read mode
    size_t pos = 0;

    void raw(void *p, size_t n) {
        if (out) std::memcpy(out + pos, p, n);
        if (in) std::memcpy(p, in + pos, n);
        pos += n;
    }
    // The stored width is the width of the field's type, so changing a type changes the layout as
    // much as adding a field does.
    template <class T> void v(T &x) { raw(&x, sizeof x); }
    void i32(int &x) { v(x); }
};

// Values that are not stored as they live in the drive.
struct SnapDerived {
    uint32_t present_distance;
    uint8_t slot_data[kCdSlotBytes];
    int slot_read_pos, slot_unread, slot_size;
    // Written as zeros and not used on reading; it only holds its place in the layout.
    uint8_t reserved[16];
    int last_frame_zero;
    int pending_distance;
};

// The order of these lines is the format. In read mode the same lines assign to the fields, which
// is why the drive comes in as a non-const reference.
void visit(SnapIo &io, CdromDrive &d, SnapDerived &x) {
    io.v(d.index_reg);
    io.v(d.stat_reg);
    io.v(d.request_reg);
    io.v(d.irq_enable);
    io.v(d.irq_flag);
    io.i32(d.intc_request_latched);
    io.v(d.irq_generation);
    io.v(d.intc_latched_generation);
    io.v(x.present_distance);
    io.raw(d.param_fifo, 16);
    io.i32(d.param_count);
    io.raw(d.response_fifo, 16);
    io.i32(d.response_read);
    io.i32(d.response_count);
    io.raw(x.slot_data, kCdSlotBytes);
    io.i32(x.slot_read_pos);
    io.i32(x.slot_unread);
    io.i32(x.slot_size);
    io.raw(d.last_sector_buffer, kCdSlotBytes);
    io.i32(d.last_sector_lba);
    io.i32(d.last_sector_size);
    io.raw(x.reserved, 16);
    io.i32(x.last_frame_zero);
    io.v(d.last_sector_mode);
    io.v(d.last_sector_have_raw);
    io.v(d.last_sector_raw_mode);
    io.v(d.last_sector_xa_file);
    io.v(d.last_sector_xa_channel);
    io.v(d.last_sector_xa_submode);
    io.v(d.last_sector_xa_coding);
    io.v(d.seek_min);
    io.v(d.seek_sec);
    io.v(d.seek_sect);
    io.i32(d.setloc_lba);
    io.i32(d.setloc_seek_far);
    io.i32(d.reading);
    io.i32(d.read_min);
    io.i32(d.read_sec);
    io.i32(d.read_sect);
    io.v(d.mode_reg);
    io.v(d.read_cmd);
    io.v(d.read_delay);
    io.v(d.filter_file);
    io.v(d.filter_channel);
    io.v(d.cd_muted);
    io.i32(d.cdda_playing);
    io.i32(d.cdda_track);
    io.i32(d.cdda_lba);
    io.i32(d.cdda_delay);
    io.i32(d.cdda_data_end_pending);
    io.i32(d.xa_data_end_pending);
    io.v(d.cdda_sectors_played);
    io.v(d.xa_hist_l[0]);
    io.v(d.xa_hist_l[1]);
    io.v(d.xa_hist_r[0]);
    io.v(d.xa_hist_r[1]);
    io.v(d.xa_stream_file);
    io.v(d.xa_stream_channel);
    io.v(d.xa_stream_coding);
    io.i32(d.xa_stream_active);
    io.i32(g_disc_speed_divisor);
    io.i32(g_game_divisor);
    io.i32(g_instant_max_per_frame);
    io.v(d.pending.cmd);
    io.i32(d.pending.active);
    io.i32(x.pending_distance);
    io.i32(d.pending.companion);
    io.v(d.queued_cmd.cmd);
    io.raw(d.queued_cmd.params, 16);
    io.i32(d.queued_cmd.count);
    io.i32(d.queued_cmd.waiting);
    io.v(d.pending_dataready);
    io.v(d.pending_dataready_stat);
    io.i32(d.setloc_pending);
}

size_t measure() {
    static CdromDrive d;
    static SnapDerived x;
    SnapIo io;
    visit(io, d, x);
    return io.pos;
}

// Scratch copies: the restore is built here and committed only when complete.
CdromDrive s_scratch;
// Saving and restoring share these two objects, so the two calls must not overlap.
SnapDerived s_derived;

}  // namespace

int cdrom_snapshot_bytes() {
    static const int bytes = (int)measure();
    return bytes;
}

// The buffer must hold cdrom_snapshot_bytes() bytes. Of the sector ring only the current slot is
// saved.
void cdrom_snapshot_write(uint8_t *buffer) {
    if (!buffer) return;
    s_scratch = g_cd;
    SnapDerived &x = s_derived;
    // Clearing keeps values of an earlier restore out of the reserved bytes and last_frame_zero.
    x = SnapDerived{};
    const CdromRingSlot &slot = cd_current_slot();
    x.present_distance = cd_distance(g_cd.irq_present_due);
    std::memcpy(x.slot_data, slot.data, kCdSlotBytes);
    x.slot_read_pos = slot.read_pos;
    x.slot_unread = cd_slot_unread(slot) ? 1 : 0;
    x.slot_size = slot.size;
    x.pending_distance = g_cd.pending.active ? (int)cd_distance(g_cd.pending.due) : 0;
    SnapIo io;
    io.out = buffer;
    visit(io, s_scratch, x);
}

// Returns 1 once the drive is replaced, or 0 for a null buffer or any length but the exact one,
// with g_cd left as it was.
int cdrom_snapshot_read(const uint8_t *buffer, int length) {
    psx_device_events_changed();
    if (!buffer || length <= 0 || length != cdrom_snapshot_bytes()) return 0;
    // Starting from the live drive keeps what the record lacks, such as the mounted disc in iso.
    s_scratch = g_cd;
    SnapDerived &x = s_derived;
    x = SnapDerived{};
    SnapIo io;
    io.in = buffer;
    visit(io, s_scratch, x);  // sets the three speed globals directly
    CdromDrive &d = s_scratch;
    uint64_t now = cd_now();
    for (CdromRingSlot &s : d.ring) s.size = s.read_pos = 0;
    // A size out of range empties the slot, and a position beyond the size restarts at 0: size 100
    // with position 150 gives position 0.
    int size = x.slot_size < 0 || x.slot_size > kCdSlotBytes ? 0 : x.slot_size;
    std::memcpy(d.ring[0].data, x.slot_data, kCdSlotBytes);
    d.ring[0].size = size;
    d.ring[0].read_pos = x.slot_read_pos < 0 || x.slot_read_pos > size ? 0 : x.slot_read_pos;
    d.ring_read = d.ring_write = 0;
    // These two are not in the record and would otherwise still refer to the live drive's old ring
    // slot and cycle.
    d.pending_dataready_slot = 0;
    d.pending_present_due = 0;
    d.last_sector_frame = x.last_frame_zero;
    // A distance of 1,000 restored at cycle 50,000 becomes deadline 51,000; a distance of 0 means
    // no deadline.
    d.irq_present_due = x.present_distance > 0 ? now + x.present_distance : 0;
    // An active command with a distance of zero or less falls due at once.
    d.pending.due = d.pending.active ? now + (uint64_t)(x.pending_distance > 0 ? x.pending_distance : 0) : 0;
    if (!d.reading)
        d.timing_next_due = 0;
    else if (d.read_delay > 0)
        d.timing_next_due = now + (uint64_t)d.read_delay;
    // The FIFOs hold 16 bytes, so a stored count of 40 becomes 16 and -3 becomes 0 before anything
    // can index with it.
    d.queued_cmd.count = d.queued_cmd.count < 0 ? 0 : (d.queued_cmd.count > 16 ? 16 : d.queued_cmd.count);
    d.param_count = d.param_count < 0 ? 0 : (d.param_count > 16 ? 16 : d.param_count);
    d.response_count = d.response_count < 0 ? 0 : (d.response_count > 16 ? 16 : d.response_count);
    d.response_read = d.response_read < 0 ? 0 : (d.response_read > 16 ? 16 : d.response_read);
    d.lid = CdromLid{};
    d.lid_irq_pending = 0;
    if (d.iso) {
        // The lid is not stored but rebuilt from stat_reg: 0x13 gives an open lid with a new
        // closing time, 0x12 only the shell latch, 0x02 neither.
        if ((d.stat_reg & 0x11) == 0x11) {
            d.lid.open = 1;
            d.lid.shell_latch = 1;
            d.lid.close_cycle = now + kCdLidCloseDelay;
        } else if (d.stat_reg & 0x10) {
            d.lid.shell_latch = 1;
        }
    }
    g_cd = d;
    return 1;
}
