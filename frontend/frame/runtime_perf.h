#pragma once
// Developer performance diagnostics (PSX_RUNTIME_PERF_DIAG): where host time
// goes per second (guest work, pacer waits, overlay capture, code-provider
// polls) in a periodic stdout line, and a one-shot benchmark summary over a
// frame window (PSX_BENCH_WINDOW). Off, they cost a flag test per frame.
// Emulation thread only.
#include <cstdint>

enum RuntimePerfSum : int {
    PERF_GUEST_WORK = 0,
    PERF_PACER = 1,
    PERF_AUTOCAPTURE = 2,
    PERF_PROVIDER_POLL = 3,
    PERF_SUM_COUNT = 4,
};

struct RuntimePerfSnapshot {
    uint64_t ticks;  // performance counter
    uint64_t frame;
    uint64_t sums[PERF_SUM_COUNT];  // performance-counter ticks
    uint64_t dirty_insns;
    uint64_t dirty_dispatches;
    // Overlay loader and capture counters (zero while no overlay loader runs).
    uint64_t overlay_native, overlay_interp, overlay_stale;
    uint32_t overlay_loads, overlay_invalidations, overlay_unregistered, overlay_revalidations;
    uint32_t capture_triggers;
    int32_t capture_overlays;
    uint64_t capture_last_dispatch_delta;
};

// PSX_RUNTIME_PERF_DIAG_MS: a whole decimal number, clamped to 250..600,000;
// false for anything else.
bool runtime_perf_parse_interval(const char *text, uint32_t *ms);
// PSX_BENCH_WINDOW "start:end": unsigned decimals, start >= 1, end > start.
bool runtime_perf_parse_bench_window(const char *text, uint64_t *start, uint64_t *end);

bool runtime_perf_enabled();
uint32_t runtime_perf_interval_ms();
// The frame body's start (after the frame count moved on): reads the switches
// on first use, adds the guest work since the last stamp, runs the benchmark
// window and the periodic line.
void runtime_perf_frame_begin();
// The frame body's last step: guest work starts again here.
void runtime_perf_stamp_guest_work();
// Adds host time spent in one of the measured activities.
void runtime_perf_add(RuntimePerfSum which, uint64_t ticks);

void runtime_perf_snapshot(RuntimePerfSnapshot *out, uint64_t now);
void runtime_perf_diag_tick();

// Forgets the switches and sums (tests); they are read again on next use.
void runtime_perf_reset();
