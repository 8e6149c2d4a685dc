/*
 * Computes the range of texels a textured triangle or rectangle may sample, one axis at a time.
 * Each axis finds its smallest and largest coordinate, trims the end that the console does not
 * reach, and passes the result to store. Coordinates that fall across the primitive are also moved
 * up by one in the caller's arrays.
 */
#include "gpu/opengl/gl_renderer_uv.h"

#include <algorithm>

// Limits stored as (min & 255, max & 255) within one 256-texel block, else the
// whole block.
static void store(int mn, int mx, int *lo, int *hi) {
    if ((mn >> 8) == (mx >> 8)) {
        *lo = mn & 255;
        *hi = mx & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

// One axis of a triangle: t holds the three coordinates.
static void triangle_axis(const int x[3], const int y[3], int t[3], int64_t area, int *lo, int *hi) {
    int mn = std::min({t[0], t[1], t[2]}), mx = std::max({t[0], t[1], t[2]});
    if (area != 0) {
        // Divided by area these are the changes of t along x and y; only the sign is needed, so a
        // negative area flips it instead.
        int64_t gx = (int64_t)t[0] * (y[1] - y[2]) + (int64_t)t[1] * (y[2] - y[0]) + (int64_t)t[2] * (y[0] - y[1]);
        int64_t gy = (int64_t)t[0] * (x[2] - x[1]) + (int64_t)t[1] * (x[0] - x[2]) + (int64_t)t[2] * (x[1] - x[0]);
        // Only a gradient along one screen axis decides the direction.
        int64_t g = (gx != 0 && gy != 0) ? 0 : (gx != 0 ? gx : gy);
        if (area < 0) g = -g;
        if (g > 0 && mn < mx) mx--;
        if (g < 0) {
            if (mn < mx) mn++;
            for (int i = 0; i < 3; i++) t[i]++;
        }
    }
    store(mn, mx, lo, hi);
}

GlUvLimits gl_uv_limits_triangle(const int x[3], const int y[3], int u[3], int v[3]) {
    int64_t area = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
    GlUvLimits l;
    triangle_axis(x, y, u, area, &l.umin, &l.umax);
    triangle_axis(x, y, v, area, &l.vmin, &l.vmax);
    return l;
}

static void rect_axis(int *a0, int *a1, int *lo, int *hi) {
    int mn = std::min(*a0, *a1), mx = std::max(*a0, *a1);
    // From 240 to 256 the limits are 240 to 255; trimming first keeps them in one block. From 31
    // down to 15 they are 16 to 31, and the ends become 32 and 16.
    if (*a1 - *a0 >= 1 && mn < mx) mx--;
    if (*a1 < *a0 && mn < mx) mn++;
    store(mn, mx, lo, hi);
    if (*a1 < *a0) {
        (*a0)++;
        (*a1)++;
    }
}

GlUvLimits gl_uv_limits_rect(int *u0, int *v0, int *u1, int *v1) {
    GlUvLimits l;
    rect_axis(u0, u1, &l.umin, &l.umax);
    rect_axis(v0, v1, &l.vmin, &l.vmax);
    return l;
}
