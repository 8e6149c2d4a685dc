#pragma once
// Determinism self-check: during ordinary offline play it takes a snapshot,
// records the inputs and state digests of the following span of frames, loads
// the snapshot again and replays the span several times with the recorded
// inputs, then compares the digests frame by frame and prints a verdict line
// ("psxtovrel: selfcheck win#N PASS ..." or "... FAIL ..."). Windows repeat
// at a fixed interval. Optionally pad 0 is driven by pseudo-random button
// mashing, and a fault can be injected to show that a difference is caught.
//
// Switched on by PSX_RB_SELFCHECK (PSX_RB_SELFCHECK_INTERVAL, _SPAN, _FAULT,
// _PRIME, _MASH, _MASH_RATE, _MASH_SEED tune it). Needs the HLE scheduler; off
// for good once netplay runs. Snapshots and loads happen only at the interrupt
// safe point or after presentation. Emulation thread only.
#include <cstdint>

struct CPUState;

// Reads the settings and arms the check (start-up).
void psx_selfcheck_init(CPUState *ctx, uint32_t bios_checksum, uint32_t entry_pc);
// 1 while the check is on (any phase but off); idle skipping stays off then.
int psx_selfcheck_enabled();
// 1 while recording or replaying: live input is locked out.
int psx_selfcheck_resim_active();
int psx_selfcheck_input_locked();
// 1 while replaying recorded input: the frame body samples no live pads.
int psx_selfcheck_replay_input();
// The frame's pad of one seat (0..7), staged for the recording.
void psx_selfcheck_note_pad(int seat, uint16_t buttons, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3, int analog);
// Pad 0's mashed button word for this frame; 1 when there is one.
int psx_selfcheck_mash_override(uint16_t *out);
// Safe-point step: takes the window's snapshot or performs a pending load.
void psx_selfcheck_poll(CPUState *ctx, uint32_t resume_pc);
// Frame-end step (after input handling, outside netplay); a nonzero hold
// postpones the start of a window.
void psx_selfcheck_finish_frame(int hold);
// Present-time step: performs a load marked for the present (does not return then).
void psx_selfcheck_flush_load();

// Counters over the run (tests and the exit line).
struct SelfcheckTotals {
    int phase;
    uint32_t windows_pass, windows_fail, window_no;
};
SelfcheckTotals psx_selfcheck_totals();
// Back to a new process: off, settings unread, the blob dropped.
void psx_selfcheck_reset();

// The mash generator: xorshift32 (13 left, 17 right, 5 left); a zero result
// becomes 0xA5A5A5A5.
uint32_t psx_selfcheck_xorshift32(uint32_t *state);
