#pragma once
// Display colour tables: each 15-bit VRAM colour mapped to the 8-bit RGB a
// chosen screen model would show, computed once in double precision.
#include <cstdint>

struct ColorLutConfig {
    int32_t screen;       // 0 raw, 1 crt, 2 composite, 3 trinitron
    double strength;      // 0..1 raises the crt/composite gamma; negative = model default
    int32_t color_space;  // 1 Display P3, anything else sRGB
};

// 32,768 RGB triples followed by the pass-through flag byte.
constexpr int kColorLutEntries = 32768;
constexpr int kColorLutBytes = kColorLutEntries * 3 + 1;

struct ColorLut {
    uint8_t bytes[kColorLutBytes];
};

struct ColorChroma {
    double rx, ry, gx, gy, bx, by, wx, wy;
};
using ColorMat3 = double[3][3];

extern const ColorChroma kSrgb;
extern const ColorChroma kDisplayP3;

// "raw", "crt", "composite", "trinitron" (exact case) -> 0..3; false otherwise.
bool screen_kind_from_name(const char *name, int *out);
// A new table, or null when it cannot be allocated. Null request or screen 0:
// the pass-through table.
ColorLut *color_lut_create(const ColorLutConfig *request);
void color_lut_destroy(ColorLut *table);
int color_lut_is_passthrough(const ColorLut *table);
// Looks up (colour AND 0x7FFF); bit 15 is ignored.
void color_lut_map555(const ColorLut *table, uint16_t colour, uint8_t *red, uint8_t *green, uint8_t *blue);
// Linear RGB -> CIE XYZ for a set of chromaticities, and a 3x3 inverse.
void rgb_to_xyz(const ColorChroma &set, ColorMat3 out);
void mat_inverse(const ColorMat3 m, ColorMat3 out);
