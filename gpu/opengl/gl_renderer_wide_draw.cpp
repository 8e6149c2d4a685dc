// Drawing into wide surfaces: the backdrop gate, the second draw of batches
// and lines with its offset and stretch, and the full-width backdrop fill.
#include <algorithm>
#include <cmath>

#include "gpu/opengl/gl_renderer_batch.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/opengl/gl_renderer_wide.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_nw_gate.h"

int gl_wide_gate(const GlWide &wide, float xmin, float xmax, int line) {
    if (wide.w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (line && ws_nw_flat_backdrop_on()) return 1;
    if (g_ws_bd_phase_mode) return ws_nw_prim_backdrop_class();
    const int inner = gl_wide_inner(wide), base = wide.cur_base;
    if (inner <= 0 || ws_nw_prim_tagged()) return 0;
    if (xmin < (float)(base - g_ws_bd_phase_thresh)) return 0;
    return xmax <= (float)(base + inner + g_ws_bd_phase_thresh) ? 1 : 0;
}

// Fast path: a draw whose every x lies in the display area [base, base +
// inner) is already in the high-resolution image, which the centre copy
// brings into the surface.
static bool inside_display_area(const GlRenderer &glr, float xmin, float xmax) {
    const int inner = gl_wide_inner(glr.wide), base = glr.wide.cur_base;
    if (!glr.set.wide_fast || inner <= 0) return false;
    return std::floor(xmin) >= (float)base && std::ceil(xmax) < (float)(base + inner);
}

// The stretch of a gated draw: scale (negative: only beyond the centre) and
// centre; scale 1 when the gate or the settings leave it unstretched.
static void stretch_for(const GlWide &wide, int gate, float *scale, float *centre) {
    *scale = 1.0f, *centre = 0.0f;
    const int inner = gl_wide_inner(wide);
    if (gate == 0 || !g_ws_bd_stretch_on || wide.w <= 0 || inner <= 0) return;
    float k = g_ws_bd_stretch_pct > 0 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)wide.w / (float)inner;
    if (gate == 2) {
        const int pct = ws_nw_tex_edge_pct();
        if (pct > 0) k = (float)pct / 100.0f;
        k = -k;
    }
    *scale = k;
    *centre = (float)wide.cur_base + (float)inner / 2.0f;
}

static void set_x_uniforms(const GlObjects &obj, int prog, float scale, float centre, float off, float half) {
    const GlProgram &p = obj.prog[prog];
    gl.UseProgram(p.id);
    gl.Uniform1f(p.u_xscale, scale);
    gl.Uniform1f(p.u_xcenter, centre);
    gl.Uniform1f(p.u_xoff, off);
    gl.Uniform1f(p.u_xhalf, half);
}

// Binds the current target (unless the ablation keeps the high-resolution
// image) with the whole surface as viewport, and scissors the given rows.
static void bind_wide_rows(const GlRenderer &glr, int y1, int y2) {
    const int S = glr.cx.scale;
    if (glr.set.ws_ablate != 3) gl.BindFramebuffer(GL_FRAMEBUFFER, glr.wide.cur);
    gl.Viewport(0, 0, glr.wide.w * S, 512 * S);
    const int top = std::max(y1, 0), end = std::min(y2 + 1, 512);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(0, top * S, glr.wide.w * S, std::max(end - top, 0) * S);
}

static void restore_x_uniforms(const GlRenderer &glr, int prog) {
    set_x_uniforms(glr.obj, prog, 1.0f, 0.0f, 0.0f, 512.0f);
    gl.UseProgram(0);
    if (glr.set.ws_ablate != 3) gl_bind_hr_target(glr);
}

void gl_wide_second_draw(GlRenderer &glr, int prog, int kind, int gate, float xmin, float xmax,
                         void (*draw)(GlRenderer &glr)) {
    if (!glr.wide.cur || glr.set.ws_ablate == 1) return;
    if (kind != GL_WIDE_TEX && glr.wide.suppress_flat) return;
    const bool skip_test = kind == GL_WIDE_TEX ? gate == 0 : !g_ws_bd_stretch_on;
    if (skip_test && inside_display_area(glr, xmin, xmax)) return;
    float scale, centre;
    stretch_for(glr.wide, gate, &scale, &centre);
    bind_wide_rows(glr, glr.draw.area.y1, glr.draw.area.y2);
    const GlWide &wide = glr.wide;
    set_x_uniforms(glr.obj, prog, scale, centre, (float)(wide.off - wide.cur_base), (float)wide.w / 2.0f);
    if (scale != 1.0f) glr.wide.stretched++;
    glr.wide.prims++;
    if (glr.set.ws_ablate != 2) draw(glr);
    restore_x_uniforms(glr, prog);
    gl_reset_draw_state();
}

int gl_wide_full_width_rect(GlRenderer &glr, int x, int y, int w, int h, uint16_t c) {
    const int inner = gl_wide_inner(glr.wide), base = glr.wide.cur_base;
    if (!glr.wide.cur || inner < 1 || x > base || x + w - base < inner) return 0;
    if (glr.set.ws_ablate == 1) return 1;
    gl_flush_batches(glr);  // what came before stays under the fill
    gl_bind_hr_target(glr);
    bind_wide_rows(glr, 0, 511);
    gl_apply_blend(gl_prim_semi(glr.draw));
    gl_stencil_rule(glr.draw, glr.draw.mask_set);
    set_x_uniforms(glr.obj, GLP_GEO, 1.0f, 0.0f, 0.0f, (float)glr.wide.w / 2.0f);
    const float r = ((c & 31) << 3) / 255.0f, g = (((c >> 5) & 31) << 3) / 255.0f;
    const float b = (((c >> 10) & 31) << 3) / 255.0f, a = glr.draw.mask_set ? 1.0f : 0.0f;
    const float x2 = (float)glr.wide.w, y1 = (float)y, y2 = (float)(y + h);
    const GlFlatVert v[6] = {{0, y1, r, g, b, a},  {x2, y1, r, g, b, a}, {0, y2, r, g, b, a},
                             {x2, y1, r, g, b, a}, {0, y2, r, g, b, a},  {x2, y2, r, g, b, a}};
    gl.BindVertexArray(glr.obj.vao_geo);
    gl.BindBuffer(GL_ARRAY_BUFFER, glr.obj.vbo_geo);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
    set_x_uniforms(glr.obj, GLP_GEO, 1.0f, 0.0f, 0.0f, 512.0f);
    gl_reset_draw_state();
    return 1;
}
