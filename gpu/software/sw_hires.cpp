// The scale buffer: VRAM at an internal scale of 2 to 4, drawn in parallel
// with VRAM and read out for presentation.
#include "gpu/software/sw_hires.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

int32_t g_scale = 1;
uint16_t *g_hr;
int32_t g_hr_w = 1024, g_hr_h = 512;

void sw_wide_free_all();

RasterTarget sw_hr_target() {
    const int s = g_scale;
    return {g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1};
}

int32_t sw_scale_precise(int32_t v16) {
    const int64_t n = (int64_t)g_scale * v16;
    return n >= 0 ? (int32_t)((n + 0x8000) >> 16) : (int32_t) - ((0x8000 - n) >> 16);
}

void sw_renderer_set_scale(int scale) {
    const int s = std::clamp(scale, 1, 4);
    std::free(g_hr);
    g_hr = nullptr;
    sw_wide_free_all();
    g_scale = s;
    g_hr_w = 1024;
    g_hr_h = 512;
    if (s == 1) return;
    g_hr = static_cast<uint16_t *>(std::calloc((size_t)1024 * s * 512 * s, sizeof(uint16_t)));
    if (!g_hr) {  // no memory for it: native resolution
        g_scale = 1;
        return;
    }
    g_hr_w = 1024 * s;
    g_hr_h = 512 * s;
}

int sw_renderer_scale() { return g_scale; }

void sw_hr_put_block(int x, int y, uint16_t value) {
    const int s = g_scale;
    for (int j = 0; j < s; j++) {
        uint16_t *row = &g_hr[(size_t)((s * y + j) % g_hr_h) * g_hr_w];
        for (int i = 0; i < s; i++) row[(s * x + i) % g_hr_w] = value;
    }
}
