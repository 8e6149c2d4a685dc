#pragma once
// Texel limits of textured primitives, free of GL calls: the sampled span of
// u and v that keeps GL's interpolation from reaching one texel past the
// console's last one.
#include <cstdint>

struct GlUvLimits {
    int umin, vmin, umax, vmax;  // each 0..255
};

// Triangle: limits from the three vertices and the sign of the texture
// gradient; may move u (or v) of all three vertices up by one.
GlUvLimits gl_uv_limits_triangle(const int x[3], const int y[3], int u[3], int v[3]);
// Rectangle from (u0, v0) to (u1, v1); may move both ends of an axis up by one.
GlUvLimits gl_uv_limits_rect(int *u0, int *v0, int *u1, int *v1);
