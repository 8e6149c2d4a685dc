#pragma once
// Overlay capture: evidence of guest code the interpreter ran from RAM
// (executed and dispatch-entry words) written as capture files that the
// overlay compile command reads. The store commits each capture as a
// content-addressed history file and as the latest capture, optionally with a
// durable history; the preserve writer saves evidence before a CD-ROM DMA
// overwrites it, and the autocapture snapshots it periodically and asks the
// code provider to compile.
#include <cstdint>

// Before DMA overwrites [offset, offset + length): preserve executed pages.
void overlay_capture_before_dma(uint32_t ram_offset, uint32_t length);
// After DMA loaded a block: record it in the DMA window table.
void overlay_capture_on_dma(uint32_t ram_offset, uint32_t length, const uint8_t *bytes);

// Store set-up (overlay worker). set_path: null or empty means
// "overlay_captures.json"; a path of 768 bytes or more is refused (0).
int overlay_capture_set_path(const char *path);
void overlay_capture_set_enabled(int enabled);
void overlay_capture_configure_history(int enabled, const char *immutable_dir, const char *game_id);

uint32_t overlay_capture_count();
uint32_t overlay_capture_get_region_crc(uint32_t ram_offset, uint32_t size);
int overlay_capture_active();
// A capture of every executed page now, on this thread ("shutdown-or-manual").
void overlay_capture_write_json();

// Writes the pages of `mask` (`words` words) from the given RAM and bitmaps
// and commits the file; the signature, or 0 on failure.
uint64_t write_and_commit_snapshot(uint32_t words, const uint32_t *mask, const uint64_t *dispatch_bits,
                                   const uint64_t *executed_bits, const uint8_t *ram, const char *reason,
                                   uint64_t sequence);
uint64_t overlay_capture_next_sequence();

// Autocapture (emulation thread, once per presented frame) and shutdown.
void overlay_autocapture_tick();
void overlay_autocapture_set_enabled(int enabled);
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();

// Status for the diagnostics.
void overlay_autocapture_get_status(uint32_t *enabled, uint32_t *triggers, uint64_t *last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(int32_t *backoff, int32_t *futile);
const char *overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int32_t *store_active, int32_t *write_state, int32_t *job_pending,
                                   int32_t *job_attempts, int32_t *request_pending, int32_t *request_attempts);

// Tests: the millisecond clock (null restores CLOCK_MONOTONIC), and the state
// before any set-up (writers stopped, table emptied).
void overlay_capture_set_clock(uint64_t (*now_ms)());
// The preserve writer's pause between retries (null restores real sleeping).
void overlay_capture_set_sleep(void (*sleep_ms)(uint32_t));
void overlay_capture_reset();
