// Texel limits of textured triangles and rectangles (no GL).
#include <gtest/gtest.h>

#include "gpu/opengl/gl_renderer_uv.h"

// Checks the inclusive texel range that a textured primitive may sample. The end coordinate of an
// axis is normally left out, so 0 to 16 gives 0..15. The functions may also rewrite the
// coordinates passed in, which happens when an axis runs backwards. No GL call is involved.
TEST(GlUvLimits, TriangleGradientSignTrimsOneEnd) {
    const int x[3] = {0, 16, 0}, y[3] = {0, 0, 16};
    int u[3] = {0, 16, 0}, v[3] = {0, 0, 16};
    GlUvLimits l = gl_uv_limits_triangle(x, y, u, v);
    EXPECT_EQ(l.umin, 0);
    EXPECT_EQ(l.umax, 15);
    EXPECT_EQ(l.vmin, 0);
    EXPECT_EQ(l.vmax, 15);
    EXPECT_EQ(u[0] + u[1] + u[2], 16) << "coordinates unchanged";

    // Here u falls as x rises, so the low end is trimmed instead and every u moves up by one; v
    // still rises.
    int u2[3] = {16, 0, 16}, v2[3] = {0, 0, 16};
    l = gl_uv_limits_triangle(x, y, u2, v2);
    EXPECT_EQ(l.umin, 1);
    EXPECT_EQ(l.umax, 16);
    EXPECT_EQ(u2[0], 17);
    EXPECT_EQ(u2[1], 1);
    EXPECT_EQ(u2[2], 17);
}

TEST(GlUvLimits, TriangleSpanningTwoBlocksTakesTheWholeBlock) {
    const int x[3] = {0, 10, 0}, y[3] = {0, 0, 10};
    // 250 and 260 lie on either side of 256, so u gets the full 0..255. The constant v has no end
    // to trim.
    int u[3] = {250, 260, 250}, v[3] = {5, 5, 5};
    GlUvLimits l = gl_uv_limits_triangle(x, y, u, v);
    EXPECT_EQ(l.umin, 0);
    EXPECT_EQ(l.umax, 255);
    EXPECT_EQ(l.vmin, 5);
    EXPECT_EQ(l.vmax, 5);
}

TEST(GlUvLimits, DegenerateOrSkewedTrianglesKeepTheirRange) {
    const int x[3] = {0, 5, 10}, y[3] = {0, 5, 10};  // area 0
    int u[3] = {0, 8, 16}, v[3] = {0, 0, 0};
    GlUvLimits l = gl_uv_limits_triangle(x, y, u, v);
    EXPECT_EQ(l.umin, 0);
    EXPECT_EQ(l.umax, 16);
    const int x2[3] = {0, 16, 0}, y2[3] = {0, 0, 16};
    // With no single direction for u, neither end is trimmed and 16 stays in range.
    int u2[3] = {0, 16, 16}, v2[3] = {0, 0, 0};  // u changes along both screen axes
    l = gl_uv_limits_triangle(x2, y2, u2, v2);
    EXPECT_EQ(l.umin, 0);
    EXPECT_EQ(l.umax, 16);
}

TEST(GlUvLimits, Rectangles) {
    struct Case {
        int u0, u1, lo, hi, u0_after, u1_after;
    };
    const Case cases[] = {
        {10, 11, 10, 10, 10, 11},                             // width 1 keeps umin = umax = u0
        {0, 16, 0, 15, 0, 16},        {16, 0, 1, 16, 17, 1},  // mirrored: both ends move up
        {250, 266, 0, 255, 250, 266}, {7, 7, 7, 7, 7, 7},
    };
    for (const Case &c : cases) {
        // Fresh copies for each case, since the call writes through the pointers. v always runs 0
        // to 4, giving 0..3.
        int u0 = c.u0, u1 = c.u1, v0 = 0, v1 = 4;
        GlUvLimits l = gl_uv_limits_rect(&u0, &v0, &u1, &v1);
        EXPECT_EQ(l.umin, c.lo) << c.u0 << ".." << c.u1;
        EXPECT_EQ(l.umax, c.hi) << c.u0 << ".." << c.u1;
        EXPECT_EQ(u0, c.u0_after);
        EXPECT_EQ(u1, c.u1_after);
        EXPECT_EQ(l.vmin, 0);
        EXPECT_EQ(l.vmax, 3);
    }
}
