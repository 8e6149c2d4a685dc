// A tap's frames as a WAV file. The whole file is built in memory and
// replaced atomically, so a failed write never leaves a truncated dump.
#include <cstring>
#include <string>

#include "devices/audio/audio_shadow_trace.h"
#include "devices/audio/audio_trace.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_wav.h"

int64_t audio_trace_dump_wav(int tap, const char *path, int64_t start, int64_t max_frames, std::string *error) {
    if (tap < 0 || tap >= AUDIO_TRACE_TAPS || !path || !*path) return -1;
    const AudioTap &t = s_taps[tap];
    const uint64_t written = t.written.load(std::memory_order_relaxed);  // tap 2 may still grow
    if (written == 0) return -1;
    const uint64_t available = written < AUDIO_TAP_RING_FRAMES ? written : AUDIO_TAP_RING_FRAMES;
    uint64_t first = written - available;
    if (start >= 0 && (uint64_t)start > first) first = (uint64_t)start;
    if (first >= written) return -1;
    uint64_t count = written - first;
    if (max_frames > 0 && (uint64_t)max_frames < count) count = (uint64_t)max_frames;

    if (!psx_wav_fits(4 * count)) {  // older frames than a WAV can hold are left out
        count = kPsxWavMaxDataBytes / 4;
        first = written - count;
    }
    std::string bytes = psx_wav_header((uint32_t)s_tap_rate[tap], 2, (uint32_t)(4 * count));
    const size_t header = bytes.size();
    bytes.resize(header + 4 * count);
    uint64_t done = 0;
    while (done < count) {  // contiguous pieces across the ring's wrap
        const uint32_t at = (uint32_t)((first + done) & (AUDIO_TAP_RING_FRAMES - 1));
        uint64_t piece = AUDIO_TAP_RING_FRAMES - at;
        if (piece > count - done) piece = count - done;
        std::memcpy(&bytes[header + 4 * done], &t.ring[2 * at], 4 * piece);
        done += piece;
    }
    if (!psx_write_file_atomic(path, bytes, error)) return -1;
    return (int64_t)count;
}
