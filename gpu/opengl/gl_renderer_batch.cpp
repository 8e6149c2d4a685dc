// The flat and textured batches: queueing with their flush keys, and drawing
// them into the high-resolution image with blending and the mask-bit stencil.
#include "gpu/opengl/gl_renderer_batch.h"

#include <algorithm>

#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/opengl/gl_renderer_wide.h"

// Indexes GlBatches::reason, and gl_renderer_batch_diag hands the counters out in this order, so a
// new or moved entry changes what its readers see.
enum { R_SEMI_ARRIVED, R_HELD_SEMI, R_MASK, R_FILTER, R_GATE, R_TWIN, R_FULL };

int gl_prim_semi(const GlDrawState &draw) { return draw.semi_en ? draw.semi_mode : -1; }

// Clips the box to the drawing area and notes it in the pack backlog and the event log, which also
// marks the present tiles. With pc_valid the box first grows by one pixel to the right and down.
// gpu_dirty stays untouched in dual mode, where the software raster is the authority and no
// readback is wanted.
void gl_prim_box(GlRenderer &glr, int x1, int y1, int x2, int y2) {
    if (glr.draw.pc_valid) x2++, y2++;
    int ax1 = std::max(x1, glr.draw.area.x1), ay1 = std::max(y1, glr.draw.area.y1);
    int ax2 = std::min(x2, glr.draw.area.x2), ay2 = std::min(y2, glr.draw.area.y2);
    gl_backlog_add(&glr.coh.pack_dirty, {ax1, ay1, ax2, ay2});
    if (!glr.set.cpu_auth_dual) glr.coh.gpu_dirty = 1;
    glr.batch.scene_prims++;
    gl_coh_record(glr.coh, GL_COH_PRIM, ax1, ay1, ax2, ay2);
}

// Blending for the console's four modes; -1 draws opaque. Alpha always takes
// the source value.
void gl_apply_blend(int mode) {
    if (mode < 0) {
        gl.Disable(GL_BLEND);
        return;
    }
    gl.Enable(GL_BLEND);
    // Reverse subtract gives destination minus source, which is B - F. The alpha equation stays an
    // addition with factors one and zero, so alpha is replaced in mode 2 as well.
    gl.BlendEquationSeparate(mode == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    switch (mode) {
        case 0:  // B/2 + F/2
            gl.BlendColor(0, 0, 0, 0.5f);
            gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            break;
        case 3:  // B + F/4
            gl.BlendColor(0, 0, 0, 0.25f);
            // For example, F = 0.8 over B = 0.5 gives 0.8 * 0.25 + 0.5 = 0.7.
            gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:  // B + F, B - F
            gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
    }
}

// The high-resolution target scissored to the drawing area.
static void bind_area_target(const GlRenderer &glr) {
    gl_bind_hr_target(glr);
    gl.Enable(GL_SCISSOR_TEST);
    gl_scissor_vram(glr.cx, glr.draw.area.x1, glr.draw.area.y1, glr.draw.area.x2, glr.draw.area.y2);
}

// Replaces the whole buffer store and leaves the vertex array bound for the draw call that
// follows.
static void upload(uint32_t vao, uint32_t vbo, const void *data, size_t bytes) {
    gl.BindVertexArray(vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
    gl.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, data, GL_STREAM_DRAW);
}

// The smallest and largest x of n vertices.
template <typename V>
static void x_range(const V *v, int n, float *lo, float *hi) {
    *lo = *hi = v[0].x;
    for (int i = 1; i < n; i++) *lo = std::min(*lo, v[i].x), *hi = std::max(*hi, v[i].x);
}

// Blend mode and mask come from the batch's keys, because the draw state may already belong to the
// next primitive. It runs for the main target and is handed to gl_wide_second_draw as well, so it
// must leave the vertices and their count alone.
static void flat_batch_passes(GlRenderer &glr) {
    gl_apply_blend(glr.batch.fb_semi);
    gl_stencil_rule(glr.draw, glr.batch.fb_mask);
    gl.UseProgram(glr.obj.prog[GLP_GEO].id);
    upload(glr.obj.vao_geo, glr.obj.vbo_geo, glr.batch.fb, sizeof(GlFlatVert) * glr.batch.fb_n);
    gl.DrawArrays(GL_TRIANGLES, 0, glr.batch.fb_n);
    gl_reset_draw_state();
}

// The count is cleared after the second draw, since both draws read it. Without a working pipeline
// the triangles are dropped, which keeps the batch from filling up.
void gl_flush_flat_batch(GlRenderer &glr) {
    if (glr.batch.fb_n == 0) return;
    if (glr.cx.raster_ok) {
        bind_area_target(glr);
        flat_batch_passes(glr);
        float lo, hi;
        x_range(glr.batch.fb, glr.batch.fb_n, &lo, &hi);
        gl_wide_second_draw(glr, GLP_GEO, GL_WIDE_FLAT, 0, lo, hi, flat_batch_passes);
    }
    glr.batch.fb_n = 0;
}

static void tex_pass(GlRenderer &glr, const GlProgram &p, int semipass, int blend, int stencil_m) {
    gl.Uniform1i(p.u_semipass, semipass);
    gl_apply_blend(blend);
    if (stencil_m < 0)
        gl.Disable(GL_STENCIL_TEST);
    else
        gl_stencil_rule(glr.draw, stencil_m);
    gl.DrawArrays(GL_TRIANGLES, 0, glr.batch.tb_n);
}

// Draws the batch in one of three ways by its key: -1 is opaque, 0 to 3 take an opaque pass and
// then a blended one, and 4 blends in a single pass. Like the flat version it serves two targets
// and must not change the batch.
static void tex_batch_passes(GlRenderer &glr) {
    const GlProgram &p = gl_use_with_texture(glr.obj, GLP_TEX, glr.obj.raw_tex, &GlProgram::u_vram);
    const int *twin = glr.batch.tb_twin;
    gl.Uniform4i(p.u_twin, twin[0], twin[1], twin[2], twin[3]);
    gl.Uniform1i(p.u_maskset, glr.batch.tb_mask);
    gl.Uniform1i(p.u_filter, glr.batch.tb_filter);
    gl.Uniform1i(p.u_semimode, glr.batch.tb_semi < 0 ? 0 : glr.batch.tb_semi);
    upload(glr.obj.vao_tex, glr.obj.vbo_tex, glr.batch.tb, sizeof(GlTexVert) * glr.batch.tb_n);
    if (glr.batch.tb_semi < 0) {
        tex_pass(glr, p, 0, -1, glr.batch.tb_mask);
        // With mask checking on, later primitives test the stencil, so the texels' mask bits are
        // written now by a second pass without colour. With it off that pass is saved and the
        // stencil is marked stale, unless the batch sets the mask itself.
        if (glr.draw.mask_check) {
            // Records the texels' own mask bits in the stencil.
            gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            tex_pass(glr, p, 2, -1, 1);
            gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!glr.batch.tb_mask) {
            glr.draw.stencil_valid = 0;
        }
    } else if (glr.batch.tb_semi < 4) {
        tex_pass(glr, p, 1, -1, glr.batch.tb_mask);
        // The second pass draws over the result of the first, with blending on and mask value 1.
        tex_pass(glr, p, 2, glr.batch.tb_semi, 1);
    } else {
        // One pass: the shader gives the destination factor as second source.
        gl.Uniform1i(p.u_semipass, 0);
        gl.Enable(GL_BLEND);
        gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The result is the first source plus the destination times the second source's alpha. A
        // factor of 0 therefore replaces the pixel and a factor of 1 adds to it, so one draw can
        // hold both kinds of texel.
        gl.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (glr.batch.tb_mask)
            gl_stencil_rule(glr.draw, 1);
        else
            gl.Disable(GL_STENCIL_TEST);
        gl.DrawArrays(GL_TRIANGLES, 0, glr.batch.tb_n);
        if (!glr.batch.tb_mask) glr.draw.stencil_valid = 0;
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_reset_draw_state();
}

void gl_flush_tex_batch(GlRenderer &glr) {
    if (glr.batch.tb_n == 0) return;
    glr.batch.total++;
    if (glr.cx.raster_ok) {
        bind_area_target(glr);
        tex_batch_passes(glr);
        float lo, hi;
        x_range(glr.batch.tb, glr.batch.tb_n, &lo, &hi);
        gl_wide_second_draw(glr, GLP_TEX, GL_WIDE_TEX, glr.batch.tb_gate, lo, hi, tex_batch_passes);
    }
    glr.batch.tb_n = 0;
}

// The flat batch goes first whatever the queueing order was. Overlapping flat and textured
// triangles keep their order only if one batch is emptied before the other is filled.
void gl_flush_batches(GlRenderer &glr) {
    gl_flush_flat_batch(glr);
    gl_flush_tex_batch(glr);
}

// The keys cover semi mode and mask setting only. The drawing area is read when the batch is
// flushed, so a pending batch must be flushed before the area changes.
void gl_flat_queue(GlRenderer &glr, const GlFlatVert v[3]) {
    int semi = gl_prim_semi(glr.draw);
    GlBatches &b = glr.batch;
    if (b.fb_n && (b.fb_semi != semi || b.fb_mask != glr.draw.mask_set)) gl_flush_flat_batch(glr);
    // The limit of 8190 is a multiple of three: at 8187 vertices one more triangle still fits, at
    // 8190 the batch is drawn first.
    if (b.fb_n > GL_BATCH_MAX_VERTS - 3) gl_flush_flat_batch(glr);
    if (b.fb_n == 0) b.fb_semi = semi, b.fb_mask = glr.draw.mask_set;
    std::copy(v, v + 3, b.fb + b.fb_n);
    b.fb_n += 3;
}

// The first reason an opaque primitive cannot join the batch, or -1.
static int opaque_break_reason(const GlRenderer &glr, int gate) {
    if (glr.batch.tb_semi != -1) return R_HELD_SEMI;
    if (glr.batch.tb_gate != gate) return R_GATE;
    if (glr.batch.tb_mask != glr.draw.mask_set) return R_MASK;
    if (glr.batch.tb_filter != glr.draw.tex_filter) return R_FILTER;
    if (!std::equal(glr.draw.tw, glr.draw.tw + 4, glr.batch.tb_twin)) return R_TWIN;
    if (glr.batch.tb_n > GL_BATCH_MAX_VERTS - 3) return R_FULL;
    return -1;
}

// Opaque triangles gather while their keys match. A semi-transparent one flushes what is waiting,
// is queued alone and drawn at once: in two passes over several triangles, the opaque texels of a
// later one would land before the blended texels of an earlier one.
void gl_tex_queue(GlRenderer &glr, const GlTexVert v[3], int semi) {
    float lo, hi;
    x_range(v, 3, &lo, &hi);
    const int gate = gl_wide_gate(glr.wide, lo, hi, 0);
    int key = semi;
    if (semi >= 0) {
        // Key 4 selects the single pass. Mode 2 cannot use it, because subtraction needs another
        // blend equation that would also hit the opaque texels; mask checking needs the stencil
        // passes. So mode 1 becomes 4 without checking and stays 1 with it.
        key = (!glr.draw.mask_check && semi != 2) ? 4 : semi;
        if (glr.batch.tb_n) {
            glr.batch.reason[R_SEMI_ARRIVED]++;
            gl_flush_tex_batch(glr);
        }
    } else if (glr.batch.tb_n) {
        int reason = opaque_break_reason(glr, gate);
        if (reason >= 0) {
            glr.batch.reason[reason]++;
            gl_flush_tex_batch(glr);
        }
    }
    // An empty batch takes its keys from this triangle, including after a flush just above.
    if (glr.batch.tb_n == 0) {
        glr.batch.tb_semi = key;
        glr.batch.tb_mask = glr.draw.mask_set;
        glr.batch.tb_filter = glr.draw.tex_filter;
        glr.batch.tb_gate = gate;
        std::copy(glr.draw.tw, glr.draw.tw + 4, glr.batch.tb_twin);
    }
    std::copy(v, v + 3, glr.batch.tb + glr.batch.tb_n);
    glr.batch.tb_n += 3;
    if (semi >= 0) gl_flush_tex_batch(glr);
}

// Uses the current draw state instead of batch keys, since a line is never held back. The width is
// the internal scale, so a console pixel keeps its thickness.
static void line_passes(GlRenderer &glr) {
    gl_apply_blend(gl_prim_semi(glr.draw));
    gl_stencil_rule(glr.draw, glr.draw.mask_set);
    gl.LineWidth((float)glr.cx.scale);
    gl.UseProgram(glr.obj.prog[GLP_GEO].id);
    upload(glr.obj.vao_geo, glr.obj.vbo_geo, glr.batch.line, sizeof(GlFlatVert) * 2);
    gl.DrawArrays(GL_LINES, 0, 2);
    // Reading the error also clears it, so a refused width does not show up in a later error
    // check.
    gl.GetError();  // wide lines may be refused by a core profile: one pixel then
    gl.LineWidth(1.0f);
    gl_reset_draw_state();
}

// Batches still waiting would be drawn after this line, so the caller flushes them first, and it
// needs a working pipeline. The pointer in the batch hands the vertices to line_passes, whose
// signature has no room for them, and is valid only during this call.
void gl_draw_line_now(GlRenderer &glr, const GlFlatVert v[2]) {
    glr.batch.line = v;
    bind_area_target(glr);
    line_passes(glr);
    float lo, hi;
    x_range(v, 2, &lo, &hi);
    gl_wide_second_draw(glr, GLP_GEO, GL_WIDE_LINE, gl_wide_gate(glr.wide, lo, hi, 1), lo, hi, line_passes);
    glr.batch.line = nullptr;
}

int gl_renderer_batch_diag(uint64_t out[8]) {
    const GlBatches &batch = gl_renderer_state().batch;
    if (out) {
        out[0] = batch.total;
        std::copy(batch.reason, batch.reason + 7, out + 1);
    }
    return (int)batch.total;
}

uint64_t gl_renderer_perf_prim_split(double *tex_share) {
    const GlBatches &batch = gl_renderer_state().batch;
    // 30 textured triangles among 120 primitives give 0.25; the test avoids dividing by zero
    // before anything is drawn.
    if (tex_share) tex_share[0] = batch.scene_prims ? (double)batch.scene_prims_tex / batch.scene_prims : 0.0;
    return batch.scene_prims;
}
