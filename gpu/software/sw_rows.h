#pragma once
// Rows of pixels a vector at a time: AVX2 where the processor has it
// (g_sw_avx2), else SSE2. Every step is the integer or IEEE single-precision
// step of the pixel-by-pixel pipeline (sw_pipeline.h), so every pixel is the
// same. Two stages per row: the colours of a row of point-sampled texels
// (with whether each is opaque), then the pixel write of a row of colours
// (blending, the mask rules). Both take a draw's switches once: no test per
// pixel.
#include <cstdint>

#include "gpu/software/sw_pipeline.h"

// Pixels a row's buffers take at a time, and the room past them a vector may
// write.
constexpr int kSwRowChunk = 256;
constexpr int kSwRowSlack = 16;

// Writes n pixels of a row as sw_plot would: colour[i] is pixel i's colour.
// Untextured, every pixel is written, blended when blending is on and else as
// given (bit 15 included). Textured, pixels whose opaque[i] is 0 are skipped,
// colour bit 15 asks for the blend, and the value written has bit 15 clear
// unless the mask-set rule sets it. Returns whether any pixel was written.
using SwRowWrite = bool (*)(uint16_t *row, const uint16_t *colour, const uint16_t *opaque, int n, bool check, bool set);

// How a draw writes its pixels, taken from the render state once.
struct PixelRules {
    bool check = g_mask_check_bit != 0, set = g_mask_set_bit != 0;
    int mode = g_semi_trans_enabled ? g_semi_trans_mode & 3 : -1;  // -1: no blending
    SwRowWrite untextured, textured;
    PixelRules();
    // Whether a row of one colour may go straight into the row.
    bool plain() const { return !check && !set && mode < 0; }
    bool write(uint16_t *row, const uint16_t *colour, int n) const {
        return untextured(row, colour, nullptr, n, check, set);
    }
    bool write_texels(uint16_t *row, const uint16_t *colour, const uint16_t *opaque, int n) const {
        return textured(row, colour, opaque, n, check, set);
    }
};

// Rows of one colour for a draw: straight into the row when no rule reads or
// changes what is there.
struct FlatRows {
    const PixelRules rules;
    const uint16_t colour;
    alignas(32) uint16_t colours[kSwRowChunk];
    explicit FlatRows(uint16_t colour_);
    // Pixels [x0, x1) of row y (clipped by the caller, x0 < x1).
    void row(const RasterTarget &t, int y, int x0, int x1) const;
};

// How a draw colours its texels: raw (bit 15 cleared), modulated by the draw's
// colour (a modulation of 16, 16, 16 is raw), or by each pixel's shades, which
// are clamped to 0..31 unless the span's are inside that range at both ends
// (and so at every pixel between).
enum class TexelColour : uint8_t { kRaw, kModulated, kShaded, kShadedInRange };

// A draw's texture page, its colouring, and for a 4-bit page its CLUT's 16
// entries, read once: the vector paths run only for draws that write neither
// the page nor the CLUT (sw_draw_reads_own_pixels), so what they read does
// not change while they draw.
struct TexelSource {
    TexelPage page;
    TexelColour colour;
    int16_t mod[3];
    alignas(32) uint32_t clut16[16];
    TexelSource(const TexelPage &page_, TexelColour colour_);
};

// The point-sampled texels of pixels [from, from + n) right of a triangle
// span's left end: at pixel offset k, t = k / width and each attribute is
// left + t × delta (u and v truncated and ANDed with 255, the shades
// truncated).
struct AffineTexels {
    float width;
    int from;
    float u_left, u_delta, v_left, v_delta;
    float shade_left[3], shade_delta[3];
};

// The columns of a rectangle's rows: column j shows u0 + sign × (j × du /
// dw), the division truncating. Lanes k = 0..7 hold j × du / dw as quotient
// and remainder for the columns j of the row's first vector; a row's texels
// step them on.
struct RectColumns {
    int32_t q[8], rem[8];
    int32_t q8, r8, dw;  // 8 × du / dw as quotient and remainder; dw
    int u0, sign;        // sign 1 or -1
    // Columns j0, j0 + 1 ... of a stretch of du texels over dw pixels.
    RectColumns(int j0, int du, int dw_, int u0_, int sign_);
};

// Colours (colour bit 15 the texel's) and opaque flags (0xFFFF, or 0 for
// texel 0) of n pixels into buffers with kSwRowSlack entries of room past n.
struct TexelRowFns {
    void (*affine)(const TexelSource &src, const AffineTexels &a, int n, uint16_t *colour, uint16_t *opaque);
    // A rectangle row's next n pixels at texel row tv (0..255); q and rem hold
    // the quotient and remainder lanes (RectColumns), stepped past the n pixels.
    void (*rect)(const TexelSource &src, const RectColumns &cols, int32_t *q, int32_t *rem, int tv, int n,
                 uint16_t *colour, uint16_t *opaque);
};
TexelRowFns sw_texel_row_fns(int depth, TexelColour colour);

// Whether a draw covering the pixel box [x0, x1] x [y0, y1] of VRAM may write
// a texel or CLUT entry it reads: such a draw takes the pixel-by-pixel path,
// where a pixel drawn earlier in it shows in the texels read after.
bool sw_draw_reads_own_pixels(const TexelPage &page, int x0, int y0, int x1, int y1);
