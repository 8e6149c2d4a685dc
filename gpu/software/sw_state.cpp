// Render state of the software rasterizer.
#include "gpu/software/sw_renderer.h"

#include <algorithm>

// Holds the state that the setters store and the rasterizers read at draw time, so a change takes
// effect from the next draw. Clip bounds are inclusive at both ends: the triangle walk adds 1 to
// the right and bottom.
uint16_t *g_vram;
int32_t g_clip_x1, g_clip_y1, g_clip_x2 = 1023, g_clip_y2 = 511;
int32_t g_semi_trans_enabled, g_semi_trans_mode;
int32_t g_mask_set_bit, g_mask_check_bit;
uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int32_t g_raw_texture;
int32_t g_texture_filter;
int32_t g_uv_lim[4] = {0, 0, 255, 255};

// Keeps the caller's pointer without allocating; triangle spans note dirty VRAM only when their
// target's pixels equal it.
void sw_renderer_init(uint16_t *vram) {
    g_vram = vram;
    g_clip_x1 = g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = g_semi_trans_mode = 0;
    g_mask_set_bit = g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter = 0;
}

void sw_set_texture_filter(int filter) { g_texture_filter = filter ? 1 : 0; }
int sw_texture_filter() { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set, int check) {
    g_mask_set_bit = set;
    g_mask_check_bit = check;
}

// Unpacks four 5-bit fields, lowest first, ignoring bits 20 and up: 0x8C02 gives mask x 2, mask y
// 0, offset x 3, offset y 1.
void sw_set_texture_window(uint32_t value) {
    g_tw_mask_x = value & 31;
    g_tw_mask_y = (value >> 5) & 31;
    g_tw_off_x = (value >> 10) & 31;
    g_tw_off_y = (value >> 15) & 31;
}

// Scales 0..255 channels to 0..31; 128 becomes 16, the factor that leaves a texel unchanged.
void sw_set_color_modulation(int r, int g, int b, int raw) {
    g_mod_r = (uint8_t)(r >> 3);
    g_mod_g = (uint8_t)(g >> 3);
    g_mod_b = (uint8_t)(b >> 3);
    g_raw_texture = raw;
}

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    sw_clamp_draw_area(&x1, &y1, &x2, &y2);
    g_clip_x1 = x1, g_clip_y1 = y1, g_clip_x2 = x2, g_clip_y2 = y2;
}

void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    *x1 = g_clip_x1;
    *y1 = g_clip_y1;
    *x2 = g_clip_x2;
    *y2 = g_clip_y2;
}

// The command processor adds the drawing offset to every vertex itself.
void sw_set_draw_offset(int, int) {}
