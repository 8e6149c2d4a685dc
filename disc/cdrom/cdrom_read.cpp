// CD-ROM read streams: the per-sector schedule, sector fetch and
// classification, the data-FIFO slot formats and held data-ready interrupts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu/spu.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_internal.h"
#include "disc/image/iso_reader_c.h"
#include "platform/env/psx_env.h"
#include "runtime/dma/dma.h"

// Streams disc sectors to the guest. start_read_stream sets the position and the first delay;
// cd_read_schedule then counts elapsed cycles off that delay, and when it runs out sector_event
// fetches one sector through read_sector_at and advances the position. A sector goes into the next
// of eight ring slots, to XA audio, or is withheld, and its data-ready interrupt is signalled at
// once or held while another is unacknowledged. A later cd_read_schedule call delivers the held
// one. All of this state lives in g_cd, apart from the speed settings.
constexpr int kRawBytes = 2352;
constexpr int kUserBytes = 2048;

// A minute is 60 * 75 = 4500 sectors and LBA 0 lies at 00:02:00, hence the 150: 00:02:16 gives 150
// + 16 - 150 = 16.
int cd_read_position_lba() { return g_cd.read_min * 4500 + g_cd.read_sec * 75 + g_cd.read_sect - 150; }

// The slot index may stay stale, since it is used only while pending_dataready is set.
void cd_drop_held_dataready() {
    cd_timing_drop_held();
    g_cd.pending_dataready = 0;
    g_cd.pending_dataready_stat = 0;
    g_cd.pending_present_due = 0;
}

// Leaves the ring, the position and stat_reg alone, so sectors already buffered stay in their
// slots.
void cd_stop_read() {
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    g_cd.timing_next_due = 0;
    cd_drop_held_dataready();
}

void cd_reset_read_state() {
    cd_stop_read();
    g_cd.read_min = g_cd.read_sec = g_cd.read_sect = 0;
    g_cd.accel_block_accum = 0;
    g_cd.xa_data_end_pending = 0;
    g_cd.pending_dataready_slot = 0;
    for (CdromRingSlot &s : g_cd.ring) s.size = s.read_pos = 0;
    g_cd.ring_read = g_cd.ring_write = 0;
}

static int bisect_env() { return psx_env_flag(PsxEnv::PSX_RB_CD_BISECT); }

void start_read_stream(uint8_t cmd) {
    g_cd.request_reg &= 0x7F;
    cd_cdda_stop();
    for (CdromRingSlot &s : g_cd.ring) s.size = s.read_pos = 0;
    g_cd.stat_reg &= 0x7F;
    g_cd.ring_read = g_cd.ring_write = 0;
    cd_drop_held_dataready();
    if (g_cd.mode_reg & 0x40) {
        cd_xa_reset();
        spu_cd_audio_reset();
    }
    g_cd.read_cmd = cmd;
    g_cd.setloc_pending = 0;
    // The seek fields must hold plain binary numbers, not BCD, because the read position goes
    // straight into sector arithmetic.
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
    int32_t d = cd_read_first_delay();
    g_cd.stat_reg |= 0x20;
    g_cd.read_delay = d;
    g_cd.timing_next_due = cd_now() + (uint64_t)d;
    g_cd.reading = 1;
    g_cd_counters.probe_count[kProbeReadStart]++;
    g_cd_counters.probe_cycles[kProbeReadStart] += (uint64_t)d;
    g_cd_counters.stream_starts++;
    event_ring_record_aux(9, 18, (uint32_t)d);
    if (bisect_env()) {
        std::fprintf(stderr,
                     "psxtovrel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                     "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                     (unsigned long long)cd_now(), 0u, d, g_cd.mode_reg, g_disc_speed_divisor, cmd,
                     cd_read_position_lba(), g_cd.read_min, g_cd.read_sec, g_cd.read_sect, g_cd.irq_flag,
                     (int)cd_distance(g_cd.irq_present_due));
        std::fflush(stderr);
    }
}

// Returns 1 when a read command only confirms the running stream: it is acknowledged with INT3 and
// the ring and delay stay as they are. A pending Setloc must name the sector due next; pos still
// includes the 150-sector lead, so at 00:02:16 it is 166 and matches a setloc_lba of 16. On 0
// nothing has been changed.
int read_continues_current_stream() {
    if (!g_cd.reading) return 0;
    int pos = g_cd.read_min * 4500 + g_cd.read_sec * 75 + g_cd.read_sect;
    if (g_cd.setloc_pending && pos != g_cd.setloc_lba + 150) return 0;
    g_cd.setloc_pending = 0;
    cd_signal_stat(3, g_cd.stat_reg);
    return 1;
}

// Fills the next data-FIFO slot in the form the mode asks for.
static void deliver_to_fifo(const uint8_t *raw, bool have_raw, const uint8_t *user, int m, int s, int f) {
    // ring_write names the slot last filled, so it moves on before filling: after a reset the
    // first sector lands in slot 1. ring_read is left to sector_event.
    int next = (g_cd.ring_write + 1) & 7;
    CdromRingSlot &slot = g_cd.ring[next];
    if (cd_slot_unread(slot)) g_cd_counters.ring_dropped++;
    // The whole slot is copied to last_sector_buffer below, so bytes past the new size must not
    // keep an older sector.
    std::memset(slot.data, 0, sizeof slot.data);
    if (!(g_cd.mode_reg & 0x20)) {
        std::memcpy(slot.data, user, kUserBytes);
        slot.size = kUserBytes;
    } else if (have_raw) {
        // Skips the 12 sync bytes; the remaining 2352 - 12 = 2340 fill the slot exactly.
        std::memcpy(slot.data, raw + 12, kCdSlotBytes);
        slot.size = kCdSlotBytes;
    } else {
        // No raw sector: synthesise the header the drive would have read.
        slot.data[0] = cd_bcd(m);
        slot.data[1] = cd_bcd(s);
        slot.data[2] = cd_bcd(f);
        slot.data[3] = 0x02;
        // Bytes 4 to 11, the subheader's place, stay zero, and user data starts at 12 as in a raw
        // slot.
        std::memcpy(slot.data + 12, user, kUserBytes);
        slot.size = 12 + kUserBytes;
    }
    slot.read_pos = 0;
    g_cd.ring_write = next;
    std::memcpy(g_cd.last_sector_buffer, slot.data, kCdSlotBytes);
    g_cd.last_sector_size = slot.size;
    int warm = cd_warm_route_active();
    cd_burst_note_sector(warm ? (uint32_t)cd_warm_route_rate() : (uint32_t)g_instant_max_per_frame,
                         warm ? 0u : (uint32_t)g_disc_speed_divisor);
    if (warm) cd_warm_route_note_sector();
}

// Returns 1 if the sector entered the data FIFO, 0 if it was played as XA audio or withheld. It
// can also set xa_data_end_pending and stop the stream.
int read_sector_at(int minute, int second, int sector) {
    int lba = (minute * 60 + second) * 75 + sector - 150;
    static uint8_t raw[kRawBytes];
    uint8_t user[kUserBytes];
    bool have_raw = false;
    // Falls back from the raw sector to user data alone, then to zeros, so a missing disc or
    // failed read still delivers a sector.
    if (g_cd.iso && iso_read_raw_sector(g_cd.iso, lba, raw, kRawBytes)) {
        have_raw = true;
        std::memcpy(user, raw + 24, kUserBytes);
    } else if (!g_cd.iso || !iso_read_sector(g_cd.iso, lba, user, kUserBytes)) {
        std::memset(user, 0, kUserBytes);
    }
    uint8_t mode = have_raw ? raw[15] : 0;
    uint8_t file = 0, channel = 0, submode = 0, coding = 0;
    if (have_raw && mode == 2) {
        file = raw[16];
        channel = raw[17];
        submode = raw[18];
        coding = raw[19];
    }
    // Needs both the end-of-file bit (0x80) and the audio bit (0x04): submode 0xE4 ends the
    // stream, 0x64 does not.
    bool end_of_stream = (submode & 0x84) == 0x84;
    int played = have_raw ? maybe_deliver_xa_audio(raw, lba, mode, file, channel, submode, coding) : 0;
    bool filter_on = g_cd.mode_reg & 0x08;
    bool match = file == g_cd.filter_file && channel == g_cd.filter_channel;
    bool data_end = false, deliver = true;
    if (!have_raw) {
        deliver = true;
    } else if (played) {
        data_end = end_of_stream && (!filter_on || match);
        deliver = false;
    } else if (!filter_on) {
        data_end = end_of_stream;
    } else {
        data_end = end_of_stream && match;
        // With the filter on, real-time audio that was not played is kept from the data FIFO,
        // whether or not its file and channel match.
        if (mode == 2 && (submode & 0x44) == 0x44) deliver = false;
    }
    if (data_end) {
        // Survives cd_stop_read, so sector_event can still signal INT4 after the stream has
        // stopped.
        g_cd.xa_data_end_pending = 1;
        if (g_cd.mode_reg & 0x02) cd_stop_read();
    }
    if (deliver) {
        deliver_to_fifo(raw, have_raw, user, minute, second, sector);
    } else {
        std::memcpy(g_cd.last_sector_buffer, user, kUserBytes);
        std::memset(g_cd.last_sector_buffer + kUserBytes, 0, kCdSlotBytes - kUserBytes);
        g_cd.last_sector_size = kUserBytes;
    }
    g_cd.last_sector_lba = lba;
    g_cd.last_sector_frame = (int)cd_host_frame();
    // This is the drive's mode register; the sector's own mode byte goes to last_sector_raw_mode.
    g_cd.last_sector_mode = g_cd.mode_reg;
    g_cd.last_sector_have_raw = have_raw;
    g_cd.last_sector_raw_mode = mode;
    g_cd.last_sector_xa_file = file;
    g_cd.last_sector_xa_channel = channel;
    g_cd.last_sector_xa_submode = submode;
    g_cd.last_sector_xa_coding = coding;
    cd_sector_history(deliver, played, !deliver);
    cd_trace('S', 0, (uint32_t)lba);
    if (!deliver) cd_trace('s', 0, (uint32_t)file << 24 | (uint32_t)channel << 16 | (uint32_t)submode << 8 | coding);
    if (deliver || data_end) cd_timing_mark(0x01);
    return deliver ? 1 : 0;
}

static void advance_read_position() {
    if (++g_cd.read_sect < 75) return;
    g_cd.read_sect = 0;
    if (++g_cd.read_sec < 60) return;
    g_cd.read_sec = 0;
    g_cd.read_min++;
}

static void deliver_held_dataready() {
    // A zero pending_present_due means no wait is left, so an expired one is cleared before the
    // test below.
    if (g_cd.pending_present_due && cd_now() >= g_cd.pending_present_due) g_cd.pending_present_due = 0;
    if (!g_cd.pending_dataready || g_cd.irq_flag != 0 || g_cd.pending_present_due) return;
    g_cd.ring_read = g_cd.pending_dataready_slot;
    g_cd.pending_dataready = 0;
    cd_timing_deliver_held();
    // Reports the status saved when the sector arrived, which may differ from the current
    // stat_reg.
    cd_signal_stat(1, g_cd.pending_dataready_stat);
    g_cd_counters.dataready_fires++;
}

// The guest has not taken the previous sector yet.
static bool consumer_busy() { return g_cd.pending_dataready || (g_cd.irq_flag && !dma_cdrom_transfer_active()); }

int cd_warm_route_holding() { return cd_warm_route_active() && consumer_busy(); }

// An accelerated read waits for its consumer, up to one console sector period.
static bool accel_waits_for_consumer() {
    int32_t console_period = (g_cd.mode_reg & 0x80) ? kCdSectorPeriod2x : kCdSectorPeriod1x;
    // Waiting applies only off console speed, with no XA stream and mode bits 0x68 clear.
    // accel_block_accum bounds it: at double speed it ends once 225792 cycles have accumulated,
    // even if the consumer is still busy.
    return g_disc_speed_divisor != 1 && !g_cd.xa_stream_active && !(g_cd.mode_reg & 0x68) &&
           g_cd.accel_block_accum < console_period && consumer_busy();
}

int cd_read_delay_counts_down() { return !cd_warm_route_holding() && !accel_waits_for_consumer(); }

static void sector_event() {
    cd_timing_begin_sector(cd_read_position_lba());
    uint8_t flag = g_cd.irq_flag;
    // Copied before the position advances, so the fetch uses this sector while g_cd already points
    // at the next.
    int m = g_cd.read_min, s = g_cd.read_sec, f = g_cd.read_sect;
    if (flag && dma_cdrom_transfer_active()) {
        advance_read_position();
        if (read_sector_at(m, s, f)) {
            g_cd.ring_read = g_cd.ring_write;  // the transfer continues from the new sector
            g_cd_counters.read_holds++;
            cd_timing_mark(0x02);
        }
    } else if (flag) {
        advance_read_position();
        if (read_sector_at(m, s, f)) {
            g_cd.ring_read = g_cd.ring_write;
            // Only one interrupt can be held. A newer sector takes its place and the older one
            // counts as lost.
            if (g_cd.pending_dataready) {
                g_cd_counters.int1_lost++;
                cd_trace('P', 0, (uint32_t)g_cd.last_sector_lba);
                cd_timing_lose_held();
            }
            g_cd.pending_dataready = 1;
            g_cd.pending_dataready_stat = g_cd.stat_reg;
            g_cd.pending_dataready_slot = g_cd.ring_write;
            g_cd_counters.int1_pended++;
            g_cd_counters.read_holds++;
            cd_timing_hold();
        }
    } else {
        const CdromRingSlot &cur = cd_current_slot();
        if (cd_slot_unread(cur)) cd_trace('O', 0, (uint32_t)cur.read_pos);
        advance_read_position();
        int delivered = read_sector_at(m, s, f);
        // A data end takes priority: INT4 is signalled instead of INT1, even for a delivered
        // sector.
        if (g_cd.xa_data_end_pending) {
            g_cd.xa_data_end_pending = 0;
            cd_signal_stat(4, g_cd.stat_reg);
        } else if (delivered) {
            g_cd.ring_read = g_cd.ring_write;
            cd_signal_stat(1, g_cd.stat_reg);
            g_cd_counters.dataready_fires++;
        }
    }
}

// Only moves the delay; a sector that falls due here is fetched by the next cd_read_schedule call.
void cd_read_count_down(uint32_t elapsed) {
    if (cd_warm_route_holding())
        cd_warm_route_note_wait(elapsed);
    else
        g_cd.read_delay -= (int32_t)elapsed;
}

void cd_read_schedule(uint32_t elapsed) {
    deliver_held_dataready();
    if (!g_cd.reading) return;
    if (cd_warm_route_holding()) {
        cd_warm_route_note_wait(elapsed);
        return;
    }
    if (accel_waits_for_consumer()) {
        g_cd.accel_block_accum += (int)elapsed;
        g_cd_counters.accel_consumer_waits++;
        g_cd_counters.accel_consumer_wait_cycles += elapsed;
        return;
    }
    g_cd.read_delay -= (int32_t)elapsed;
    if (g_cd.read_delay > 0) return;
    sector_event();
    if (!g_cd.reading) return;  // auto-pause ended the stream
    g_cd.accel_block_accum = 0;
    int32_t q = cd_read_period();
    // Adding the period keeps lateness from building up: a delay of -200 plus 225792 gives 225592.
    g_cd.read_delay += q;
    // When the overshoot is a whole period or more, the excess is dropped, so one call fetches at
    // most one sector: -700 + 500 = -200 becomes 500.
    if (g_cd.read_delay <= 0) g_cd.read_delay = q;
    g_cd.timing_next_due = cd_now() + (uint64_t)g_cd.read_delay;
}
