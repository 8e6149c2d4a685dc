#pragma once
// The interpreted/compiled boundary probe: compiled overlay code notes every
// guest call it hands back to the dispatcher. For each crossing at a watched
// PC it counts per host frame (crossings, those at 0x8001A954, nesting depth,
// host stack in use), closes each frame into a summary ring and appends a
// detail ring; it can stop the run when a frame exceeds an armed limit.
// Emulation thread only.
#include <cstddef>
#include <cstdint>

struct CPUState;

// phase 0 before the call, 1 after it.
void dirty_ram_xprobe_call_note(CPUState *ctx, uint32_t target, uint32_t expected_return, int phase);
// The state as one JSON object, never more than `size` bytes (with the zero);
// returns the length written.
int dirty_ram_xprobe_json(char *buffer, std::size_t size);
// Sets the limits (crossings per frame, host stack KiB, warm-up frames; 0 or
// less switches a limit off) and clears the trip.
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb_trip, int warmup_frames);
// Replaces the watch list with the PCs in `text` (any C base, separated by
// blanks, tabs, commas or semicolons; at most 32; stops at the first piece
// that is not a number). PSX_XPROBE_WATCH is not consulted afterwards.
void dirty_ram_xprobe_watch_set(const char *text);
int dirty_ram_xprobe_watch_count();
int dirty_ram_xprobe_watch_get(int index, uint32_t *pc);

// Rings and records, for readers and tests.
struct XprobeSummary {
    uint32_t frame, crossings, crossings_a954, depth_max, stack_kb_max;
    uint64_t cycles;
};
struct XprobeDetail {
    uint64_t cycle;
    uint32_t frame, pc, value, sp, reg, ra, stack_kb, i_stat, i_mask;
    int32_t depth;
    uint32_t kind;  // the phase: 0 before the call, 1 after
};
constexpr uint32_t kXprobeSummaryCap = 512;
constexpr uint32_t kXprobeDetailCap = 16384;
// Copies the summary or detail record with sequence `seq` when still held.
bool dirty_ram_xprobe_summary(uint64_t seq, XprobeSummary *out);
bool dirty_ram_xprobe_detail(uint64_t seq, XprobeDetail *out);
uint64_t dirty_ram_xprobe_summary_total();
uint64_t dirty_ram_xprobe_detail_total();
// Forgets everything, the watch list and the switches included (tests).
void dirty_ram_xprobe_reset();
