#pragma once
// Widescreen hooks compiled overlay code calls through its callback table,
// with the arguments and results of the interpreter's hook sites.
#include <cstdint>

struct CPUState;

// Records a sprite tag for the packet whose address is in a0.
void psx_ws_sprite_tag(CPUState *ctx);
// The guest's compare result, or the forced one while a margin applies.
uint32_t psx_ws_cull_keep_result(uint32_t result, uint32_t forced);
// The compare result to use at an aspect-cone site: 0 keeps the object, 1 culls it.
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t result, uint32_t object, int32_t x, int32_t z, int32_t y);
// The field-of-view angle, widened while a margin applies.
uint32_t psx_ws_angle_widen(uint32_t angle);
