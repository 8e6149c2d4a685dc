#pragma once
// Field-of-view widening in double precision. The results replace guest
// compare results and immediates, so every machine must get the same bits:
// plain IEEE double arithmetic, no reassociation.
#include <cstdint>

// A half field-of-view angle in 4096ths of a turn widened so that its tangent
// grows by (margin + 160) / 160; 1..1023, or `angle` itself when there is no
// margin or the angle is 0.
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);
// 1 when point (px, pz, py) lies inside the view cone around the forward
// vector (fx, fz, fy) whose cosine threshold is c/1024, widened horizontally
// by `margin` pixels beside a 160-pixel half screen.
int psx_ws_aspect_cone_contains(int32_t px, int32_t pz, int32_t py, int32_t fx, int32_t fz, int32_t fy, int32_t c,
                                int32_t margin);
