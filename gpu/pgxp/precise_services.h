#pragma once
// Precise-geometry and GTE-precision services the GPU's triangle set-up asks.
#include <cstdint>

// 1 when geometry correction is switched on.
int gte_geometry_correction_enabled();
// Precise 16.16 position (and depth) of a vertex word at a guest address
// (0xFFFFFFFF = unknown); 0 none (x, y = the integer position << 16), 1 or 2 found.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int sx, int sy, int32_t *x, int32_t *y, uint16_t *z);
// Depth of a vertex word loaded from guest memory; 1 when a non-zero depth is known.
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t *x, int32_t *y, uint16_t *z);
// Switches precise-vertex tracking on or off.
void pgxp_set_enabled(int on);
// Precise position the GTE's geometry-correction cache remembers for a screen
// word; 1 when it has one.
int gte_geometry_correction_lookup(uint32_t word, int32_t *x, int32_t *y);
