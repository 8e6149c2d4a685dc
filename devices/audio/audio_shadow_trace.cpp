// The audio trace's PCM taps, event ring and counters. Fixed rings written
// with plain stores on every render: no allocation, no locks.
#include <cstring>

#include "devices/audio/audio_shadow_trace.h"
#include "devices/audio/audio_trace.h"

// Records PCM and events into fixed rings that overwrite their oldest entries, and keeps running
// totals beside them. audio_trace_pcm fills one tap and its level counts; audio_trace_event stamps
// each event with tap 0's frame total and the last noted frame number, which lets events be lined
// up with the sound. Totals go on growing past the ring sizes, and a ring slot is the total masked
// by the size, so both sizes must stay powers of two. The tap counters are atomics, while the
// event state is plain and belongs to one thread.
AudioTap s_taps[AUDIO_TRACE_TAPS];
int s_tap_rate[AUDIO_TRACE_TAPS] = {44100, 44100, 44100, 44100};

namespace {

AudioTraceEvent s_events[AUDIO_EVENT_RING_SIZE];
uint64_t s_event_head;
uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
// The low mark starts at the largest value so that the first queue size recorded replaces it.
uint32_t s_queue_hiwater, s_queue_lowater = 0xFFFFFFFFu;
uint32_t s_noted_frame;

bool valid_tap(int tap) { return tap >= 0 && tap < AUDIO_TRACE_TAPS; }

}  // namespace

// Tap rates are left alone, so a rate set earlier survives.
void audio_trace_init() {
    for (AudioTap &t : s_taps) {
        t.written.store(0, std::memory_order_relaxed);
        t.nonsilent.store(0, std::memory_order_relaxed);
        t.loud.store(0, std::memory_order_relaxed);
        t.peak.store(0, std::memory_order_relaxed);
    }
    s_event_head = 0;
    s_noted_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_pcm(int tap, const int16_t *frames, int count) {
    if (!valid_tap(tap) || !frames || count <= 0) return;
    AudioTap &t = s_taps[tap];
    // Reserving the frames first keeps two writers of tap 2 (the audio thread
    // and the mute block) out of each other's ring slots.
    const uint64_t written = t.written.fetch_add((uint64_t)count, std::memory_order_relaxed);
    uint64_t nonsilent = 0, loud = 0;
    int32_t peak = 0;
    for (int i = 0; i < count; i++) {
        const int16_t l = frames[2 * i], r = frames[2 * i + 1];
        // Frame 4194304 lands in slot 0 again. Cutting the total to 32 bits first does no harm,
        // because the ring size divides 2^32.
        const uint32_t at = (uint32_t)(written + (uint64_t)i) & (AUDIO_TAP_RING_FRAMES - 1);
        t.ring[2 * at] = l;
        t.ring[2 * at + 1] = r;
        // Widened before negating, since -32768 has no positive int16_t counterpart; the peak can
        // therefore be 32768.
        const int32_t ml = l < 0 ? -(int32_t)l : l;
        const int32_t mr = r < 0 ? -(int32_t)r : r;
        const int32_t m = ml > mr ? ml : mr;
        nonsilent += m > 0;
        loud += m > 256;
        peak = m > peak ? m : peak;
    }
    t.nonsilent.fetch_add(nonsilent, std::memory_order_relaxed);
    t.loud.fetch_add(loud, std::memory_order_relaxed);
    int32_t old = t.peak.load(std::memory_order_relaxed);
    // A failed exchange reloads old, so the loop ends once this peak is stored or another writer
    // has stored one at least as high.
    while (peak > old && !t.peak.compare_exchange_weak(old, peak, std::memory_order_relaxed)) {}
}

void audio_trace_event(uint32_t type, uint32_t value, uint32_t argument) {
    // The sequence number is the head before it advances, so a reader can tell which event a slot
    // holds after the ring has wrapped.
    AudioTraceEvent &e = s_events[s_event_head & (AUDIO_EVENT_RING_SIZE - 1)];
    e.sequence = s_event_head;
    e.tap0_frames = s_taps[0].written.load(std::memory_order_relaxed);
    e.frame = s_noted_frame;
    e.type = (uint16_t)type;
    e.zero = 0;
    e.value = value;
    e.argument = argument;
    s_event_head++;
    // Types without a case are still recorded in the ring. Type 2 alone moves the queue marks,
    // with argument taken as the queue size.
    switch (type) {
        case 2:
            s_pump_calls++;
            if (argument > s_queue_hiwater) s_queue_hiwater = argument;
            if (argument < s_queue_lowater) s_queue_lowater = argument;
            break;
        case 3: s_pump_skips++; break;
        case 4: s_underruns++; break;
        case 5: s_mute_events++; break;
        case 6: s_unmute_events++; break;
        default: break;
    }
}

void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

void audio_trace_set_tap_rate(int tap, int rate) {
    // A rate of 0 is ignored and the old one kept; the WAV dump writes this rate into its header.
    if (valid_tap(tap) && rate != 0) s_tap_rate[tap] = rate;
}

int audio_trace_tap_rate(int tap) { return valid_tap(tap) ? s_tap_rate[tap] : 44100; }

void audio_trace_get_stats(AudioTraceStats *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < AUDIO_TRACE_TAPS; i++) {
        out->frames_written[i] = s_taps[i].written.load(std::memory_order_relaxed);
        out->nonsilent_frames[i] = s_taps[i].nonsilent.load(std::memory_order_relaxed);
        out->loud_frames[i] = s_taps[i].loud.load(std::memory_order_relaxed);
        out->peak[i] = s_taps[i].peak.load(std::memory_order_relaxed);
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    // The start value means no size was recorded and is reported as 0.
    out->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
    out->mute_events = s_mute_events;
    out->unmute_events = s_unmute_events;
    out->events = s_event_head;
}

// Counts frames ever written, which can exceed what the ring still holds.
uint64_t audio_trace_tap_total(int tap) {
    return valid_tap(tap) ? s_taps[tap].written.load(std::memory_order_relaxed) : 0;
}

uint64_t audio_trace_events_total() { return s_event_head; }

int audio_trace_events_get(AudioTraceEvent *out, int max) {
    if (!out || max <= 0) return 0;
    uint64_t n = s_event_head;
    if (n > AUDIO_EVENT_RING_SIZE) n = AUDIO_EVENT_RING_SIZE;
    if (n > (uint64_t)max) n = (uint64_t)max;
    // With 600000 events recorded and max 1000, n is 1000 and the copy runs from event 599000 to
    // 599999.
    const uint64_t first = s_event_head - n;
    for (uint64_t i = 0; i < n; i++) out[i] = s_events[(first + i) & (AUDIO_EVENT_RING_SIZE - 1)];
    return (int)n;
}
