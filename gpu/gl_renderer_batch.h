#pragma once
// Draw state and the two primitive batches of the OpenGL backend: flat
// (geo program) and textured (tex program). Main thread only.
#include <cstdint>

#include "gpu/gl_renderer_uv.h"

// Draw state set through the state operations.
extern int s_semi_en, s_semi_mode;
extern int s_tw[4];  // mask x, mask y, offset x, offset y (units of 8 texels)
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_tex_filter;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pc_valid;
extern float s_pq[3];
extern int s_pq_valid;

constexpr int GL_BATCH_MAX_VERTS = 8190;

// Diagnostics: textured-batch flushes and their seven reasons (a semi
// primitive arrived, the batch held one, mask-set, filter, backdrop gate,
// texture window, full), all primitives and textured triangles.
extern uint64_t s_batch_total, s_batch_reason[7];
extern uint64_t s_scene_prims, s_scene_prims_tex;
extern int s_fb_n, s_tb_n;

struct GlFlatVert {
    float x, y, r, g, b, a;
};
struct GlTexVert {
    float x, y, u, v, r, g, b, a, tpx, tpy, clx, cly, depth, raw, lim[4], semi, q;
};

// The primitive's semi mode: s_semi_mode when enabled, else -1 (opaque).
int gl_prim_semi();
// Blending for the console's semi mode; -1 draws opaque.
void gl_apply_blend(int mode);
void gl_flush_flat_batch();
// Appends a flat triangle, flushing first on a key change or when full.
void gl_flat_queue(const GlFlatVert v[3]);
// Appends a textured triangle with its key; semi-transparent ones form a
// batch of their own.
void gl_tex_queue(const GlTexVert v[3], int semi);
// Records the box of a primitive about to be drawn (Part of every primitive).
void gl_prim_box(int x1, int y1, int x2, int y2);
// Draws one line at once with two coloured vertices.
void gl_draw_line_now(const GlFlatVert v[2]);
