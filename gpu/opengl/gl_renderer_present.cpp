// The present paths: the displayed VRAM rectangle, CPU frames, black, and the
// held last picture; the skip of unchanged frames and invalidation.
#include <algorithm>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/opengl/gl_renderer_wide.h"

// Present tiles are 16 x 16 VRAM pixels: 64 columns in each of 32 row words.
struct TileSpan {
    // Both row bounds are inclusive; bit c of the mask stands for tile column c.
    int r1, r2;
    uint64_t cols;
};

// The tiles under a rectangle clamped to VRAM; false when nothing is left.
static bool tile_span(int x, int y, int w, int h, TileSpan *s) {
    // Clamped, not wrapped: x -8 with width 24 leaves pixels 0 to 15, which is column 0 alone.
    int x1 = std::max(x, 0), y1 = std::max(y, 0);
    int x2 = std::min(x + w - 1, 1023), y2 = std::min(y + h - 1, 511);
    if (w <= 0 || h <= 0 || x2 < x1 || y2 < y1) return false;
    int c1 = x1 / 16, c2 = x2 / 16;
    // Pixels 20 to 50 give columns 1 to 3: 15 with bit 0 removed is 14. Column 63 is a case of its
    // own because shifting a 64-bit value by 64 is undefined.
    s->cols = (c2 == 63 ? ~0ull : ((1ull << (c2 + 1)) - 1)) & ~((1ull << c1) - 1);
    s->r1 = y1 / 16;
    s->r2 = y2 / 16;
    return true;
}

static bool rect_dirty(const GlCoherence &coh, int x, int y, int w, int h) {
    TileSpan s;
    if (!tile_span(x, y, w, h, &s)) return false;
    for (int r = s.r1; r <= s.r2; r++)
        if (coh.present_dirty[r] & s.cols) return true;
    return false;
}

static void clear_rect_tiles(GlCoherence &coh, int x, int y, int w, int h) {
    TileSpan s;
    if (!tile_span(x, y, w, h, &s)) return;
    for (int r = s.r1; r <= s.r2; r++) coh.present_dirty[r] &= ~s.cols;
}

static void present_done(GlPresenter &pres, int path) {
    // Counts down once for each present completed here; while it is above zero, unchanged VRAM
    // frames are drawn anyway.
    if (pres.forced > 0) pres.forced--;
    pres.last_path = path;
}

static void remember_rect(GlPresenter &pres, int x, int y, int w, int h) {
    pres.last_dx = x, pres.last_dy = y, pres.last_dw = w, pres.last_dh = h;
}

// Swap between latency marks 2 and 3.
static void finish_marked(GlRenderer &glr) {
    gl_host_latency_mark(2);
    gl_present_finish(glr);
    gl_host_latency_mark(3);
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    const GlRenderer &glr = gl_renderer_state();
    if (!glr.cx.ctx || !glr.cx.raster_ok) return 0;
    return rect_dirty(glr.coh, x, y, w, h) ? 1 : 0;
}

// Unchanged frame: nothing new in its tiles, and neither the display layers,
// vsync pacing, frame blending nor a waiting screenshot needs a present.
static bool can_skip_vram(const GlRenderer &glr, int x, int y, int w, int h) {
    const GlPresenter &pres = glr.pres;
    // After a CPU frame or black, the window no longer shows VRAM, so the next VRAM frame is drawn
    // even if its tiles are clean.
    if (pres.forced > 0 || pres.last_path != GL_PRESENT_VRAM) return false;
    if (x != pres.last_dx || y != pres.last_dy || w != pres.last_dw || h != pres.last_dh) return false;
    if (rect_dirty(glr.coh, x, y, w, h)) return false;
    const GlPresentHost &host = gl_host();
    // Host hooks are optional, and a null one counts as having no need for a present.
    if (host.osd_needs_present && host.osd_needs_present()) return false;
    if (host.vsync_owns_cadence && host.vsync_owns_cadence()) return false;
    if (host.shot_pending && host.shot_pending()) return false;
    return !gl_interp_active(glr.cx);
}

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_43) {
    GlRenderer &glr = gl_renderer_state();
    if (!glr.cx.ctx || !glr.cx.raster_ok) return;
    // Runs before the skip test, so queued work reaches the GL copy even when the frame is then
    // skipped.
    gl_flush_uploads(glr);  // both batches, then the queue
    if (can_skip_vram(glr, x, y, w, h)) {
        glr.pres.skips++;
        gl_wide_diag_snapshot(glr.wide);
        return;
    }
    gl_wide_diag_snapshot(glr.wide);
    int win_w, win_h;
    gl_window_size(glr.cx, &win_w, &win_h);
    GlTarget t = gl_present_target(glr.set, win_w, win_h, force_43);
    gl_begin_window(win_w, win_h, t);
    // The blended path swaps inside the interval call, so it returns without the single draw and
    // swap below. It still clears the tiles and remembers the rectangle, as the plain path does.
    if (gl_interp_active(glr.cx) && w > 0 && h > 0) {
        gl_interp_capture(glr, glr.obj.hr_fbo, x, y, w, h, force_43, linear, GL_PRESENT_VRAM);
        gl_hold_capture(glr, glr.obj.hr_fbo, x, y, w, h, force_43, linear);
        gl_interp_present_interval(glr);
        clear_rect_tiles(glr.coh, x, y, w, h);
        remember_rect(glr.pres, x, y, w, h);
        present_done(glr.pres, GL_PRESENT_VRAM);
        return;
    }
    gl_draw_bezel(glr, t, win_w, win_h);
    // The edges are moved in by half a VRAM pixel, so that bilinear filtering does not pull in
    // neighbours from outside the display: x 0 with width 320 samples from 0.5 to 319.5.
    GlQuad q{glr.obj.hr_tex,
             {(x + 0.5f) / 1024.0f, (y + 0.5f) / 512.0f, (x + w - 0.5f) / 1024.0f, (y + h - 0.5f) / 512.0f},
             linear,
             0,
             1024.0f * glr.cx.scale,
             512.0f * glr.cx.scale,
             h,
             512.0f};
    gl_draw_quad(glr, t, win_h, q);
    gl_bind_filtered(0, glr.obj.hr_tex, 0);  // the image is fetched exactly everywhere else
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_present_record(glr, GL_PRESENT_VRAM, x, y, w, h, t, win_h);
    // Copied before the swap, because the back buffer's contents are undefined afterwards.
    gl_hold_copy_window(glr.pres, win_w, win_h);
    finish_marked(glr);
    // Only the tiles under the shown rectangle become clean; changes elsewhere stay marked until a
    // present covers them.
    clear_rect_tiles(glr.coh, x, y, w, h);
    remember_rect(glr.pres, x, y, w, h);
    present_done(glr.pres, GL_PRESENT_VRAM);
    gl_coh_record(glr.coh, GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
}

// Frames shorter than 192 lines keep their proportion of a 240-line screen.
static GlTarget short_frame(GlTarget t, int h) {
    if (h < 1 || h > 191) return t;
    // A 160-line frame in a target 960 high becomes 640 high and moves down by 160, which keeps it
    // centred.
    int th = std::max(1, (int)((int64_t)t.h * h / 240));
    t.y += (t.h - th) / 2;
    t.h = th;
    return t;
}

static void upload_cpu_frame(GlObjects &obj, const uint32_t *pixels, int w, int h) {
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, obj.present_tex);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Storage of the same size is reused and only its pixels replaced; a new size allocates again
    // and is recorded for the next frame.
    if (w == obj.present_tex_w && h == obj.present_tex_h) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        obj.present_tex_w = w;
        obj.present_tex_h = h;
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

void gl_renderer_present(const uint32_t *pixels, int w, int h, int smooth, int force_43, int visible_w) {
    GlRenderer &glr = gl_renderer_state();
    // Only the context is required here, not the GL rasteriser, so CPU frames can be shown without
    // it.
    if (!glr.cx.ctx) return;
    // Empties the blend history, so VRAM frames from before and after a CPU frame are not mixed.
    gl_interp_reset(glr.cx);
    int win_w, win_h;
    gl_window_size(glr.cx, &win_w, &win_h);
    gl_clear_window(win_w, win_h);
    GlTarget t = short_frame(gl_present_target(glr.set, win_w, win_h, force_43), h);
    // Without a usable frame the cleared window is still recorded and swapped, so the result is
    // black.
    bool frame = pixels && w > 0 && h > 0 && glr.obj.present_tex && glr.obj.prog[GLP_PRESENT].id;
    if (frame) {
        // Movie filter: 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic.
        int filter = smooth ? glr.set.fmv_filter : 0;
        // The whole frame is uploaded but only its left part shown: width 640 with 600 visible
        // ends at 599.5 / 640.
        int shown_w = visible_w > 0 && visible_w < w ? visible_w : w;
        upload_cpu_frame(glr.obj, pixels, w, h);
        // Nearest and bilinear differ only in the texture's filter flag and pass mode 0; sharp
        // bilinear passes mode 1 and bicubic mode 2.
        GlQuad q{glr.obj.present_tex,
                 {0.5f / w, 0.5f / h, (shown_w - 0.5f) / w, 1.0f - 0.5f / h},
                 filter != 0,
                 filter >= 2 ? filter - 1 : 0,
                 (float)w,
                 (float)h,
                 h,
                 (float)h};
        gl_draw_quad(glr, t, win_h, q);
    }
    gl_present_record(glr, GL_PRESENT_CPU, 0, 0, w, h, t, win_h);
    gl_hold_copy_window(glr.pres, win_w, win_h);
    finish_marked(glr);
    present_done(glr.pres, GL_PRESENT_CPU);
}

void gl_renderer_present_blank() {
    GlRenderer &glr = gl_renderer_state();
    if (!glr.cx.ctx) return;
    gl_interp_reset(glr.cx);
    int win_w, win_h;
    gl_window_size(glr.cx, &win_w, &win_h);
    gl_clear_window(win_w, win_h);
    gl_present_record(glr, GL_PRESENT_BLANK, 0, 0, 0, 0, {0, 0, win_w, win_h}, win_h);
    gl_hold_copy_window(glr.pres, win_w, win_h);
    finish_marked(glr);
    present_done(glr.pres, GL_PRESENT_BLANK);
}

// A window copy keeps its shape: fitted into the window, centred.
static GlTarget fit_window_copy(int tw, int th, int win_w, int win_h) {
    // Compares the two shapes by cross-multiplying, with no rounding. A 640 x 480 copy in a 1920 x
    // 1080 window gives 691200 < 921600, so the height is filled, the width is 691200 / 480 = 1440
    // and x is 240.
    int64_t a = (int64_t)tw * win_h, b = (int64_t)th * win_w;
    if (a == b) return {0, 0, win_w, win_h};
    if (a < b) {
        int w = std::max<int64_t>(1, a / th);
        return {(win_w - w) / 2, 0, w, win_h};
    }
    int h = std::max<int64_t>(1, b / tw);
    return {0, (win_h - h) / 2, win_w, h};
}

int gl_renderer_present_hold_last() {
    GlRenderer &glr = gl_renderer_state();
    const GlPresenter &pres = glr.pres;
    // Returning 0 before anything is cleared leaves the window untouched and tells the caller that
    // no picture was held.
    if (!glr.cx.ctx || !glr.cx.win.pixel_size || pres.hold_kind == GL_HOLD_NONE || !pres.hold_tex) return 0;
    int win_w, win_h;
    gl_window_size(glr.cx, &win_w, &win_h);
    if (win_w <= 0 || win_h <= 0 || pres.hold_w <= 0 || pres.hold_h <= 0) return 0;
    gl_clear_window(win_w, win_h);
    int tw = pres.hold_w, th = pres.hold_h;
    if (pres.hold_kind == GL_HOLD_WINDOW) {
        // Window copies are in GL row order: drawn with v reversed.
        GlQuad q{pres.hold_tex, {0, 1, 1, 0}, 0, 0, (float)tw, (float)th, 0, 0};
        gl_draw_quad(glr, fit_window_copy(tw, th, win_w, win_h), win_h, q);
    } else {
        GlTarget t = gl_present_target(glr.set, win_w, win_h, pres.hold_43);
        GlQuad q{pres.hold_tex,
                 {0.5f / tw, 0.5f / th, 1.0f - 0.5f / tw, 1.0f - 0.5f / th},
                 pres.hold_linear,
                 0,
                 (float)tw,
                 (float)th,
                 th,
                 (float)th};
        gl_draw_quad(glr, t, win_h, q);
        // Only a picture drawn from a captured frame is copied from the window; a window copy is
        // not copied again, so repeated holds do not resample it.
        gl_hold_copy_window(glr.pres, win_w, win_h);
    }
    finish_marked(glr);
    return 1;
}

void gl_renderer_invalidate_present() { gl_present_invalidate(gl_renderer_state()); }
