#pragma once
// Netplay timing notes (PSX_NETPLAY_TIMING): guest and barrier time per
// netplay frame, and the gaps between presents, for the FPS line.
// Emulation thread only.
#include <cstdint>

// Called after every netplay present; records the gap since the previous one.
void netplay_note_present();
void netplay_timing_barrier_enter();
void netplay_timing_barrier_leave();

// The netplay part of the FPS line.
struct NetplayTimingLine {
    double guest_ms;  // guest time per timed frame
    double admit_ms;  // barrier time per timed frame
    double replay_pct;
    uint32_t gap_p95, gap_max;  // present gaps, ms
    uint64_t frames;
};
// Takes and clears the sums; 0 unless the switch is on and a netplay frame
// was timed.
int netplay_timing_take(NetplayTimingLine *out);
// 95th percentile of `n` gaps sorted ascending: element (n * 95 - 95) / 100.
uint32_t netplay_gap_p95(const uint32_t *sorted, int n);
void netplay_timing_reset();
