#pragma once
// Audio pipeline trace: four PCM taps (rings of stereo frames with level
// counts) and an event ring with counters, read back only by the debug server.
// Tap 0 final SPU output, 1 CD audio into the SPU, 2 host output, 3 dry voice
// sum. Tap 2 is written from the host audio thread, everything else from the
// emulation thread, all without locks: readers accept torn values.
#include <cstdint>
#include <string>

constexpr int AUDIO_TRACE_TAPS = 4;
constexpr uint32_t AUDIO_TAP_RING_FRAMES = 1u << 22;  // 4,194,304 stereo frames (95 s)
constexpr uint32_t AUDIO_EVENT_RING_SIZE = 1u << 19;  // 524,288 events

struct AudioTraceEvent {
    uint64_t sequence;
    uint64_t tap0_frames;  // tap 0 frames written when the event came
    uint32_t frame;        // the last frame number given to audio_trace_note_frame
    uint16_t type;
    uint16_t zero;
    uint32_t value;
    uint32_t argument;
};

struct AudioTraceStats {
    uint64_t frames_written[AUDIO_TRACE_TAPS];
    uint64_t nonsilent_frames[AUDIO_TRACE_TAPS];
    uint64_t loud_frames[AUDIO_TRACE_TAPS];
    int32_t peak[AUDIO_TRACE_TAPS];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater, queue_lowater;  // lowater 0 while never set
    uint64_t mute_events, unmute_events, events;
};

// Zeroes every counter (not the ring contents). Called at start-up.
void audio_trace_init();
// Appends count interleaved stereo frames to the tap's ring.
void audio_trace_pcm(int tap, const int16_t *frames, int count);
void audio_trace_event(uint32_t type, uint32_t value, uint32_t argument);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
void audio_trace_get_stats(AudioTraceStats *out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total();
// The newest min(max, total, ring size) events, oldest first; returns the count.
int audio_trace_events_get(AudioTraceEvent *out, int max);
// Writes frames of a tap as a 16-bit stereo WAV file at the tap's rate, the
// file replaced atomically. start < 0: from the oldest frame held; else from
// frame `start` (or the oldest held, if later). max_frames 0: all. Returns the
// frames written, or -1 (bad tap or path, empty tap, start at or past the
// total, failed write: then `error` says why when given).
int64_t audio_trace_dump_wav(int tap, const char *path, int64_t start, int64_t max_frames,
                             std::string *error = nullptr);
