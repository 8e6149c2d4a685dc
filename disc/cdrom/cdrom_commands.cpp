// CD-ROM command set: first responses, scheduled second responses and their
// delays, all in guest cycles.
#include <cstring>

#include "devices/spu/spu.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_internal.h"
#include "disc/image/iso_reader_c.h"

// Delays of the second responses (console drive timings).
constexpr int32_t kMotorDelay = 30000;
constexpr int32_t kSeekFarDelay = 1806336;  // 0x1B9000
constexpr int32_t kSeekNearDelay = 2048;
constexpr int32_t kIdlePauseDelay = 5000;
constexpr int32_t kInitDelay = 131072;  // 0x20000
constexpr int32_t kGetIdDelay = 33868;
constexpr int32_t kReadTocDelay = 30000000;
// Setloc compares against this: from sector 1000 a target of 1016 is still near, 1017 is far.
constexpr int kSeekFarSectors = 16;

// Holds for 0 to 99 only, since two digits fit a byte: 42 gives 0x42.
uint8_t cd_bcd(int value) { return (uint8_t)((value / 10) * 16 + value % 10); }
int cd_from_bcd(uint8_t bcd) { return (bcd >> 4) * 10 + (bcd & 15); }

// Absolute disc time starts 150 sectors (two seconds) before LBA 0, so 00:02:00 gives 0 and
// earlier times give negative results.
static int msf_to_lba(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }

// Takes a position that already includes the 150 sectors, so callers holding an LBA add them
// first. Negative positions become 00:00:00; three bytes are written.
static void lba_to_bcd_msf(int abs_pos, uint8_t *out) {
    if (abs_pos < 0) abs_pos = 0;
    out[0] = cd_bcd(abs_pos / 4500);
    out[1] = cd_bcd(abs_pos / 75 % 60);
    out[2] = cd_bcd(abs_pos % 75);
}

// There is a single pending slot, so scheduling replaces what it held. `due` is an absolute guest
// time, and cd_process_pending later chooses the response by `cmd`. `probe` matters only when
// count_probe is set.
static void schedule(uint8_t cmd, int32_t delay, CdProbe probe, bool count_probe) {
    if (delay < 0) delay = 0;
    g_cd.pending.cmd = cmd;
    g_cd.pending.active = 1;
    g_cd.pending.companion = 1;
    g_cd.pending.due = cd_now() + (uint64_t)delay;
    if (count_probe) {
        g_cd_counters.probe_count[probe]++;
        g_cd_counters.probe_cycles[probe] += (uint64_t)delay;
    }
}

// kProbeMotor only fills the argument here; nothing is counted.
static void schedule_plain(uint8_t cmd, int32_t delay) { schedule(cmd, delay, kProbeMotor, false); }

// Stops the data read, CD audio and the XA stream, and empties the CD input.
static void stop_all_audio_and_read() {
    cd_stop_read();
    cd_cdda_stop();
    cd_xa_reset();
    spu_cd_audio_reset();
}

// The speed setting shortens the delay only while no XA stream is active.
static int32_t motor_delay() {
    if (g_cd.xa_stream_active) return kMotorDelay;
    return cd_accelerate(kMotorDelay);
}

// The far flag comes from the last Setloc and is cleared by a completed seek, so seeking again
// without a new Setloc takes the short delay.
static int32_t seek_delay() {
    int32_t d = g_cd.setloc_seek_far ? kSeekFarDelay : kSeekNearDelay;
    return g_cd.xa_stream_active ? d : cd_accelerate(d);
}

// Reads the reading flag, status and position, so it must run before the read is stopped. A drive
// with neither a read nor status bits 0x20 or 0x80 gets the short idle delay.
static int32_t pause_delay() {
    int64_t f;
    if (g_cd.reading)
        f = cd_read_position_lba();
    else if (g_cd.stat_reg & 0xA0)
        f = g_cd.last_sector_lba;
    else
        return kIdlePauseDelay;
    if (f < 0) f = 0;
    // The delay grows with the distance from the disc's start and doubles when mode bit 0x80
    // (double speed) is clear: at LBA 4500 it is 1,167,180 cycles, or 2,334,360 at single speed.
    // The 64-bit product is needed because f * 42596 passes 32 bits from about LBA 50,416.
    int64_t t = f * 42596 / 4500 + 1124584;
    int64_t d = (g_cd.mode_reg & 0x80) ? t : 2 * t;
    return d < 0 ? 0 : (int32_t)d;
}

static void answer(uint8_t stat) { cd_signal_stat(3, stat); }
static void answer_error(uint8_t stat) { cd_signal_stat(5, stat); }
static void answer_error2(uint8_t stat, uint8_t second) {
    uint8_t b[2] = {stat, second};
    cd_signal(5, b, 2);
}

// The motor and shell bits are added to the answer only, not to the status register.
static void cmd_getstat() {
    uint8_t st = g_cd.stat_reg;
    if (g_cd.iso && g_cd.lid.open) {
        answer(st | 0x10);
        return;
    }
    answer(g_cd.iso ? (uint8_t)(st | 0x02) : (uint8_t)(st | 0x10));
    if (g_cd.lid.open || !g_cd.lid.shell_latch) return;
    // The shell-open bit is reported once after the lid closed.
    g_cd.lid.shell_latch = 0;
    // The answer above was built from the old status, so that one still carries the bit and later
    // ones do not.
    g_cd.stat_reg &= (uint8_t)~0x10;
}

// With fewer than three parameters the target stays as it was, but the command is still answered
// normally.
static void cmd_setloc() {
    if (g_cd.param_count >= 3) {
        g_cd.seek_min = (uint8_t)cd_from_bcd(g_cd.param_fifo[0]);
        g_cd.seek_sec = (uint8_t)cd_from_bcd(g_cd.param_fifo[1]);
        g_cd.seek_sect = (uint8_t)cd_from_bcd(g_cd.param_fifo[2]);
        int previous = g_cd.setloc_lba;
        int lba = msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
        // The distance is measured from the last sector read or, before any read, from the
        // previous target, which is why that is saved before being overwritten.
        int from = g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba : previous;
        int diff = lba - from;
        g_cd.setloc_pending = 1;
        g_cd.setloc_lba = lba;
        g_cd.setloc_seek_far = (diff > kSeekFarSectors || diff < -kSeekFarSectors) ? 1 : 0;
        cd_warm_route_track_setloc(lba);
    }
    answer(g_cd.stat_reg);
}

// Track 0 means there is no audio track at the position: no playback starts, yet the status still
// reports playing.
static void start_play(int track, int lba) {
    cd_stop_read();
    spu_cd_audio_reset();
    if (track > 0) cd_cdda_start(track, lba);
    // Clears the read, seek and play bits, then sets play and motor: 0x22 becomes 0x82.
    g_cd.stat_reg = (uint8_t)((g_cd.stat_reg & 0x1D) | 0x82);
    answer(g_cd.stat_reg);
}

static void cmd_play() {
    if (!cd_disc_present()) {
        answer_error(g_cd.stat_reg | 0x01);
        return;
    }
    int tracks = iso_track_count(g_cd.iso);
    // The track number is BCD. Zero or no parameter means playing from the Setloc position instead
    // of a track's start.
    int want = g_cd.param_count >= 1 ? cd_from_bcd(g_cd.param_fifo[0]) : 0;
    if (want != 0) {
        if (want > tracks || !iso_track_is_audio(g_cd.iso, want)) {
            answer_error2(g_cd.stat_reg | 0x01, 0x10);
            return;
        }
        start_play(want, (int)iso_track_start_lba(g_cd.iso, want));
        return;
    }
    int pos = g_cd.setloc_lba >= 0 ? g_cd.setloc_lba : msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
    if (pos < 0) pos = 0;
    int found = 0;
    // Finds the last track whose pregap starts at or before the position, relying on ascending
    // starts: with pregaps at 0, 10000 and 20000, position 15000 gives track 2. A position inside
    // a pregap belongs to the track after it.
    for (int t = 1; t <= tracks; t++) {
        if ((int)iso_track_pregap_lba(g_cd.iso, t) > pos) break;
        found = t;
    }
    start_play(found > 0 && iso_track_is_audio(g_cd.iso, found) ? found : 0, pos);
}

static void cmd_read(uint8_t cmd) {
    if (!cd_disc_present()) {
        answer_error(g_cd.stat_reg | 0x01);
        return;
    }
    // When the running stream already covers this read, the command ends here without restarting
    // it. Otherwise the stream starts first, so the answer carries the status that leaves.
    if (read_continues_current_stream()) return;
    start_read_stream(cmd);
    answer(g_cd.stat_reg);
}

static void cmd_seek(uint8_t cmd) {
    if (!cd_disc_present()) {
        answer_error(g_cd.stat_reg | 0x05);
        return;
    }
    stop_all_audio_and_read();
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
    // Status bit 0x40 marks the seek in progress; the second response clears it and sets 0x20.
    g_cd.stat_reg = (uint8_t)((g_cd.stat_reg & 0x7F) | 0x40);
    answer(g_cd.stat_reg);
    schedule(cmd, seek_delay(), kProbeSeek, true);
}

static void cmd_gettd() {
    if (!cd_disc_present()) {
        answer_error2(g_cd.stat_reg | 0x01, 0x80);
        return;
    }
    int lba;
    uint8_t p = g_cd.param_count >= 1 ? g_cd.param_fifo[0] : 0xAA;
    int track = p == 0xAA ? 0 : cd_from_bcd(p);
    // Track 0, 0xAA or no parameter asks for the end of the disc, taken from the sector count.
    lba = track == 0 ? iso_sector_count(g_cd.iso) : (int)iso_track_start_lba(g_cd.iso, track);
    uint8_t msf[3];
    lba_to_bcd_msf(lba + 150, msf);
    // Only minutes and seconds are sent and the sector is dropped: LBA 200000 is absolute 200150,
    // so the answer is 0x44, 0x28.
    uint8_t b[3] = {g_cd.stat_reg, msf[0], msf[1]};
    cd_signal(3, b, 3);
}

static void cmd_getlocl() {
    // The read_* fields already hold absolute disc time, so only the LBA needs the 150 sectors
    // added.
    int pos = g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba + 150
                                        : g_cd.read_min * 4500 + g_cd.read_sec * 75 + g_cd.read_sect;
    uint8_t b[8];
    lba_to_bcd_msf(pos, b);
    b[3] = g_cd.last_sector_raw_mode ? g_cd.last_sector_raw_mode : 2;
    b[4] = g_cd.last_sector_xa_file;
    b[5] = g_cd.last_sector_xa_channel;
    b[6] = g_cd.last_sector_xa_submode;
    b[7] = g_cd.last_sector_xa_coding;
    cd_signal(3, b, 8);
}

// The position comes from the playing track, else the running read, else the last sector read,
// else the Setloc target. Outside CD audio the drive counts as being in track 1, whose relative
// position equals the LBA.
static void cmd_getlocp() {
    int track = 1, lba, rel;
    if (g_cd.cdda_playing) {
        track = g_cd.cdda_track;
        lba = g_cd.cdda_lba;
        rel = lba - (int)iso_track_start_lba(g_cd.iso, track);
    } else {
        if (g_cd.reading)
            lba = cd_read_position_lba();
        else
            lba = g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba : g_cd.setloc_lba;
        rel = lba;
    }
    uint8_t b[8];
    b[0] = cd_bcd(track);
    b[1] = 0x01;
    // The relative time gets no 150 added; inside a pregap it is negative and shows as 00:00:00.
    lba_to_bcd_msf(rel, b + 2);
    lba_to_bcd_msf(lba + 150, b + 5);
    cd_signal(3, b, 8);
}

static void cmd_getid() {
    // The first answer does not depend on a disc; the check is made when the second response falls
    // due.
    answer(g_cd.stat_reg);
    schedule_plain(0x1A, kGetIdDelay);
}

// Second responses.
void cd_process_pending() {
    // The command is copied and the slot freed before any response is signalled. Status changes
    // that mark completion happen here, not when the command was issued.
    uint8_t cmd = g_cd.pending.cmd;
    g_cd.pending.active = 0;
    g_cd.pending.due = 0;
    g_cd.response_read = g_cd.response_count = 0;
    switch (cmd) {
        case 0x07:
            g_cd.stat_reg |= 0x02;
            cd_signal_stat(2, g_cd.stat_reg);
            break;
        case 0x08:
            // Clears the motor bit 0x02 as well as read, seek and play; the first answer still
            // showed the motor on.
            g_cd.stat_reg &= 0x1D;
            cd_signal_stat(2, g_cd.stat_reg);
            break;
        case 0x09:
            g_cd.stat_reg &= 0xDF;
            cd_signal_stat(2, g_cd.stat_reg);
            break;
        case 0x15:
        case 0x16:
            g_cd.setloc_pending = 0;
            g_cd.setloc_seek_far = 0;
            // The target has been reached, so the Setloc is used up, and the seek bit gives way to
            // 0x20.
            g_cd.stat_reg = (uint8_t)((g_cd.stat_reg & ~0x40) | 0x20);
            cd_signal_stat(2, g_cd.stat_reg);
            break;
        case 0x1A:
            if (!cd_disc_present()) {
                answer_error2(g_cd.stat_reg | 0x08, 0x80);
            } else {
                // Licensed Mode 2 disc, region letters of an American console.
                uint8_t b[8] = {g_cd.stat_reg, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
                cd_signal(2, b, 8);
            }
            break;
        default: cd_signal_stat(2, g_cd.stat_reg); break;  // Init, ReadTOC
    }
    cd_raise_test(true);
    if (cd_bisect_active()) cd_bisect_line("DONE", cmd, nullptr, 0);
}

void exec_command(uint8_t cmd) {
    cd_trace('C', 0, cmd);
    event_ring_record_aux(9, 17, cmd);
    // A command issued before the previous one's second response is due drops that response, along
    // with the status changes it would have made.
    if (g_cd.pending.active) {
        cd_trace('X', 0, g_cd.pending.cmd);
        g_cd.pending.active = 0;
    }
    // A full copy is kept because param_count is cleared before the history and trace lines are
    // written; the cmd_ helpers read the FIFO itself.
    uint8_t params[16];
    int count = g_cd.param_count < 0 ? 0 : (g_cd.param_count > 16 ? 16 : g_cd.param_count);
    std::memcpy(params, g_cd.param_fifo, sizeof params);
    g_cd.response_read = g_cd.response_count = 0;
    // A reference, so the masks below change the register itself and each answer after them
    // carries the new status.
    uint8_t &st = g_cd.stat_reg;
    switch (cmd) {
        case 0x01: cmd_getstat(); break;
        case 0x02: cmd_setloc(); break;
        case 0x03: cmd_play(); break;
        case 0x06:
        case 0x1B: cmd_read(cmd); break;
        case 0x07:
            // Starting a motor that already runs is an error with code 0x20, and no second
            // response follows.
            if (st & 0x02) {
                answer_error2(st | 0x01, 0x20);
            } else {
                answer(st);
                schedule(cmd, motor_delay(), kProbeMotor, true);
            }
            break;
        case 0x08:
            stop_all_audio_and_read();
            st &= 0x1F;
            answer(st);
            schedule(cmd, motor_delay(), kProbeStop, true);
            break;
        case 0x09: {
            // Must come before the stop, which ends the read that pause_delay measures from.
            int32_t d = pause_delay();
            stop_all_audio_and_read();
            st &= 0x5F;
            answer(st);
            schedule(cmd, d, kProbePause, true);
            break;
        }
        case 0x0A:
            stop_all_audio_and_read();
            // The status is rebuilt from nothing: motor on with a disc, shell open without one.
            st = cd_disc_present() ? 0x02 : 0x10;
            answer(st);
            schedule_plain(cmd, kInitDelay);
            break;
        case 0x0B:
            g_cd.cd_muted = 1;
            answer(st);
            break;
        case 0x0C:
            g_cd.cd_muted = 0;
            answer(st);
            break;
        case 0x0D:
            // With fewer than two parameters the filter stays as it was. The reset makes the next
            // matching sector start with clean decoder history.
            if (count >= 2) {
                g_cd.filter_file = params[0];
                g_cd.filter_channel = params[1];
                cd_xa_reset();
            }
            answer(st);
            break;
        case 0x0E:
            if (count >= 1) {
                g_cd.mode_reg = params[0];
                // Turning XA playback off also empties the CD input, so sound already queued there
                // does not play on.
                if (!(g_cd.mode_reg & 0x40)) {
                    cd_xa_reset();
                    spu_cd_audio_reset();
                }
            }
            answer(st);
            break;
        case 0x0F: {
            uint8_t b[5] = {st, g_cd.mode_reg, 0x00, g_cd.filter_file, g_cd.filter_channel};
            cd_signal(3, b, 5);
            break;
        }
        case 0x10: cmd_getlocl(); break;
        case 0x11: cmd_getlocp(); break;
        case 0x13: {
            // An empty drive, or an image that reports no tracks, still answers with first and
            // last track 1.
            int tracks = g_cd.iso ? iso_track_count(g_cd.iso) : 1;
            if (tracks < 1) tracks = 1;
            uint8_t b[3] = {st, 0x01, cd_bcd(tracks)};
            cd_signal(3, b, 3);
            break;
        }
        case 0x14: cmd_gettd(); break;
        case 0x15:
        case 0x16: cmd_seek(cmd); break;
        case 0x19:
            if (count >= 1 && params[0] == 0x20) {
                static const uint8_t version[4] = {0x94, 0x09, 0x19, 0xC0};
                cd_signal(3, version, 4);
            } else {
                answer(st);
            }
            break;
        case 0x1A: cmd_getid(); break;
        case 0x1E:
            answer(st);
            schedule_plain(cmd, kReadTocDelay);
            break;
        default: answer_error(st | 0x01); break;
    }
    // Cleared only after the handlers have read their parameters, so the next command starts with
    // an empty FIFO.
    g_cd.param_count = 0;
    cd_raise_test(true);
    cd_history('C', cmd, params, count);
    if (cd_bisect_active()) cd_bisect_line("ISSUE", cmd, params, count);
}
