// The flat and textured batches: queueing with their flush keys, and drawing
// them into the high-resolution image with blending and the mask-bit stencil.
#include "gpu/gl_renderer_batch.h"

#include <algorithm>

#include "gpu/gl_renderer_procs.h"
#include "gpu/gl_renderer_state.h"
#include "gpu/gl_renderer_wide.h"

// Gathers triangles in two CPU vertex arrays, flat and textured, and draws them in bulk into the
// high-resolution image. Each array remembers the state it was filled under; a triangle with
// different state, or one that no longer fits, sends the held batch out first. A flush binds the
// target, runs the pass function, then hands that same function to gl_wide_second_draw.
// Semi-transparent textured triangles are flushed as soon as they are queued, and lines skip the
// queues. The drawing area and s_mask_check are read at flush time, so held batches must go out
// before either changes.
int s_semi_en, s_semi_mode;
int s_tw[4];
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw;
int s_tex_filter;
float s_pc_x[3], s_pc_y[3];
int s_pc_valid;
float s_pq[3];
int s_pq_valid;

uint64_t s_batch_total, s_batch_reason[7];
uint64_t s_scene_prims, s_scene_prims_tex;

static GlFlatVert s_fb[GL_BATCH_MAX_VERTS];
int s_fb_n;
static int s_fb_semi = -1, s_fb_mask;

static GlTexVert s_tb[GL_BATCH_MAX_VERTS];
int s_tb_n;
// The key of the held textured batch. s_tb_semi is -1 for opaque, 0 to 3 for a console mode drawn
// in two passes, and 4 for the one-pass blend with a second shader output.
static int s_tb_semi = -1, s_tb_mask, s_tb_filter, s_tb_gate;
static int s_tb_twin[4];

// These values index s_batch_reason, and gl_renderer_batch_diag exports the counters in this
// order, so reordering them changes the meaning of its output.
enum { R_SEMI_ARRIVED, R_HELD_SEMI, R_MASK, R_FILTER, R_GATE, R_TWIN, R_FULL };

int gl_prim_semi() { return s_semi_en ? s_semi_mode : -1; }

void gl_prim_box(int x1, int y1, int x2, int y2) {
    // Both increments depend on the test. The far corner grows by one pixel before clipping, so x
    // 10 to 20 becomes 10 to 21.
    if (s_pc_valid) x2++, y2++;
    int ax1 = std::max(x1, s_area.x1), ay1 = std::max(y1, s_area.y1);
    int ax2 = std::min(x2, s_area.x2), ay2 = std::min(y2, s_area.y2);
    gl_backlog_add(&s_pack_dirty, {ax1, ay1, ax2, ay2});
    // In dual mode the CPU copy stays the authority, so drawing in the GL image must not ask for a
    // readback.
    if (!s_cpu_auth_dual) s_gpu_dirty = 1;
    s_scene_prims++;
    gl_coh_record(GL_COH_PRIM, ax1, ay1, ax2, ay2);
}

// Blending for the console's four modes; -1 draws opaque. Alpha always takes
// the source value.
void gl_apply_blend(int mode) {
    if (mode < 0) {
        gl.Disable(GL_BLEND);
        return;
    }
    gl.Enable(GL_BLEND);
    // Reverse subtract gives destination minus source. Alpha keeps plain addition in mode 2 as
    // well; subtracting there would give zero minus the source and clamp to 0.
    gl.BlendEquationSeparate(mode == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    switch (mode) {
    case 0:  // B/2 + F/2
        // The constant's alpha serves as the factor for both sides: background 200 and source 100
        // give 100 + 50 = 150.
        gl.BlendColor(0, 0, 0, 0.5f);
        gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 3:  // B + F/4
        // Only the source is scaled here: background 200 and source 100 give 225.
        gl.BlendColor(0, 0, 0, 0.25f);
        gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:  // B + F, B - F
        gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

// The high-resolution target scissored to the drawing area.
static void bind_area_target() {
    gl_bind_hr_target();
    gl.Enable(GL_SCISSOR_TEST);
    gl_scissor_vram(s_area.x1, s_area.y1, s_area.x2, s_area.y2);
}

static void upload(uint32_t vao, uint32_t vbo, const void *data, size_t bytes) {
    gl.BindVertexArray(vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
    // Replaces the whole buffer store, so batches of different sizes need no bookkeeping. The
    // vertex array stays bound for the draw call that follows.
    gl.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, data, GL_STREAM_DRAW);
}

// The smallest and largest x of n vertices.
template <typename V>
static void x_range(const V *v, int n, float *lo, float *hi) {
    *lo = *hi = v[0].x;
    // The first vertex has already been read, so n must be at least 1; the flushes ensure this by
    // returning early on an empty batch.
    for (int i = 1; i < n; i++) *lo = std::min(*lo, v[i].x), *hi = std::max(*hi, v[i].x);
}

// Runs as a callback without arguments, so the vertices and their key come from file statics and
// the full draw state is set up on each run.
static void flat_batch_passes() {
    gl_apply_blend(s_fb_semi);
    gl_stencil_rule(s_fb_mask);
    gl.UseProgram(s_prog[GLP_GEO].id);
    upload(s_vao_geo, s_vbo_geo, s_fb, sizeof(GlFlatVert) * s_fb_n);
    gl.DrawArrays(GL_TRIANGLES, 0, s_fb_n);
    gl_reset_draw_state();
}

void gl_flush_flat_batch() {
    if (s_fb_n == 0) return;
    if (s_raster_ok) {
        bind_area_target();
        flat_batch_passes();
        float lo, hi;
        x_range(s_fb, s_fb_n, &lo, &hi);
        gl_wide_second_draw(GLP_GEO, GL_WIDE_FLAT, 0, lo, hi, flat_batch_passes);
    }
    // Reset after both draws, since the pass function reads the count. Without a pipeline the
    // vertices are dropped, which keeps the array from overflowing.
    s_fb_n = 0;
}

static void tex_pass(const GlProgram &p, int semipass, int blend, int stencil_m) {
    gl.Uniform1i(p.u_semipass, semipass);
    gl_apply_blend(blend);
    if (stencil_m < 0)
        gl.Disable(GL_STENCIL_TEST);
    else
        gl_stencil_rule(stencil_m);
    gl.DrawArrays(GL_TRIANGLES, 0, s_tb_n);
}

static void tex_batch_passes() {
    const GlProgram &p = gl_use_with_texture(GLP_TEX, s_raw_tex, &GlProgram::u_vram);
    gl.Uniform4i(p.u_twin, s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]);
    gl.Uniform1i(p.u_maskset, s_tb_mask);
    gl.Uniform1i(p.u_filter, s_tb_filter);
    gl.Uniform1i(p.u_semimode, s_tb_semi < 0 ? 0 : s_tb_semi);
    upload(s_vao_tex, s_vbo_tex, s_tb, sizeof(GlTexVert) * s_tb_n);
    if (s_tb_semi < 0) {
        tex_pass(p, 0, -1, s_tb_mask);
        // With mask checking on, later primitives test the stencil, so it is brought up to date by
        // a second pass with colour writes off. Otherwise that pass is saved and, unless the batch
        // sets the mask itself, the stencil is marked stale.
        if (s_mask_check) {
            // Records the texels' own mask bits in the stencil.
            gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            tex_pass(p, 2, -1, 1);
            gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!s_tb_mask) {
            s_stencil_valid = 0;
        }
    } else if (s_tb_semi < 4) {
        // Blend state is fixed per draw call, so the batch is drawn twice: first unblended, then
        // with the console mode and a stencil value of 1.
        tex_pass(p, 1, -1, s_tb_mask);
        tex_pass(p, 2, s_tb_semi, 1);
    } else {
        // One pass: the shader gives the destination factor as second source.
        gl.Uniform1i(p.u_semipass, 0);
        gl.Enable(GL_BLEND);
        gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The result is the source plus the destination times the second output's alpha. Factor 0
        // replaces the pixel; factor 0.5 with source 50 on background 200 gives 150.
        gl.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (s_tb_mask)
            gl_stencil_rule(1);
        else
            gl.Disable(GL_STENCIL_TEST);
        gl.DrawArrays(GL_TRIANGLES, 0, s_tb_n);
        if (!s_tb_mask) s_stencil_valid = 0;
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_reset_draw_state();
}

void gl_flush_tex_batch() {
    if (s_tb_n == 0) return;
    s_batch_total++;
    if (s_raster_ok) {
        bind_area_target();
        tex_batch_passes();
        float lo, hi;
        x_range(s_tb, s_tb_n, &lo, &hi);
        gl_wide_second_draw(GLP_TEX, GL_WIDE_TEX, s_tb_gate, lo, hi, tex_batch_passes);
    }
    s_tb_n = 0;
}

void gl_flush_batches() {
    // Flat triangles go out before textured ones, whatever order they were queued in. Neither
    // queue function flushes the other batch, so a caller mixing the two kinds must do so to keep
    // overlapping primitives in order.
    gl_flush_flat_batch();
    gl_flush_tex_batch();
}

void gl_flat_queue(const GlFlatVert v[3]) {
    int semi = gl_prim_semi();
    if (s_fb_n && (s_fb_semi != semi || s_fb_mask != s_mask_set)) gl_flush_flat_batch();
    // The limit of 8190 is a multiple of 3, so the array fills exactly: at 8187 one more triangle
    // fits, at 8190 the batch is flushed first.
    if (s_fb_n > GL_BATCH_MAX_VERTS - 3) gl_flush_flat_batch();
    if (s_fb_n == 0) s_fb_semi = semi, s_fb_mask = s_mask_set;
    std::copy(v, v + 3, s_fb + s_fb_n);
    s_fb_n += 3;
}

// The first reason an opaque primitive cannot join the batch, or -1.
static int opaque_break_reason(int gate) {
    if (s_tb_semi != -1) return R_HELD_SEMI;
    if (s_tb_gate != gate) return R_GATE;
    if (s_tb_mask != s_mask_set) return R_MASK;
    if (s_tb_filter != s_tex_filter) return R_FILTER;
    if (!std::equal(s_tw, s_tw + 4, s_tb_twin)) return R_TWIN;
    if (s_tb_n > GL_BATCH_MAX_VERTS - 3) return R_FULL;
    return -1;
}

void gl_tex_queue(const GlTexVert v[3], int semi) {
    float lo, hi;
    x_range(v, 3, &lo, &hi);
    const int gate = gl_wide_gate(lo, hi, 0);
    int key = semi;
    if (semi >= 0) {
        // Modes 0, 1 and 3 add, so without mask checking they share key 4 and one pass. Mode 2
        // subtracts and mask checking needs per-texel stencil values, so those cases keep their
        // own mode and take two passes.
        key = (!s_mask_check && semi != 2) ? 4 : semi;
        if (s_tb_n) {
            s_batch_reason[R_SEMI_ARRIVED]++;
            gl_flush_tex_batch();
        }
    } else if (s_tb_n) {
        int reason = opaque_break_reason(gate);
        if (reason >= 0) {
            s_batch_reason[reason]++;
            gl_flush_tex_batch();
        }
    }
    if (s_tb_n == 0) {
        s_tb_semi = key;
        s_tb_mask = s_mask_set;
        s_tb_filter = s_tex_filter;
        s_tb_gate = gate;
        std::copy(s_tw, s_tw + 4, s_tb_twin);
    }
    std::copy(v, v + 3, s_tb + s_tb_n);
    s_tb_n += 3;
    // Keeps a semi-transparent batch to a single triangle. With several, the second pass could put
    // an earlier triangle's blended texels over a later one's opaque texels.
    if (semi >= 0) gl_flush_tex_batch();
}

// Lets line_passes reach the caller's vertices; valid only while gl_draw_line_now runs.
static const GlFlatVert *s_line;

static void line_passes() {
    gl_apply_blend(gl_prim_semi());
    gl_stencil_rule(s_mask_set);
    gl.LineWidth((float)s_scale);
    gl.UseProgram(s_prog[GLP_GEO].id);
    upload(s_vao_geo, s_vbo_geo, s_line, sizeof(GlFlatVert) * 2);
    gl.DrawArrays(GL_LINES, 0, 2);
    // Reading the error also clears it, so a refused width does not surface at a later, unrelated
    // check.
    gl.GetError();  // wide lines may be refused by a core profile: one pixel then
    gl.LineWidth(1.0f);
    gl_reset_draw_state();
}

void gl_draw_line_now(const GlFlatVert v[2]) {
    s_line = v;
    // Drawn at once without flushing anything, so queued triangles that belong under the line must
    // have gone out already. Unlike the flushes, this does not test s_raster_ok.
    bind_area_target();
    line_passes();
    float lo, hi;
    x_range(v, 2, &lo, &hi);
    gl_wide_second_draw(GLP_GEO, GL_WIDE_LINE, gl_wide_gate(lo, hi, 1), lo, hi, line_passes);
    s_line = nullptr;
}

int gl_renderer_batch_diag(uint64_t out[8]) {
    if (out) {
        out[0] = s_batch_total;
        std::copy(s_batch_reason, s_batch_reason + 7, out + 1);
    }
    return (int)s_batch_total;
}

uint64_t gl_renderer_perf_prim_split(double *tex_share) {
    // Guards the division: with no primitives counted the share is 0.
    if (tex_share) tex_share[0] = s_scene_prims ? (double)s_scene_prims_tex / s_scene_prims : 0.0;
    return s_scene_prims;
}
