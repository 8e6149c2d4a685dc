#pragma once
// The software rasterizer behind SW_BACKEND: authoritative VRAM drawing.
// Emulation thread only; no locks.
#include <algorithm>
#include <cstdint>

// Render state (one instance, set through the backend's state slots).
extern uint16_t *g_vram;
extern int32_t g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;  // draw area, inclusive
extern int32_t g_semi_trans_enabled, g_semi_trans_mode;
extern int32_t g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;  // units of 8 texels
extern uint8_t g_mod_r, g_mod_g, g_mod_b;                         // 16 = neutral
extern int32_t g_raw_texture;
extern int32_t g_texture_filter;
extern int32_t g_uv_lim[4];  // min u, min v, max u, max v of bilinear taps

// State operations.
void sw_renderer_init(uint16_t *vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_texture_filter(int filter);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set, int check);
void sw_set_texture_window(uint32_t value);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
// The draw area sw_set_draw_area keeps for the given corners (clamped to VRAM).
inline void sw_clamp_draw_area(int *x1, int *y1, int *x2, int *y2) {
    *x1 = std::clamp(*x1, 0, 1023), *y1 = std::clamp(*y1, 0, 511);
    *x2 = std::clamp(*x2, 0, 1023), *y2 = std::clamp(*y2, 0, 511);
}
void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void sw_set_draw_offset(int x, int y);

// Triangles and lines.
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int enable, float q0, float q1, float q2);
int sw_perspective_triangle_count();
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t rgb0, int x1, int y1, int u1, int v1,
                                      uint32_t rgb1, int x2, int y2, int u2, int v2, uint32_t rgb2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

// Rectangles, fills, copies and transfers.
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t *out);
int sw_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h);

// Wide surfaces (native-wide widescreen), keyed by the X origin of the draw
// buffer they widen.
void sw_wide_configure(int width, int margin);
uint16_t *sw_wide_set_target(int target);
void sw_wide_disable_target();
int sw_wide_width();
void sw_wide_clear(int target, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int target, int y, int h, uint16_t colour, int sides);
int sw_render_wide_display(uint32_t *out, int stride_bytes, int target, int y, int h);
int sw_wide_dump_full(uint32_t *out, int capacity, int *width, int *height, int target);

// 0xFFRRGGBB of a VRAM pixel; each 5-bit channel c becomes (c << 3) | (c >> 2).
inline uint32_t sw_pixel_argb(uint16_t p) {
    uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}
