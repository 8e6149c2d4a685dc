#pragma once
// The two primitive batches of the OpenGL backend: flat (geo program) and
// textured (tex program). Main thread only.
#include <cstdint>

#include "gpu/opengl/gl_renderer_uv.h"

constexpr int GL_BATCH_MAX_VERTS = 8190;

struct GlFlatVert {
    float x, y, r, g, b, a;
};
struct GlTexVert {
    float x, y, u, v, r, g, b, a, tpx, tpy, clx, cly, depth, raw, lim[4], semi, q;
};

// The two batches with the keys they were started under, the line being
// drawn, and the diagnostics: textured-batch flushes and their seven reasons
// (a semi primitive arrived, the batch held one, mask-set, filter, backdrop
// gate, texture window, full), all primitives and textured triangles.
struct GlBatches {
    GlFlatVert fb[GL_BATCH_MAX_VERTS] = {};
    int fb_n = 0;
    int fb_semi = -1, fb_mask = 0;
    GlTexVert tb[GL_BATCH_MAX_VERTS] = {};
    int tb_n = 0;
    int tb_semi = -1, tb_mask = 0, tb_filter = 0, tb_gate = 0;
    int tb_twin[4] = {};
    const GlFlatVert *line = nullptr;
    uint64_t total = 0, reason[7] = {};
    uint64_t scene_prims = 0, scene_prims_tex = 0;
};

struct GlRenderer;
struct GlDrawState;

// The primitive's semi mode: the set mode when enabled, else -1 (opaque).
int gl_prim_semi(const GlDrawState &draw);
// Blending for the console's semi mode; -1 draws opaque.
void gl_apply_blend(int mode);
void gl_flush_flat_batch(GlRenderer &glr);
// Appends a flat triangle, flushing first on a key change or when full.
void gl_flat_queue(GlRenderer &glr, const GlFlatVert v[3]);
// Appends a textured triangle with its key; semi-transparent ones form a
// batch of their own.
void gl_tex_queue(GlRenderer &glr, const GlTexVert v[3], int semi);
// Records the box of a primitive about to be drawn (every primitive does).
void gl_prim_box(GlRenderer &glr, int x1, int y1, int x2, int y2);
// Draws one line at once with two coloured vertices.
void gl_draw_line_now(GlRenderer &glr, const GlFlatVert v[2]);
