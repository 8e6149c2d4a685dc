#pragma once
// Widescreen projection and precision side effects that hook into the GTE's
// projection and NCLIP commands: the X scale, the geometry-correction cache,
// precise NCLIP, speculative runs and the replay sandbox. Emulation thread only.
#include <cstddef>
#include <cstdint>

namespace PSXTovrel::GTE {

// Non-zero while a replayed run is active whose side effects must not count.
bool replay_sandbox_active();
// Non-zero while a speculative run is open.
bool speculative_run_open();
// The guest's return address (r31) at the GTE command being run: dome call
// sites and the dome probe name the projecting routine's caller by it. Every
// command stores it (one store on the command path; the replay sandbox keeps
// the value of the run it interrupted).
extern uint32_t s_gte_caller_ra;
uint32_t gte_caller_ra();
// Projected X before the screen offset (IR1 x quotient) after the widescreen
// X scale for a vertex of depth sz3.
int64_t ws_scale_projected_x(int64_t p, uint16_t sz3);
// Records the full-precision position (OFX + P, OFY + Q) of a new screen word.
void geometry_correction_store(uint32_t sxy2, int64_t x, int64_t y);
// NCLIP result: records the precise winding sign of SXY0-SXY2 beside MAC0.
void nclip_precise_record(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2);

}  // namespace PSXTovrel::GTE

// X scale. A display aspect num:den scales projected X by 4den:3num (reduced);
// a non-positive value means no scale.
void gte_ws_get_display_scale(int *num, int *den);
// Dome widening of far vertices by 3num:4den when that widens (debug server).
void gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_get_dome_expand(int *on, int *num, int *den);
void gte_ws_set_far_threshold(int v);
int gte_ws_get_far_threshold();
void gte_ws_set_suppress(int on);
// The far-depth statistics since the last call (min 0 when none), then reset.
void gte_ws_get_sz_stats(int *min, int *max, int *n, int *far);
// The dome probe: far projections counted per caller (48 callers).
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(int *callers, int *counts, int *max_sz, int capacity);

// Geometry correction (the enable flag and lookup are in precise_services.h).
// Switching it on allocates the 64 MiB cache once; a failed allocation leaves
// it off.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_hits();
void gte_geometry_correction_stats(int *lookups, int *hits, int *miss_unrecorded, int *miss_ambiguous);

// Precision timeline.
// After a machine-state load: precise shadows and cached positions of the old
// timeline are dropped.
void gte_precision_timeline_invalidate();
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
void gte_precision_tracking_set(int on);
// After every SWC2 of GTE data register n to guest `address`.
void gte_precision_store_word(uint32_t address, uint32_t n);
void gte_precision_invalidate_word(uint32_t address);
// The replay sandbox: 1 when entered, 0 when it already was.
int gte_replay_side_effects_begin();
void gte_replay_side_effects_end();

// Precise NCLIP: the guest's MAC0 < 0 test answered from the precise sign of
// the last NCLIP when `value` is its MAC0.
uint32_t gte_nclip_precise_bltz(uint32_t value);
void gte_nclip_precise_stats(uint64_t *hits, uint64_t *fallbacks, uint64_t *disagreements);

// Diagnostics the debug server reads: no rings are kept.
uint64_t gte_rtp_ring_total();
uint64_t gte_latch_total();
uint64_t gte_intpl_ring_total();
uint64_t gte_get_exec_count();
int gte_rtp_ring_dump_json(char *buf, size_t size, uint32_t max);
int gte_latch_dump_json(char *buf, size_t size, uint32_t max);
int gte_intpl_ring_dump_json(char *buf, size_t size, uint32_t max);
int gte_fstat_dump_json(char *buf, size_t size);

// Back to the start-up state (X scale, cache off, counters).
void gte_ws_scale_reset();
void gte_geometry_cache_reset();
void gte_nclip_precise_reset();
