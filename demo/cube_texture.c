#include "cube_texture.h"

#include "gfx.h"
#include "text.h"

#define TEXTURE_X 768
#define TEXTURE_Y 0
#define N CUBE_TEXTURE_SIZE

/* 15-bit texels; 0x0000 would be see-through, so every colour here is not. */
#define RGB15(r, g, b) ((uint16_t)((r) | ((g) << 5) | ((b) << 10)))

static uint16_t s_texels[N * N] __attribute__((aligned(4)));

/* "PS" at twice the font size, centred on the plate: 1 letter, 2 shadow. */
static int emblem(int x, int y) {
    const int left = 21, top = 25, scale = 2;
    for (int k = 0; k < 2; ++k) {
        int gx = (x - left - k * 12) / scale, gy = (y - top) / scale;
        int sx = (x - 1 - left - k * 12) / scale, sy = (y - 1 - top) / scale;
        if (x >= left + k * 12 && y >= top && text_glyph_bit("PS"[k], gx, gy)) return 1;
        if (x > left + k * 12 && y > top && text_glyph_bit("PS"[k], sx, sy)) return 2;
    }
    return 0;
}

static uint16_t texel(int x, int y) {
    int edge = x < y ? x : y, far_edge = (N - 1 - x) < (N - 1 - y) ? N - 1 - x : N - 1 - y;
    if (edge < 2 || far_edge < 2) return RGB15(4, 4, 6); /* dark rim */
    if (edge < 4) return RGB15(31, 31, 31);              /* lit bevel, top and left */
    if (far_edge < 4) return RGB15(10, 10, 12);          /* shaded bevel, bottom and right */
    int dx = 2 * x - (N - 1), dy = 2 * y - (N - 1), r2 = dx * dx + dy * dy;
    if (r2 < 36 * 36) {
        int e = emblem(x, y);
        if (e == 1) return RGB15(31, 31, 30);
        if (e == 2) return RGB15(2, 2, 6);
        return RGB15(6, 8, 18 - r2 / 160); /* a deep, slightly domed disc */
    }
    if (r2 < 44 * 44) return (r2 < 40 * 40) ? RGB15(31, 28, 18) : RGB15(24, 18, 8); /* gold ring */
    return ((x / 8 + y / 8) & 1) ? RGB15(26, 26, 28) : RGB15(17, 17, 21);
}

void cube_texture_init(void) {
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) s_texels[y * N + x] = texel(x, y);
    gfx_upload(TEXTURE_X, TEXTURE_Y, N, N, (const uint32_t *)s_texels);
}
