// Fills, VRAM-to-VRAM copies and the mask-bit switches on the GL copy. Fills
// ignore the drawing area and the mask bits; copies honour the mask bits.
#include <algorithm>

#include "gpu/opengl/gl_renderer_batch.h"
#include "gpu/opengl/gl_renderer_ops.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/opengl/gl_renderer_wide.h"

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    GlRenderer &glr = gl_renderer_state();
    if (glr.set.cpu_auth_dual || !glr.cx.raster_ok) gl_twin().fill_rect(x, y, w, h, colour);
    if (!glr.cx.raster_ok || w < 1 || h < 1) return;
    gl_flush_batches(glr);
    gl_flush_uploads_if_pending(glr);
    GlRect parts[4];
    int n = gl_split_wrapped(x, y, w, h, parts);
    gl_bind_hr_target(glr);
    gl.Enable(GL_SCISSOR_TEST);
    // Channels as c/31: a fill of 31 is 1.0; both forms pack to the same word.
    gl.ClearColor((colour & 31) / 31.0f, ((colour >> 5) & 31) / 31.0f, ((colour >> 10) & 31) / 31.0f, 0.0f);
    gl.ClearStencil(0);
    gl.StencilMask(0xFF);
    for (int i = 0; i < n; i++) {
        gl_scissor_vram(glr.cx, parts[i].x1, parts[i].y1, parts[i].x2, parts[i].y2);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_backlog_add(&glr.coh.pack_dirty, parts[i]);
    }
    gl_reset_draw_state();
    if (!glr.set.cpu_auth_dual) glr.coh.gpu_dirty = 1;
    gl_coh_record(glr.coh, GL_COH_FILL, x, y, x + w - 1, y + h - 1);
    // The event's rectangle is clamped at the edges; the wrapped parts of the
    // fill changed pixels too, so their tiles must be presented again.
    for (int i = 1; i < n; i++) gl_present_mark_rect(glr.coh, parts[i].x1, parts[i].y1, parts[i].x2, parts[i].y2);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    GlRenderer &glr = gl_renderer_state();
    if (glr.set.cpu_auth_dual || !glr.cx.raster_ok) gl_twin().copy_rect(sx, sy, dx, dy, w, h);
    if (!glr.cx.raster_ok) return;
    gl_flush_batches(glr);
    gl_flush_uploads_if_pending(glr);
    // The GL copy is clipped at the VRAM edges, never wrapped.
    sx = std::max(sx, 0), sy = std::max(sy, 0), dx = std::max(dx, 0), dy = std::max(dy, 0);
    h = std::min({h, 512 - sy, 512 - dy});
    w = std::min({w, 1024 - sx, 1024 - dx});
    if (w < 1 || h < 1) return;
    const int S = glr.cx.scale;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, glr.obj.hr_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, glr.obj.scratch_fbo);
    gl.BlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, sx * S, sy * S, (sx + w) * S, (sy + h) * S,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    const GlProgram &p = gl_use_blit(glr, glr.obj.scratch_tex, glr.draw.mask_set, 1, S * (sx - dx), S * (sy - dy));
    gl_scissor_vram(glr.cx, dx, dy, dx + w - 1, dy + h - 1);
    // Texels without the mask bit take the set switch's rule; texels with it
    // always set the stencil.
    gl.Uniform1i(p.u_stp_pass, 1);
    gl_stencil_rule(glr.draw, glr.draw.mask_set);
    gl_draw_blit_quad(glr.obj, dx, dy, dx + w, dy + h);
    gl.Uniform1i(p.u_stp_pass, 2);
    gl_stencil_rule(glr.draw, 1);
    gl_draw_blit_quad(glr.obj, dx, dy, dx + w, dy + h);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_reset_draw_state();
    gl_backlog_add(&glr.coh.pack_dirty, {dx, dy, dx + w - 1, dy + h - 1});
    if (!glr.set.cpu_auth_dual) glr.coh.gpu_dirty = 1;
    gl_coh_record(glr.coh, GL_COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
    gl_coh_record(glr.coh, GL_COH_COPY_DST, dx, dy, dx + w - 1, dy + h - 1);
}

// Stencil bit 0 of a W x H target from its alpha (1 where alpha >= 0.5).
void gl_stencil_rebuild(GlRenderer &glr, uint32_t fbo, int w, int h) {
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, glr.obj.scratch_fbo);
    gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.Viewport(0, 0, w, h);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilMask(1);
    gl.ClearStencil(0);
    gl.Clear(GL_STENCIL_BUFFER_BIT);
    gl.StencilFunc(GL_ALWAYS, 1, 1);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl_use_with_texture(glr.obj, GLP_STENCIL, glr.obj.scratch_tex, &GlProgram::u_src);
    gl.BindVertexArray(glr.obj.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_reset_draw_state();
    glr.draw.stencil_rebuilds++;
}

void glb_set_mask_bits(int set, int check) {
    GlRenderer &glr = gl_renderer_state();
    check = check ? 1 : 0;
    // Batches are drawn with the checking switch in force when they are
    // flushed, so primitives queued under the old switch are drawn first.
    if (check != glr.draw.mask_check) gl_flush_batches(glr);
    if (check && !glr.draw.mask_check && glr.cx.raster_ok) {
        gl_flush_uploads_if_pending(glr);
        // Rebuilt lazily: only when checking turns on while stale.
        if (!glr.draw.stencil_valid) {
            gl_stencil_rebuild(glr, glr.obj.hr_fbo, 1024 * glr.cx.scale, 512 * glr.cx.scale);
            gl_wide_stencil_rebuild(glr);
        }
        glr.draw.stencil_valid = 1;
    }
    glr.draw.mask_set = set ? 1 : 0;
    glr.draw.mask_check = check;
    gl_twin().set_mask_bits(set, check);
}
