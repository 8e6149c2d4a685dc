#pragma once
// GP0 drawing primitives (20h-7Fh): decoding, size limits, draw offset,
// drawing-area rejection and the hand-over to the renderer backend.
#include <cstdint>

// Perspective-correct texturing of textured triangles (needs precise depths).
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
// Re-derives the precise-vertex tracking switch from the current flags.
void gpu_pgxp_rederive_enable();
// Counters of the perspective set-up; each pointer may be null.
void gpu_texture_correction_stats(uint64_t *total, uint64_t *used, uint64_t *disabled, uint64_t *no_source,
                                  uint64_t *missing);
// Triangles the backend drew with valid perspective weights.
int gpu_texture_correction_hits();
