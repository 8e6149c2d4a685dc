#include "mdec_encode.h"

#include <math.h>

#include "movie_format.h"

/* Zigzag position k to row-major place in the block (row = vertical frequency). */
static const uint8_t s_zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

typedef struct {
    uint8_t *at, *end;
} Writer;

static int put(Writer *w, uint32_t code) {
    if (w->end - w->at < 2) return 0;
    w->at[0] = (uint8_t)code;
    w->at[1] = (uint8_t)(code >> 8);
    w->at += 2;
    return 1;
}

/* A quantised coefficient as the 10-bit signed field holds it. */
static uint32_t level(double value, double step) {
    long q = lrint(value / step);
    if (q > 511) q = 511;
    if (q < -511) q = -511;
    return (uint32_t)q & 0x3FFu;
}

/* The orthonormal 8x8 DCT of p (row-major), the form the MDEC's IDCT inverts. */
static void dct(const double p[64], double f[64]) {
    static double basis[8][8];
    if (basis[0][0] == 0)
        for (int k = 0; k < 8; ++k)
            for (int x = 0; x < 8; ++x) basis[k][x] = (k ? 0.5 : sqrt(0.125)) * cos((2 * x + 1) * k * M_PI / 16);
    double rows[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += p[y * 8 + x] * basis[u][x];
            rows[y * 8 + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += rows[y * 8 + u] * basis[v][y];
            f[v * 8 + u] = s;
        }
}

/* One block: its DC code carrying the scale, the non-zero AC codes each with
   the zeros before it, and the end code. The MDEC multiplies the DC by its
   step, an AC by step x scale / 8. */
static int encode_block(Writer *w, const double p[64]) {
    double f[64];
    dct(p, f);
    if (!put(w, (uint32_t)DEMO_MOVIE_QSCALE << 10 | level(f[0], demo_movie_quant[0]))) return 0;
    uint32_t zeros = 0;
    for (int k = 1; k < 64; ++k) {
        const uint32_t ac = level(f[s_zigzag[k]], demo_movie_quant[k] * DEMO_MOVIE_QSCALE / 8.0);
        if (!ac) {
            ++zeros;
            continue;
        }
        if (!put(w, zeros << 10 | ac)) return 0;
        zeros = 0;
    }
    return put(w, DEMO_MOVIE_END_CODE);
}

/* The macroblock with its top-left corner at (x0, y0): JPEG's colour
   transform, luma centred on zero, chroma averaged over 2x2 pixels. */
static int encode_macroblock(Writer *w, const uint8_t *rgb, int width, int x0, int y0) {
    double luma[4][64], cr[64] = {0}, cb[64] = {0};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t *px = rgb + 3 * ((size_t)(y0 + y) * width + x0 + x);
            const double r = px[0], g = px[1], b = px[2];
            luma[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
            cb[(y / 2) * 8 + x / 2] += (-0.168736 * r - 0.331264 * g + 0.5 * b) / 4;
            cr[(y / 2) * 8 + x / 2] += (0.5 * r - 0.418688 * g - 0.081312 * b) / 4;
        }
    if (!encode_block(w, cr) || !encode_block(w, cb)) return 0;
    for (int i = 0; i < 4; ++i)
        if (!encode_block(w, luma[i])) return 0;
    return 1;
}

size_t mdec_encode_frame(const uint8_t *rgb, int w, int h, uint8_t *out, size_t capacity) {
    Writer writer = {out, out + capacity};
    for (int x = 0; x < w; x += 16)
        for (int y = 0; y < h; y += 16)
            if (!encode_macroblock(&writer, rgb, w, x, y)) return 0;
    while ((writer.at - out) % (4 * DEMO_MOVIE_DMA_STEP_WORDS))
        if (!put(&writer, DEMO_MOVIE_END_CODE)) return 0;
    return (size_t)(writer.at - out);
}
