#pragma once
// Surfaces the software rasterizer draws into beside VRAM: the scale buffer
// (VRAM at 2 to 4 times its resolution) and the wide surfaces of native-wide
// widescreen (the picture plus margins). VRAM is drawn first and stays the
// copy the guest sees; every drawing operation then repeats into these.
#include <cstdint>

#include "gpu/software/sw_pipeline.h"

extern int32_t g_scale;  // 1..4
extern uint16_t *g_hr;   // scale buffer, null at scale 1
extern int32_t g_hr_w, g_hr_h;
extern int32_t g_wide_w;    // surface width in native pixels, 0 = none
extern int32_t g_wide_off;  // margin on each side, native pixels
extern uint16_t *g_wide_cur;
extern int32_t g_wide_cur_base;

// Inputs of the next triangle (sw_triangle.cpp).
extern int32_t g_precise_x16[3], g_precise_y16[3];
extern int32_t g_precise_valid;

RasterTarget sw_hr_target();
RasterTarget sw_wide_target();
// The wide pass maps native column x to surface column s * (x + this).
inline int32_t sw_wide_shift() { return g_wide_off - g_wide_cur_base; }
// s x (16.16 value) rounded half away from zero.
int32_t sw_scale_precise(int32_t v16);
// Backdrop stretch of the current packet in the wide pass (asks the
// widescreen engine only when the stretch can apply).
bool sw_wide_stretch_active();
int sw_wide_stretch_x(int x);

// The s x s block of one native pixel in the scale buffer, modulo its size.
void sw_hr_put_block(int x, int y, uint16_t value);
