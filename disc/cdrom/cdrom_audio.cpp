// The drive as the sound processor's CD input: XA-ADPCM sectors decoded and
// resampled to 44,100 Hz, and CD audio tracks played at single speed.
#include <cstring>

#include "devices/audio/audio_trace.h"
#include "devices/spu/spu.h"
#include "disc/cdrom/cdrom_internal.h"
#include "disc/image/iso_reader_c.h"

// Turns disc sectors into 44,100 Hz stereo frames along two paths that meet at the volume matrix
// and spu_cd_audio_push. XA sectors are handed in one at a time, filtered, decoded into s_decoded
// and resampled into s_output, while the predictor history in g_cd carries over between sectors of
// one stream. CD audio is paced by process_cdda_stream, which counts guest cycles down and plays a
// sector when a period has run out. Both paths write s_output, so one sector must be pushed before
// the next is prepared.
constexpr int kXaMaxDecoded = 4032;  // mono frames of one sector
// A mono sector holds 18 groups of 8 units of 28 samples, 4032 frames, and 4032 * 44100 / 18900 =
// 9408. Stereo at 37,800 Hz needs far less: 2016 frames become 2352.
constexpr int kXaMaxOutput = 9408;   // 18,900 Hz mono resampled to 44,100 Hz
constexpr int kCddaFrames = 588;     // stereo frames in a 2352-byte sector
constexpr int kCddaMaxPerCall = 16;  // backlog beyond this is dropped
constexpr int32_t kOutRate = 44100;
static const int kK0[4] = {0, 60, 115, 98};
static const int kK1[4] = {0, 0, -52, -55};

// Decode and resample buffers: one sector at a time, never allocated per sector.
static int16_t s_decoded[kXaMaxDecoded * 2];
static int16_t s_output[kXaMaxOutput * 2];

// Clearing the active flag makes the next accepted sector count as a new stream, and the zeroed
// history keeps its first samples from being predicted from the old one.
void cd_xa_reset() {
    g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = 0;
    g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
    g_cd.xa_stream_file = g_cd.xa_stream_channel = g_cd.xa_stream_coding = 0xFF;
    g_cd.xa_stream_active = 0;
}

void cd_cdda_stop() {
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_delay = 0;
    g_cd.cdda_data_end_pending = 0;
}

// The delay starts at a full period, so the first sector sounds one single-speed sector time after
// the start. From then on cdda_lba is the next sector to play.
void cd_cdda_start(int track, int lba) {
    g_cd.cdda_playing = 1;
    g_cd.cdda_track = track;
    g_cd.cdda_lba = lba;
    g_cd.cdda_delay = kCdSectorPeriod1x;
    g_cd.cdda_data_end_pending = 0;
}

int cdrom_xa_stream_active() { return g_cd.xa_stream_active; }

static int16_t clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The four volumes form a matrix: v[0] left to left, v[1] left to right, v[2] right to left, v[3]
// right to right. 0x80 is unity, so the straight-through setting returns early. Larger values can
// overshoot: 20000 at 0xFF gives 39843, which is clamped to 32767.
void cd_apply_volume(int16_t *frames, int count) {
    const uint8_t *v = g_cd.decode_vol;
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    for (int i = 0; i < count; i++) {
        int32_t l = frames[2 * i], r = frames[2 * i + 1];
        frames[2 * i] = clamp16((l * v[0] >> 7) + (r * v[2] >> 7));
        frames[2 * i + 1] = clamp16((l * v[1] >> 7) + (r * v[3] >> 7));
    }
}

// Reports every run of more than 63 silent frames to the audio trace.
static void trace_silence(const int16_t *frames, int count, int lba, uint32_t tag) {
    int run_start = -1;
    // The loop runs one step past the last frame, where `silent` is forced false without reading
    // the buffer, so a run reaching the end is still reported.
    for (int i = 0; i <= count; i++) {
        bool silent = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (silent && run_start < 0) run_start = i;
        if (!silent && run_start >= 0) {
            int len = i - run_start;
            // The length fills the low 14 bits and the start the 14 above. A start stays below
            // 9408, so bit 28 is free for the tag that marks resampled output.
            if (len > 63)
                audio_trace_event(9, (uint32_t)lba,
                                  tag | ((uint32_t)run_start << 14) | (uint32_t)(len > 0x3FFF ? 0x3FFF : len));
            run_start = -1;
        }
    }
}

// One sound unit of 28 samples; `hist` is {last, second-to-last}.
static void decode_unit(const uint8_t *group, int unit, int32_t *hist, int16_t *out, int stride) {
    uint8_t header = group[4 + unit];
    int range = header & 0x0F, filter = (header >> 4) & 3;
    // A range of 0 shifts the nibble up by 12, so 7 becomes 28672; ranges above 12 use no shift.
    int shift = range <= 12 ? 12 - range : 0;
    for (int k = 0; k < 28; k++) {
        // The units are interleaved: each 4-byte row holds sample k of all eight, two to a byte,
        // with the odd unit in the high nibble.
        uint8_t byte = group[16 + 4 * k + unit / 2];
        int nib = (unit & 1) ? byte >> 4 : byte & 0x0F;
        int32_t s = (int32_t)((uint32_t)nib << 28) >> 28;  // sign-extend the nibble
        s = (int32_t)((uint32_t)s << shift);
        // The prediction weights are in 64ths, and 32 rounds. With filter 1 and a last sample of
        // 1000 it adds (60000 + 32) >> 6 = 938. The clamped result goes into the history, so later
        // samples build on what was really output.
        s += (hist[0] * kK0[filter] + hist[1] * kK1[filter] + 32) >> 6;
        int16_t v = clamp16(s);
        hist[1] = hist[0];
        hist[0] = v;
        out[k * stride] = v;
    }
}

// Returns decoded frames (stereo interleaved in s_decoded).
static int decode_sector(const uint8_t *raw, bool stereo) {
    int frames = 0;
    for (int g = 0; g < 18; g++) {
        // The first 24 bytes are the sync pattern, header and subheader; the 128-byte sound groups
        // follow.
        const uint8_t *group = raw + 24 + 128 * g;
        if (stereo) {
            for (int pair = 0; pair < 4; pair++) {
                decode_unit(group, 2 * pair, g_cd.xa_hist_l, &s_decoded[2 * frames], 2);
                decode_unit(group, 2 * pair + 1, g_cd.xa_hist_r, &s_decoded[2 * frames + 1], 2);
                frames += 28;
            }
        } else {
            for (int u = 0; u < 8; u++) {
                decode_unit(group, u, g_cd.xa_hist_l, &s_decoded[2 * frames], 2);
                for (int k = 0; k < 28; k++) s_decoded[2 * (frames + k) + 1] = s_decoded[2 * (frames + k)];
                frames += 28;
            }
        }
    }
    // Mono decoding advances only the left history, so it is mirrored to keep both channels equal.
    if (!stereo) {
        g_cd.xa_hist_r[0] = g_cd.xa_hist_l[0];
        g_cd.xa_hist_r[1] = g_cd.xa_hist_l[1];
    }
    return frames;
}

// Linear interpolation to 44,100 Hz.
static int resample(int in_frames, int32_t rate) {
    int out = 0, j = 0;
    int32_t phase = 0;
    while (out < kXaMaxOutput && j < in_frames) {
        int nj = j + 1 < in_frames ? j + 1 : j;
        for (int c = 0; c < 2; c++) {
            int32_t a = s_decoded[2 * j + c], b = s_decoded[2 * nj + c];
            s_output[2 * out + c] = (int16_t)(a + (b - a) * phase / kOutRate);
        }
        out++;
        phase += rate;
        if (phase >= kOutRate) {
            phase -= kOutRate;
            j++;
        }
    }
    return out;
}

int maybe_deliver_xa_audio(const uint8_t *raw, int lba, uint8_t mode, uint8_t file, uint8_t channel, uint8_t submode,
                           uint8_t coding) {
    // Both submode bits, 0x40 and 0x04, must be set. A 0 tells the caller that the sector was not
    // played as XA audio, which is also the answer while the drive is muted.
    if (!(g_cd.mode_reg & 0x40) || g_cd.cd_muted || mode != 2 || (submode & 0x44) != 0x44) return 0;
    uint32_t id = (uint32_t)file << 16 | (uint32_t)channel << 8 | coding;
    if ((g_cd.mode_reg & 0x08) && (file != g_cd.filter_file || channel != g_cd.filter_channel)) {
        cd_trace('a', 0, id);
        return 0;
    }
    int rate_sel = (coding >> 2) & 3;
    if (rate_sel > 1 || (coding & 0x30)) {
        cd_trace('X', 0, id);
        return 0;
    }
    bool stereo = coding & 1;
    int32_t rate = rate_sel == 0 ? 37800 : 18900;
    // A change of file, channel or coding starts a new stream with empty history; otherwise the
    // prediction runs on across the sector boundary.
    if (!(g_cd.xa_stream_active && file == g_cd.xa_stream_file && channel == g_cd.xa_stream_channel &&
          coding == g_cd.xa_stream_coding)) {
        cd_xa_reset();
        g_cd.xa_stream_file = file;
        g_cd.xa_stream_channel = channel;
        g_cd.xa_stream_coding = coding;
        g_cd.xa_stream_active = 1;
    }
    int decoded = decode_sector(raw, stereo);
    trace_silence(s_decoded, decoded, lba, 0);
    int out = resample(decoded, rate);
    cd_apply_volume(s_output, out);
    trace_silence(s_output, out, lba, 0x10000000u);
    spu_cd_audio_push(s_output, out);
    cd_trace('A', 0, (uint32_t)file << 24 | (uint32_t)channel << 16 | (uint32_t)coding << 8 | ((out / 32) & 0xFF));
    return 1;
}

// --- CD audio ---

static void report_position(const int16_t *frames) {
    int abs_pos = g_cd.cdda_lba + 150;
    if (abs_pos < 0) abs_pos = 0;
    int sector_in_second = abs_pos % 75;
    // Reports come every tenth sector of a second, eight a second, and are skipped while an
    // interrupt is unacknowledged. Sectors 0, 20, 40 and 60 give the absolute position; 10, 30, 50
    // and 70 give the position in the track.
    if (!(g_cd.mode_reg & 0x04) || g_cd.irq_flag != 0 || sector_in_second % 10 != 0) return;
    int track_start = (int)iso_track_start_lba(g_cd.iso, g_cd.cdda_track);
    int pos = abs_pos;
    bool relative = (sector_in_second / 10) & 1;
    if (relative) pos = g_cd.cdda_lba - track_start;
    if (pos < 0) pos = 0;
    int peak = 0;
    for (int i = 0; i < 2 * kCddaFrames; i++) {
        int a = frames[i] < 0 ? -frames[i] : frames[i];
        if (a > peak) peak = a;
    }
    // Negating -32768 gives 32768, which would spill into the top bit of the two-byte peak.
    if (peak > 0x7FFF) peak = 0x7FFF;
    // A relative position adds 0x80 to the seconds: 4585 sectors become 0x01, 0x81, 0x10. The
    // third byte is 0 while still before the track's start.
    uint8_t b[8] = {g_cd.stat_reg,
                    cd_bcd(g_cd.cdda_track),
                    (uint8_t)(g_cd.cdda_lba >= track_start ? 1 : 0),
                    cd_bcd(pos / 4500),
                    (uint8_t)(cd_bcd(pos / 75 % 60) + (relative ? 0x80 : 0)),
                    cd_bcd(pos % 75),
                    (uint8_t)(peak & 0xFF),
                    (uint8_t)(peak >> 8)};
    cd_signal(1, b, 8);
}

// Called after cdda_lba has moved on. A track ends where the next one's pregap begins, the last at
// the end of the image; a pregap address or sector count of 0 also counts as ended.
static bool track_ended() {
    int tracks = iso_track_count(g_cd.iso);
    if (g_cd.cdda_track < tracks) {
        int next_pregap = (int)iso_track_pregap_lba(g_cd.iso, g_cd.cdda_track + 1);
        return next_pregap == 0 || g_cd.cdda_lba >= next_pregap;
    }
    int count = iso_sector_count(g_cd.iso);
    return count == 0 || g_cd.cdda_lba >= count;
}

static void end_of_track() {
    int next = g_cd.cdda_track + 1;
    if ((g_cd.mode_reg & 0x02) || next > iso_track_count(g_cd.iso) || !iso_track_is_audio(g_cd.iso, next)) {
        cd_cdda_stop();
        g_cd.stat_reg &= 0x7F;
        // Must follow cd_cdda_stop, which clears this flag. If an interrupt is still
        // unacknowledged, the flag stays set and process_cdda_stream sends the end signal later.
        g_cd.cdda_data_end_pending = 1;
        if (g_cd.irq_flag == 0) {
            cd_signal_stat(4, g_cd.stat_reg);
            g_cd.cdda_data_end_pending = 0;
        }
        return;
    }
    // Only the number changes: cdda_lba runs on, so the next track's pregap is played too.
    g_cd.cdda_track = next;
}

static void play_one_sector() {
    static uint8_t raw[2352];
    int16_t *frames = s_output;
    if (iso_read_raw_sector(g_cd.iso, g_cd.cdda_lba, raw, 2352)) {
        for (int i = 0; i < 2 * kCddaFrames; i++) frames[i] = (int16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
    } else {
        std::memset(frames, 0, sizeof(int16_t) * 2 * kCddaFrames);
    }
    // Comes before muting and volume, so the reported peak is that of the disc's own samples.
    report_position(frames);
    if (g_cd.cd_muted) std::memset(frames, 0, sizeof(int16_t) * 2 * kCddaFrames);
    cd_apply_volume(frames, kCddaFrames);
    spu_cd_audio_push(frames, kCddaFrames);
    g_cd.cdda_sectors_played++;
    cd_trace('a', 0, (uint32_t)g_cd.cdda_lba, (uint8_t)g_cd.cdda_track);
    // Adding to the delay instead of setting it keeps any lateness: a sector played 100 cycles
    // late makes the next wait 100 cycles less.
    g_cd.cdda_delay += kCdSectorPeriod1x;
    g_cd.cdda_lba++;
    if (track_ended()) end_of_track();
}

void process_cdda_stream(uint32_t elapsed) {
    if (g_cd.cdda_playing) {
        g_cd.cdda_delay -= (int32_t)elapsed;
        int played = 0;
        while (g_cd.cdda_playing && g_cd.cdda_delay <= 0 && played < kCddaMaxPerCall) {
            play_one_sector();
            played++;
        }
        // After 16 sectors in one call the remaining backlog is dropped and a fresh period begins.
        if (g_cd.cdda_playing && g_cd.cdda_delay <= 0) g_cd.cdda_delay = kCdSectorPeriod1x;
    }
    // Stands outside the playing test because playback has already stopped when an end signal is
    // waiting.
    if (g_cd.cdda_data_end_pending && g_cd.irq_flag == 0) {
        cd_signal_stat(4, g_cd.stat_reg);
        g_cd.cdda_data_end_pending = 0;
    }
}
