// Drawing operations not rasterized yet: they accept the primitive and draw nothing.
#include "gpu/sw_renderer.h"

// The values are dropped, so calling this before a triangle has no effect on it.
void sw_set_precise_triangle(int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_set_perspective_triangle(int, float, float, float) {}
// Stays at zero because the perspective setter above records nothing.
int sw_perspective_triangle_count() { return 0; }
// The parameters are unnamed because none is read. VRAM stays as it was and no row is marked
// dirty, here and in the other empty drawing calls.
void sw_draw_flat_triangle(int, int, int, int, int, int, uint16_t) {}
void sw_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int,
                               uint16_t, uint16_t, uint16_t) {}
void sw_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t,
                                      int, int, int, int, uint32_t, uint16_t, uint16_t, uint16_t,
                                      int) {}
void sw_draw_line(int, int, int, int, uint16_t) {}
void sw_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}
// Neither the draw area nor the blend and mask state is consulted.
void sw_draw_flat_rect(int, int, int, int, uint16_t) {}
void sw_draw_textured_rect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t,
                                  uint16_t) {}
