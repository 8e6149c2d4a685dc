#pragma once
// The operations of the OpenGL backend's table, shared by its files.
#include <cstdint>

#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/processor/gpu_backend.h"

// The software twin: the software table, whose drawing runs on the drawing
// worker while its switch is on. Every call into the twin goes through it, in
// command order, so what it draws and the state it draws with stay in step;
// its reads (display, VRAM, transfers out) wait for the queue first. While
// the twin is a netplay match's authoritative copy it draws in line: the
// match's pacing is not to wait on another thread at every fence (turning
// that on or off waits for the queue).
inline const GpuBackend &gl_twin() { return gl_renderer_state().set.cpu_auth_dual ? SW_BACKEND : gr_software_table(); }

void glb_set_texture_filter(int f);
int glb_texture_filter();
void glb_set_semi_transparency(int on, int mode);
void glb_set_mask_bits(int set, int check);
void glb_set_texture_window(uint32_t w);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_set_draw_offset(int x, int y);
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
