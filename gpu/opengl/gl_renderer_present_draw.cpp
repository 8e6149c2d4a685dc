// Drawing into the window: the letterbox rule, textured quads through the
// present program, the bezel and the hold picture.
#include <algorithm>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"

// The height that the full window width needs is tried first, and only when it is taller than the
// window does the window height decide instead. At 4:3 a 1920 x 1080 window would need 1440 rows,
// so the target becomes 1440 wide with x at 240. An 800 x 1000 window needs 600 rows, which fit,
// so y is 200.
GlTarget gl_letterbox(int win_w, int win_h, int num, int den) {
    // A zero or negative aspect term falls back to 4:3, which also keeps the divisions below from
    // dividing by zero.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    int64_t h = int64_t(win_w) * den / num;
    if (h <= win_h) return {0, int((win_h - h) / 2), win_w, int(h)};
    int w = int(int64_t(win_h) * num / den);
    return {(win_w - w) / 2, 0, w, win_h};
}

GlTarget gl_present_target(const GlSettings &set, int win_w, int win_h, int force_43) {
    return force_43 ? gl_letterbox(win_w, win_h, 4, 3) : gl_letterbox(win_w, win_h, set.aspect_num, set.aspect_den);
}

// True only when the target reaches all four window edges, so that no border is left to clear or
// to fill with the bezel.
bool gl_target_covers(const GlTarget &t, int win_w, int win_h) {
    return t.x <= 0 && t.y <= 0 && t.x + t.w >= win_w && t.y + t.h >= win_h;
}

void gl_window_size(const GlContext &cx, int *w, int *h) {
    *w = *h = 0;
    if (cx.win.pixel_size) cx.win.pixel_size(cx.win.user, w, h);
    // One negative dimension voids both, so a caller sees either two usable values or 0 x 0.
    if (*w < 0 || *h < 0) *w = *h = 0;
}

void gl_clear_window(int win_w, int win_h) {
    gl_reset_draw_state();
    gl.Viewport(0, 0, win_w, win_h);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
}

void gl_begin_window(int win_w, int win_h, const GlTarget &t) {
    gl_reset_draw_state();
    gl.Viewport(0, 0, win_w, win_h);
    // A covering target overwrites the whole window, so the clear is skipped. With a border the
    // clear is needed, because the back buffer's content is undefined after a swap.
    if (!gl_target_covers(t, win_w, win_h)) gl_clear_window(win_w, win_h);
}

// The filter is a property of the texture, not of the unit, so it stays in force for later users
// of the texture until it is set again.
void gl_bind_filtered(int unit, uint32_t tex, int linear) {
    GLint f = linear ? GL_LINEAR : GL_NEAREST;
    gl.ActiveTexture(GL_TEXTURE0 + unit);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

void gl_set_scanlines(const GlRenderer &glr, int prog, float lines, int src_h, int dst_h) {
    const GlProgram &p = glr.obj.prog[prog];
    // Besides the setting, at least one source line and one target pixel are needed, which also
    // guards the division below.
    int on = glr.set.scanline_on && lines >= 1.0f && src_h >= 1 && dst_h >= 1;
    gl.Uniform1i(p.u_scanline, on);
    gl.Uniform1f(p.u_scanline_strength, glr.set.scanline_strength);
    gl.Uniform1f(p.u_scanline_lines, lines);
    // Target pixels per source line: 960 pixels for 240 lines give 4.
    gl.Uniform1f(p.u_scanline_scale, on ? (float)dst_h / (float)src_h : 0.0f);
}

void gl_draw_quad(const GlRenderer &glr, const GlTarget &t, int win_h, const GlQuad &q) {
    if (t.w <= 0 || t.h <= 0 || !q.tex) return;
    const GlProgram &p = glr.obj.prog[GLP_PRESENT];
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // GL counts window rows from the bottom, so the top-based y is turned over: in a window 1080
    // high, a target at y 100 with height 400 starts at GL row 580.
    gl.Viewport(t.x, win_h - t.y - t.h, t.w, t.h);
    gl.UseProgram(p.id);
    // Either sharp mode gets linear fetches, even when q.linear is 0.
    gl_bind_filtered(0, q.tex, q.linear || q.sharp);
    gl.Uniform1i(p.u_tex, 0);
    gl.Uniform4f(p.u_uv_rect, q.uv[0], q.uv[1], q.uv[2], q.uv[3]);
    gl.Uniform1i(p.u_sharp, q.sharp);
    gl.Uniform2f(p.u_tex_size, q.tex_w, q.tex_h);
    // Window pixels per texel on each axis. A quad that gives no texture size, as the bezel does,
    // gets 1.
    float sx = q.tex_w > 0 ? (float)t.w / q.tex_w : 1.0f, sy = q.tex_h > 0 ? (float)t.h / q.tex_h : 1.0f;
    gl.Uniform2f(p.u_sharp_scale, sx, sy);
    gl_set_scanlines(glr, GLP_PRESENT, q.lines, q.src_h, t.h);
    // No vertex data is set up here, but a core profile context still refuses to draw without a
    // vertex array bound.
    gl.BindVertexArray(glr.obj.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
}

void gl_draw_bezel(const GlRenderer &glr, const GlTarget &t, int win_w, int win_h) {
    if (!glr.obj.bezel_tex || gl_target_covers(t, win_w, win_h)) return;
    GlQuad q{glr.obj.bezel_tex, {0, 0, 1, 1}, 1, 0, 0, 0, 0, 0};
    gl_draw_quad(glr, {0, 0, win_w, win_h}, win_h, q);
}

// The names are made once and the storage is renewed only when the size changes. The caller's
// cur_w and cur_h are the sole record of the allocated size, so they must start at a value no
// request can have, such as 0. Returns 0 for an empty size or when GL gives no name.
int gl_sized_target(uint32_t *tex, uint32_t *fbo, int *cur_w, int *cur_h, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    if (!*tex) gl.GenTextures(1, tex);
    if (!*fbo) gl.GenFramebuffers(1, fbo);
    if (!*tex || !*fbo) return 0;
    if (*cur_w != w || *cur_h != h) {
        gl.BindTexture(GL_TEXTURE_2D, *tex);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        gl.BindFramebuffer(GL_FRAMEBUFFER, *fbo);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        *cur_w = w;
        *cur_h = h;
    }
    return 1;
}

// Copies a rectangle between frame buffers without scaling (nearest).
static void copy_rect(uint32_t from, int x, int y, uint32_t to, int w, int h) {
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    gl.BlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // GL_FRAMEBUFFER sets the read and the draw target together, so this one call undoes both
    // bindings above.
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Has to run before the swap, while the back buffer still holds the picture, and before
// gl_present_finish if the layers are not to be part of it. When there is no target to copy into,
// the earlier picture and its kind stay.
void gl_hold_copy_window(GlPresenter &pres, int win_w, int win_h) {
    if (!gl_sized_target(&pres.hold_tex, &pres.hold_fbo, &pres.hold_w, &pres.hold_h, win_w, win_h)) return;
    copy_rect(0, 0, 0, pres.hold_fbo, win_w, win_h);
    pres.hold_kind = GL_HOLD_WINDOW;
}

void gl_hold_capture(GlRenderer &glr, uint32_t src_fbo, int x, int y, int w, int h, int force_43, int linear) {
    const int S = glr.cx.scale;
    GlPresenter &pres = glr.pres;
    // The texture is shared with the window copy, so only the later of the two survives and
    // hold_kind tells which it is. At scale 4 a 320 x 240 rectangle takes 1280 x 960 texels.
    if (!gl_sized_target(&pres.hold_tex, &pres.hold_fbo, &pres.hold_w, &pres.hold_h, w * S, h * S)) return;
    copy_rect(src_fbo, x * S, y * S, pres.hold_fbo, w * S, h * S);
    pres.hold_kind = GL_HOLD_RECT;
    // The copy is not yet fitted to a window, so the aspect and filter choices are kept beside it
    // for when it is drawn.
    pres.hold_43 = force_43 ? 1 : 0;
    pres.hold_linear = linear ? 1 : 0;
}
