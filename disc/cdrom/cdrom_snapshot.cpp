// The drive's snapshot: one field list that runs in measure, write and read
// modes so the layout cannot drift between saving and loading. Deadlines are
// stored relative to the current cycle. The record ends with the pending
// Setloc flag, so a restored drive still knows a Setloc waits for its read.
#include <cstring>
#include <type_traits>

#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_internal.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/snapshot_codec.h"

namespace {

// Values that are not stored as they live in the drive.
struct SnapDerived {
    uint32_t present_distance;
    uint8_t slot_data[kCdSlotBytes];
    int slot_read_pos, slot_unread, slot_size;
    uint8_t reserved[16];
    int last_frame_zero;
    int pending_distance;
    // Speed settings, committed to the drive's globals only after validation.
    int speed_divisor, game_divisor, instant_rate;
};

template <class V>
void visit(V &io, CdromDrive &d, SnapDerived &x) {
    io.field("index_reg", d.index_reg);
    io.field("stat_reg", d.stat_reg);
    io.field("request_reg", d.request_reg);
    io.field("irq_enable", d.irq_enable);
    io.field("irq_flag", d.irq_flag);
    io.field("intc_request_latched", d.intc_request_latched);
    io.field("irq_generation", d.irq_generation);
    io.field("intc_latched_generation", d.intc_latched_generation);
    io.field("present_distance", x.present_distance);
    io.bytes("param_fifo", d.param_fifo, 16);
    io.field("param_count", d.param_count);
    io.bytes("response_fifo", d.response_fifo, 16);
    io.field("response_read", d.response_read);
    io.field("response_count", d.response_count);
    io.bytes("slot_data", x.slot_data, kCdSlotBytes);
    io.field("slot_read_pos", x.slot_read_pos);
    io.field("slot_unread", x.slot_unread);
    io.field("slot_size", x.slot_size);
    io.bytes("last_sector_buffer", d.last_sector_buffer, kCdSlotBytes);
    io.field("last_sector_lba", d.last_sector_lba);
    io.field("last_sector_size", d.last_sector_size);
    io.bytes("reserved", x.reserved, 16);
    io.field("last_frame_zero", x.last_frame_zero);
    io.field("last_sector_mode", d.last_sector_mode);
    io.field("last_sector_have_raw", d.last_sector_have_raw);
    io.field("last_sector_raw_mode", d.last_sector_raw_mode);
    io.field("last_sector_xa_file", d.last_sector_xa_file);
    io.field("last_sector_xa_channel", d.last_sector_xa_channel);
    io.field("last_sector_xa_submode", d.last_sector_xa_submode);
    io.field("last_sector_xa_coding", d.last_sector_xa_coding);
    io.field("seek_min", d.seek_min);
    io.field("seek_sec", d.seek_sec);
    io.field("seek_sect", d.seek_sect);
    io.field("setloc_lba", d.setloc_lba);
    io.field("setloc_seek_far", d.setloc_seek_far);
    io.field("reading", d.reading);
    io.field("read_min", d.read_min);
    io.field("read_sec", d.read_sec);
    io.field("read_sect", d.read_sect);
    io.field("mode_reg", d.mode_reg);
    io.field("read_cmd", d.read_cmd);
    io.field("read_delay", d.read_delay);
    io.field("filter_file", d.filter_file);
    io.field("filter_channel", d.filter_channel);
    io.field("cd_muted", d.cd_muted);
    io.field("cdda_playing", d.cdda_playing);
    io.field("cdda_track", d.cdda_track);
    io.field("cdda_lba", d.cdda_lba);
    io.field("cdda_delay", d.cdda_delay);
    io.field("cdda_data_end_pending", d.cdda_data_end_pending);
    io.field("xa_data_end_pending", d.xa_data_end_pending);
    io.field("cdda_sectors_played", d.cdda_sectors_played);
    io.field("xa_hist_l0", d.xa_hist_l[0]);
    io.field("xa_hist_l1", d.xa_hist_l[1]);
    io.field("xa_hist_r0", d.xa_hist_r[0]);
    io.field("xa_hist_r1", d.xa_hist_r[1]);
    io.field("xa_stream_file", d.xa_stream_file);
    io.field("xa_stream_channel", d.xa_stream_channel);
    io.field("xa_stream_coding", d.xa_stream_coding);
    io.field("xa_stream_active", d.xa_stream_active);
    io.field("speed_divisor", x.speed_divisor);
    io.field("game_divisor", x.game_divisor);
    io.field("instant_rate", x.instant_rate);
    io.field("pending_cmd", d.pending.cmd);
    io.field("pending_active", d.pending.active);
    io.field("pending_distance", x.pending_distance);
    io.field("pending_companion", d.pending.companion);
    io.field("queued_cmd_cmd", d.queued_cmd.cmd);
    io.bytes("params", d.queued_cmd.params, 16);
    io.field("queued_cmd_count", d.queued_cmd.count);
    io.field("queued_cmd_waiting", d.queued_cmd.waiting);
    io.field("pending_dataready", d.pending_dataready);
    io.field("pending_dataready_stat", d.pending_dataready_stat);
    io.field("setloc_pending", d.setloc_pending);
}

size_t measure() {
    static CdromDrive d;
    static SnapDerived x;
    SnapMeasure m;
    visit(m, d, x);
    return m.pos;
}

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Bounds that keep the drive's arithmetic defined: positions are combined as
// minute * 4500 + second * 75 + sector, delays count down by elapsed cycles
// and up by a sector period, and a rate divides a frame. A drive that reads on
// from the furthest position accepted stays far inside the sector bounds, so
// what it saves reads back.
constexpr int kMaxMinute = 99;      // a disc position's minute is two BCD digits
constexpr int kMaxDelay = 1 << 28;  // far beyond any seek or sector period
constexpr int kMaxLba = 1 << 20;    // past the end of any disc
constexpr int kMaxTrack = 99;
constexpr int kMaxDivisor = 1 << 16;

bool loaded_state_valid(const CdromDrive &d, const SnapDerived &x) {
    if (!in_range(x.instant_rate, 1, kCdMaxInstantRate) || !in_range(x.speed_divisor, -kMaxDivisor, kMaxDivisor) ||
        !in_range(x.game_divisor, -kMaxDivisor, kMaxDivisor))
        return false;
    if (!in_range(d.read_min, 0, kMaxMinute) || !in_range(d.read_sec, 0, 59) || !in_range(d.read_sect, 0, 74))
        return false;
    if (!in_range(d.read_delay, 0, kMaxDelay) || !in_range(d.cdda_delay, 0, kMaxDelay)) return false;
    if (!in_range(d.cdda_lba, -150, kMaxLba) || !in_range(d.cdda_track, 0, kMaxTrack)) return false;
    if (!in_range(d.setloc_lba, -kMaxLba, kMaxLba) || !in_range(d.last_sector_lba, -kMaxLba, kMaxLba)) return false;
    return true;
}

// Scratch copies: the restore is built here and committed only when complete.
CdromDrive s_scratch;
SnapDerived s_derived;

// Copies the drive but its sector ring, which a record never holds and a
// restore empties: the ring is most of the drive's bytes.
void copy_around_ring(CdromDrive &to, const CdromDrive &from) {
    static_assert(std::is_trivially_copyable_v<CdromDrive>);
    const auto *src = reinterpret_cast<const uint8_t *>(&from);
    auto *dst = reinterpret_cast<uint8_t *>(&to);
    const size_t ring = size_t(reinterpret_cast<const uint8_t *>(from.ring) - src), end = ring + sizeof from.ring;
    std::memcpy(dst, src, ring);
    std::memcpy(dst + end, src + end, sizeof(CdromDrive) - end);
}

}  // namespace

uint32_t cdrom_snapshot_bytes() {
    static const uint32_t bytes = (uint32_t)measure();
    return bytes;
}

uint32_t cdrom_snapshot_write(uint8_t *buffer) {
    psx_device_row_read(kPsxRowCdrom);
    if (!buffer) return 0;
    SnapDerived &x = s_derived;
    x = SnapDerived{};
    const CdromRingSlot &slot = cd_current_slot();
    x.present_distance = cd_distance(g_cd.irq_present_due);
    // Only a filled slot's bytes are the drive's; an emptied one still holds
    // an older sector nothing can read, which would set two machines in the
    // same state apart (their slots were filled at different times).
    if (slot.size > 0) std::memcpy(x.slot_data, slot.data, (size_t)slot.size);
    x.slot_read_pos = slot.read_pos;
    x.slot_unread = cd_slot_unread(slot) ? 1 : 0;
    x.slot_size = slot.size;
    x.pending_distance = g_cd.pending.active ? (int)cd_distance(g_cd.pending.due) : 0;
    x.speed_divisor = g_disc_speed_divisor;
    x.game_divisor = g_game_divisor;
    x.instant_rate = g_instant_max_per_frame;
    SnapWriter w{buffer};
    visit(w, g_cd, x);  // the writer only reads the drive's fields
    return cdrom_snapshot_bytes();
}

int cdrom_snapshot_read(const uint8_t *buffer, size_t length) {
    psx_device_events_changed();
    if (!buffer || length != cdrom_snapshot_bytes()) return 0;
    copy_around_ring(s_scratch, g_cd);  // the scratch's ring is never read
    SnapDerived &x = s_derived;
    x = SnapDerived{};
    SnapReader r{buffer, buffer + length};
    visit(r, s_scratch, x);
    CdromDrive &d = s_scratch;
    if (!r.complete() || !loaded_state_valid(d, x)) return 0;
    uint64_t now = cd_now();
    d.ring_read = d.ring_write = 0;
    d.pending_dataready_slot = 0;
    d.pending_present_due = 0;
    d.last_sector_frame = x.last_frame_zero;
    d.irq_present_due = x.present_distance > 0 ? now + x.present_distance : 0;
    d.pending.due = d.pending.active ? now + (uint64_t)(x.pending_distance > 0 ? x.pending_distance : 0) : 0;
    if (!d.reading)
        d.timing_next_due = 0;
    else if (d.read_delay > 0)
        d.timing_next_due = now + (uint64_t)d.read_delay;
    d.queued_cmd.count = d.queued_cmd.count < 0 ? 0 : (d.queued_cmd.count > 16 ? 16 : d.queued_cmd.count);
    d.param_count = d.param_count < 0 ? 0 : (d.param_count > 16 ? 16 : d.param_count);
    d.response_count = d.response_count < 0 ? 0 : (d.response_count > 16 ? 16 : d.response_count);
    d.response_read = d.response_read < 0 ? 0 : (d.response_read > 16 ? 16 : d.response_read);
    d.lid = CdromLid{};
    d.lid_irq_pending = 0;
    if (d.iso) {
        if ((d.stat_reg & 0x11) == 0x11) {
            d.lid.open = 1;
            d.lid.shell_latch = 1;
            d.lid.close_cycle = now + kCdLidCloseDelay;
        } else if (d.stat_reg & 0x10) {
            d.lid.shell_latch = 1;
        }
    }
    copy_around_ring(g_cd, d);
    for (CdromRingSlot &s : g_cd.ring) s = CdromRingSlot{};
    const int size = x.slot_size < 0 || x.slot_size > kCdSlotBytes ? 0 : x.slot_size;
    // States written before only live bytes were kept may carry an old
    // sector past the slot's size: it is dropped here.
    std::memcpy(g_cd.ring[0].data, x.slot_data, (size_t)size);
    g_cd.ring[0].size = size;
    g_cd.ring[0].read_pos = x.slot_read_pos < 0 || x.slot_read_pos > size ? 0 : x.slot_read_pos;
    g_disc_speed_divisor = x.speed_divisor;
    g_game_divisor = x.game_divisor;
    g_instant_max_per_frame = x.instant_rate;
    return 1;
}

int cdrom_snapshot_dump(char *text, int size) {
    if (!text || size <= 0) return 0;
    text[0] = 0;
    s_scratch = g_cd;
    SnapDerived &x = s_derived;
    x = SnapDerived{};
    x.speed_divisor = g_disc_speed_divisor;
    x.game_divisor = g_game_divisor;
    x.instant_rate = g_instant_max_per_frame;
    SnapDumper d{text, size};
    visit(d, s_scratch, x);
    return d.len;
}
