// Display colour tables.
#include "gpu/processor/color_lut.h"

#include <gtest/gtest.h>

namespace {

// The equality operator lets the tests compare whole colours in one expectation.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

Rgb map(const ColorLut *t, uint16_t c) {
    Rgb v;
    color_lut_map555(t, c, &v.r, &v.g, &v.b);
    return v;
}

}  // namespace

TEST(ColorLut, BlackAndWhiteOfEachScreenModel) {
    struct Case {
        int screen;
        uint8_t black, white;
    };
    // Each screen model lifts black above 0 and holds white below 255, so a table that passed
    // colours through would fail at both ends.
    const Case cases[] = {{1, 13, 246}, {2, 29, 244}, {3, 7, 249}};
    for (const Case &c : cases) {
        ColorLutConfig req = {c.screen, -1.0, 0};
        ColorLut *t = color_lut_create(&req);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t), 0);
        EXPECT_EQ(map(t, 0), (Rgb{c.black, c.black, c.black})) << "screen " << c.screen;
        EXPECT_EQ(map(t, 0x7FFF), (Rgb{c.white, c.white, c.white})) << "screen " << c.screen;
        EXPECT_EQ(map(t, 0x8000), map(t, 0)) << "bit 15 is ignored";
        for (int level = 0; level < 32; level++) {
            // The same 5-bit level goes into all three channels: level 1 gives 0x0421 and level 31
            // gives 0x7FFF. Equal inputs must stay equal, or greys would pick up a tint.
            Rgb grey = map(t, (uint16_t)(level | level << 5 | level << 10));
            EXPECT_TRUE(grey.r == grey.g && grey.g == grey.b) << "grey " << level;
        }
        color_lut_destroy(t);
    }
}

TEST(ColorLut, StrengthRaisesTheGammaAndP3ChangesSaturatedColours) {
    ColorLutConfig soft = {1, 0.0, 0}, hard = {1, 1.0, 0};
    ColorLut *a = color_lut_create(&soft);
    ColorLut *b = color_lut_create(&hard);
    // 0x3DEF holds 15 in each channel. A middle level is used because gamma hardly shows at black
    // and white.
    EXPECT_GT(map(a, 0x3DEF).r, map(b, 0x3DEF).r) << "higher gamma darkens mid grey";
    ColorLutConfig p3 = {1, -1.0, 1};
    ColorLut *c = color_lut_create(&p3);
    // 0x001F is pure red, a colour at the edge of the gamut, where a change of primaries shows
    // clearly.
    EXPECT_NE(map(a, 0x001F), map(c, 0x001F));
    color_lut_destroy(a);
    color_lut_destroy(b);
    color_lut_destroy(c);
}

TEST(ColorLut, PassThroughTable) {
    // A null request is valid and yields a real table, which has to be destroyed like the others.
    ColorLut *t = color_lut_create(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(t), 1);
    EXPECT_EQ(map(t, 0x7FFF), (Rgb{255, 255, 255}));
    // Five bits widen to eight by repeating the top bits below: 1 gives 8, 16 gives 128 + 4 = 132
    // and 31 gives 248 + 7 = 255. Plain multiplication by 8 would leave white at 248.
    EXPECT_EQ(map(t, 0x0001), (Rgb{8, 0, 0}));
    EXPECT_EQ(map(t, 0x0010), (Rgb{132, 0, 0}));
    color_lut_destroy(t);
    ColorLutConfig raw = {0, -1.0, 0};
    t = color_lut_create(&raw);
    EXPECT_EQ(color_lut_is_passthrough(t), 1);
    color_lut_destroy(t);
    // A null table is not reported as pass-through, although a null request creates one that is.
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}

TEST(ColorLut, ScreenNames) {
    // 42 is no valid kind, so finding it unchanged after the calls proves that a failed lookup
    // leaves the output alone. Names are case-sensitive, and a null name or output pointer is
    // refused.
    int kind = 42;
    EXPECT_FALSE(screen_kind_from_name("CRT", &kind));
    EXPECT_FALSE(screen_kind_from_name(nullptr, &kind));
    EXPECT_FALSE(screen_kind_from_name("crt", nullptr));
    EXPECT_EQ(kind, 42);
    const char *names[] = {"raw", "crt", "composite", "trinitron"};
    // The position in the array is the expected number, from raw as 0 to trinitron as 3, so the
    // order of the names matters.
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(screen_kind_from_name(names[i], &kind));
        EXPECT_EQ(kind, i);
    }
}

TEST(ColorLut, MatrixHelpersRoundTrip) {
    ColorMat3 m, inv;
    // Row 1 of the matrix gives Y. White has all three channels at 1, so its Y is the sum of that
    // row.
    rgb_to_xyz(kSrgb, m);
    // The white point maps to Y = 1 and the sRGB matrix is the familiar one.
    EXPECT_NEAR(m[1][0] + m[1][1] + m[1][2], 1.0, 1e-12);
    EXPECT_NEAR(m[0][0], 0.4124, 1e-3);
    mat_inverse(m, inv);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            // One cell of inverse times matrix. The product must be the identity: 1 on the
            // diagonal and 0 elsewhere.
            double v = inv[r][0] * m[0][c] + inv[r][1] * m[1][c] + inv[r][2] * m[2][c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12);
        }
}
