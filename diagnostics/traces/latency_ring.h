#pragma once
// The latency ring: host time stamps of each frame's input sampling, pacing
// and buffer swap, for the last 4,096 frames (frame n in slot n mod 4,096),
// recorded from process start. Times are host clock ticks
// (platform/host_clock.h). Emulation thread only.
#include <cstddef>
#include <cstdint>

struct LatencyEntry {
    uint64_t input;       // input sampled (or re-stamped)
    uint64_t paced;       // mark 1: after pacing
    uint64_t swap_begin;  // mark 2: before the buffer swap
    uint64_t swap_end;    // mark 3: after it
    uint64_t seq;         // the frame's number
};
constexpr uint32_t kLatencyRingSize = 4096;

// Begins a frame; returns the input stamp.
uint64_t latency_ring_frame_begin();
// Stamps mark 1, 2 or 3 of the newest frame (others are ignored).
void latency_ring_mark(int mark);
void latency_ring_restamp_input();
// Copies the newest frame's entry into `out` and returns the number of frames
// begun (0: none yet, `out` untouched).
uint64_t latency_ring_newest(LatencyEntry *out);
void latency_ring_set_backend(const char *name);  // at most 15 characters kept
void latency_ring_set_present_mode(int mode);
// Back to the start-up state: no frame, backend "?", present mode 1 (tests).
void latency_ring_reset();
// {"backend":..,"present_mode":..,"frames":..,"frame_period":{..},...}
// over the last `window` frames (0 or less: 240).
std::size_t latency_ring_summary_json(char *buffer, std::size_t size, int window);
// [{"f":..,"input":..,...},...] of the last `count` frames (0 or less: 120),
// in microseconds from the first listed frame's input.
std::size_t latency_ring_dump_json(char *buffer, std::size_t size, int count);
