#pragma once
// Renderer backend interface: every state change, drawing primitive, VRAM
// transfer and display readout of the GPU core goes through one table of
// operations chosen at start-up. Coordinates are absolute VRAM pixels (draw
// offset already added); colours typed uint16_t are VRAM-format words.
// Emulation thread only; the table is read without synchronisation (the
// software table may hand drawing on to its worker thread: gpu_worker.h).
#include <cstdint>

struct GpuBackend {
    const char *name;                                            // 0
    void (*init)(uint16_t *vram);                                // 1
    void (*set_scale)(int scale);                                // 2
    int (*scale)();                                              // 3
    void (*set_texture_filter)(int filter);                      // 4
    int (*texture_filter)();                                     // 5
    void (*set_semi_transparency)(int enabled, int mode);        // 6
    void (*set_mask_bits)(int set, int check);                   // 7
    void (*set_texture_window)(uint32_t value);                  // 8
    void (*set_color_modulation)(int r, int g, int b, int raw);  // 9
    // Optional: 16.16 sub-pixel positions for the next triangle only.
    void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2);  // 10
    // Optional: per-vertex 1/Z weights for the next triangle only.
    void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);  // 11
    void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);             // 12
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);            // 13
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2,
                               uint16_t colour);  // 14
    void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                  uint16_t c2);  // 15
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);  // 16
    // Vertex colours are 24-bit (red bits 0-7, green 8-15, blue 16-23).
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                          uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t page, int raw);  // 17
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);             // 18
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page);  // 19
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                      uint16_t clut_y,
                                      uint16_t page);                                    // 20
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);                  // 21
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);  // 22
    int (*render_display)(uint32_t *out, int stride_bytes, int x, int y, int w, int h);  // 23
    int (*render_display_hires)(uint32_t *out, int stride_bytes, int x, int y, int w,
                                int h);                                            // 24
    void (*vram_write)(int x, int y, uint16_t value);                              // 25
    uint16_t (*vram_read)(int x, int y);                                           // 26
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t *pixels);  // 27
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t *out);          // 28
    void (*set_draw_area)(int left, int top, int right, int bottom);               // 29
    void (*get_draw_area)(int *left, int *top, int *right, int *bottom);           // 30
    void (*set_draw_offset)(int x, int y);                                         // 31
    // Optional wide-surface slots (native-wide widescreen).
    void (*wide_configure)(int width, int offset);                                // 32
    void (*wide_set_target)(int display_x);                                       // 33
    void (*wide_disable_target)();                                                // 34
    void (*wide_clear)(int x, int y, int h, uint16_t colour);                     // 35
    void (*wide_clear_margins)(int x, int y, int h, uint16_t colour, int flags);  // 36
    int (*render_wide_display)(uint32_t *out, int stride_bytes, int display_x, int y,
                               int h);                                                  // 37
    int (*wide_dump_full)(uint32_t *out, int capacity, int *w, int *h, int display_x);  // 38
};

// The software rasterizer: always available, authoritative for VRAM.
extern const GpuBackend SW_BACKEND;
// The OpenGL and Vulkan tables; null when the build has none.
const GpuBackend *gl_backend_get();
const GpuBackend *vk_backend_get();

// 1 = OpenGL, 2 = Vulkan, anything else (and every fallback) = software.
void gr_set_backend(int which);
// 0 software, 1 OpenGL, 2 Vulkan.
int gr_backend();
// 1 when the current table can present a wide surface.
int gr_wide_supported();
// Tests may install a table of their own; null restores the software table.
void gr_set_backend_table(const GpuBackend *table);
// Puts the software table matching the drawing worker's switch in place when
// software is current (gpu_worker.h).
void gr_refresh_software_table();
// The software table matching the drawing worker's switch, current or not:
// the OpenGL table's software twin draws through it, so the twin's drawing
// runs on the worker too.
const GpuBackend &gr_software_table();

// Forwarders to the current table, one per slot.
void gr_init(uint16_t *vram);
void gr_set_scale(int scale);
int gr_scale();
void gr_set_texture_filter(int filter);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set, int check);
void gr_set_texture_window(uint32_t value);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t page, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t value);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t *out);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int width, int offset);
void gr_wide_set_target(int display_x);
void gr_wide_disable_target();
void gr_wide_clear(int x, int y, int h, uint16_t colour);
void gr_wide_clear_margins(int x, int y, int h, uint16_t colour, int flags);
int gr_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int y, int h);
int gr_wide_dump_full(uint32_t *out, int capacity, int *w, int *h, int display_x);
