// CD audio ring between the drive and the SPU mixer: 8 s of stereo frames;
// the drive never blocks, excess frames overwrite the oldest ones.
#include <cstring>

#include "devices/audio/audio_trace.h"
#include "devices/spu/spu_internal.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/snapshot_codec.h"

// Queues stereo frames in a fixed ring until the mixer takes them, and saves or restores what is
// queued. Pushing copies blocks in at write_pos, and pulling takes one frame out at read_pos. The
// two positions are equal both when the ring is empty and when it is full, so frame_count is what
// tells these apart and must change with them. The push, overflow and underflow totals are not
// part of the snapshot.
SpuCdRing g_spu_cd;

// Frames outside the live window [read_pos, read_pos + frame_count) are never
// read, so emptying the ring needs no clearing of its 1.4 MB of frames.
void spu_cd_audio_reset() {
    g_spu_cd.write_pos = g_spu_cd.read_pos = g_spu_cd.frame_count = 0;
    g_spu_cd.push_frames = g_spu_cd.overflow_frames = g_spu_cd.underflow_frames = 0;
}

void spu_cd_audio_push(const int16_t *frames, int count) {
    if (!frames || count <= 0) return;
    const uint32_t cap = SPU_CD_RING_FRAMES;
    uint32_t n = (uint32_t)count;
    const int16_t *src = frames;
    // A push larger than the ring keeps only its newest frames: of 352,802 frames, the first two
    // are skipped and counted as overflow.
    if (n > cap) {
        g_spu_cd.overflow_frames += n - cap;
        src += 2 * (size_t)(n - cap);
        n = cap;
    }
    if (g_spu_cd.frame_count + n > cap) {
        // With 352,790 frames queued and 30 arriving, excess is 20: read_pos skips the 20 oldest
        // and frame_count drops to 352,770, which leaves room for exactly 30.
        uint32_t excess = g_spu_cd.frame_count + n - cap;
        g_spu_cd.read_pos = (g_spu_cd.read_pos + excess) % cap;
        g_spu_cd.overflow_frames += excess;
        g_spu_cd.frame_count = cap - n;
    }
    uint32_t first = cap - g_spu_cd.write_pos;
    if (first > n) first = n;
    // The copy splits at the end of the ring, and the rest goes to frame 0; without a wrap the
    // second copy moves zero bytes. A frame is two 16-bit samples, hence the factors 2 and 4.
    std::memcpy(g_spu_cd.frames + 2 * (size_t)g_spu_cd.write_pos, src, 4 * (size_t)first);
    std::memcpy(g_spu_cd.frames, src + 2 * (size_t)first, 4 * (size_t)(n - first));
    g_spu_cd.write_pos = (g_spu_cd.write_pos + n) % cap;
    g_spu_cd.frame_count += n;
    // Uses count, not n, so skipped frames are included.
    g_spu_cd.push_frames += (uint64_t)count;
    audio_trace_pcm(1, frames, count);
    audio_trace_event(7, (uint32_t)psx_cycle_count, g_spu_cd.frame_count);
}

bool spu_cd_audio_pull(int16_t *l, int16_t *r) {
    if (g_spu_cd.frame_count == 0) {
        *l = *r = 0;
        // Running dry counts as underflow only while SPUCNT bit 0 enables CD audio and something
        // has been pushed since the last reset.
        if ((g_spu.regs[SPU_R_SPUCNT] & 1) && g_spu_cd.push_frames > 0) g_spu_cd.underflow_frames++;
        return false;
    }
    *l = g_spu_cd.frames[2 * (size_t)g_spu_cd.read_pos];
    *r = g_spu_cd.frames[2 * (size_t)g_spu_cd.read_pos + 1];
    // The read position stays inside the ring (every writer keeps it there).
    if (++g_spu_cd.read_pos == SPU_CD_RING_FRAMES) g_spu_cd.read_pos = 0;
    g_spu_cd.frame_count--;
    return true;
}

uint32_t spu_cd_snapshot_bytes() { return 4 + 4 * g_spu_cd.frame_count; }

uint32_t spu_cd_snapshot_write(uint8_t *buffer) {
    if (!buffer) return 0;
    SnapWriter w{buffer};
    uint32_t count = g_spu_cd.frame_count;
    w.field("frame_count", count);
    for (uint32_t i = 0; i < count; i++) {
        // Unrolls the ring, so the record does not depend on where read_pos stood.
        const size_t at = 2 * (size_t)((g_spu_cd.read_pos + i) % SPU_CD_RING_FRAMES);
        w.field("left", g_spu_cd.frames[at]);
        w.field("right", g_spu_cd.frames[at + 1]);
    }
    return spu_cd_snapshot_bytes();
}

int spu_cd_snapshot_read(const uint8_t *buffer, size_t length) {
    if (!buffer || length < 4) return 0;
    SnapReader header{buffer, buffer + 4};
    uint32_t count = 0;
    header.field("frame_count", count);
    // A count of 3 needs exactly 16 bytes. The limit on count keeps the loop below inside the
    // ring, and a refusal here comes before anything is changed.
    if (count > (uint32_t)SPU_CD_RING_FRAMES || length != 4 + 4 * (size_t)count) return 0;
    SnapReader r{buffer + 4, buffer + length};
    for (uint32_t i = 0; i < 2 * count; i++) r.field("sample", g_spu_cd.frames[i]);
    g_spu_cd.read_pos = 0;
    // A full ring wraps write_pos to 0, level with read_pos.
    g_spu_cd.write_pos = count % SPU_CD_RING_FRAMES;
    g_spu_cd.frame_count = count;
    return 1;
}
