#pragma once
// The phase sampler: a thread that once a millisecond counts what the
// emulation thread executes (interpreter, native overlay, static code, GPU
// port) in 64 one-second bins and in two hot-function tables. It only reads
// the emulation thread's relaxed values and writes its own atomics.
#include <cstdint>

// Starts the thread once (the debug server's start); later calls do nothing.
void phase_sampler_start();
// One sample at uptime `now_ms` with the given readings (the thread's body
// calls it; tests feed it directly).
void phase_sampler_sample(uint64_t now_ms, int32_t phase, uint32_t native_fn, uint32_t static_fn, int in_exception);
// Milliseconds of uptime; tests replace the clock (null restores it).
uint64_t phase_sampler_now_ms();
void phase_sampler_set_clock(uint64_t (*clock)());
// Empties the bins, tables and totals (tests).
void phase_sampler_reset();
