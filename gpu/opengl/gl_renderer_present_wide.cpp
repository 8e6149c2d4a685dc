// Presents of wide surfaces: the surface of one display buffer, all its
// width, letterboxed with the display aspect.
#include <algorithm>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/opengl/gl_renderer_wide.h"

// Present tiles are tested and cleared by whole rows: a wide surface takes
// geometry from any column.
static bool tile_rows(int y, int h, int *r1, int *r2) {
    // The 512 rows fall into 32 tile rows of 16, and the range is clamped to them. For y 10 and h
    // 20 the last line is 29, so tile rows 0 to 1 are meant. An empty range returns false, which
    // callers take as nothing dirty and nothing to clear.
    if (h <= 0) return false;
    *r1 = std::clamp(y, 0, 511) / 16;
    *r2 = std::clamp(y + h - 1, 0, 511) / 16;
    return *r1 <= *r2;
}

static bool rows_dirty(const GlCoherence &coh, int y, int h) {
    int r1, r2;
    if (!tile_rows(y, h, &r1, &r2)) return false;
    for (int r = r1; r <= r2; r++)
        if (coh.present_dirty[r]) return true;
    return false;
}

static void clear_rows(GlCoherence &coh, int y, int h) {
    int r1, r2;
    if (!tile_rows(y, h, &r1, &r2)) return;
    for (int r = r1; r <= r2; r++) coh.present_dirty[r] = 0;
}

static bool can_skip_wide(const GlRenderer &glr, int display_x, int y, int h) {
    const GlPresenter &pres = glr.pres;
    // While forced is above zero each present must be drawn; wide_done counts it down. A last
    // present by another path means the window shows something else.
    if (pres.forced > 0 || pres.last_path != GL_PRESENT_WIDE) return false;
    if (display_x != pres.last_dx || y != pres.last_dy || glr.wide.w != pres.last_dw || h != pres.last_dh) return false;
    if (rows_dirty(glr.coh, y, h)) return false;
    const GlPresentHost &host = gl_host();
    if (host.osd_needs_present && host.osd_needs_present()) return false;
    if (host.vsync_owns_cadence && host.vsync_owns_cadence()) return false;
    // Frame blending shows several pictures per source interval, so an unchanged source does not
    // make the present needless.
    return !gl_interp_active(glr.cx);
}

// Stores what can_skip_wide compares next time. It runs after a drawn present only, so a skip
// leaves the dirty rows and the forced count alone.
static void wide_done(GlRenderer &glr, int display_x, int y, int h) {
    clear_rows(glr.coh, y, h);
    GlPresenter &pres = glr.pres;
    if (pres.forced > 0) pres.forced--;
    pres.last_dx = display_x, pres.last_dy = y, pres.last_dw = glr.wide.w, pres.last_dh = h;
    pres.last_path = GL_PRESENT_WIDE;
}

// Returns 1 when the present was handled, a skip included, and 0 when there is no context,
// pipeline or wide surface for this display buffer.
int gl_renderer_present_wide_fbo(int display_x, int y, int h, int linear) {
    GlRenderer &glr = gl_renderer_state();
    if (!glr.cx.ctx || !glr.cx.raster_ok || glr.wide.w <= 0) return 0;
    uint32_t fbo, tex;
    if (!gl_wide_find(glr.wide, display_x, &fbo, &tex)) return 0;
    // Comes before the skip test and before the surface is read, so that queued work counts for
    // both.
    gl_flush_uploads(glr);  // both batches, then the queue
    if (can_skip_wide(glr, display_x, y, h)) {
        glr.pres.skips++;
        gl_wide_diag_snapshot(glr.wide);
        return 1;
    }
    gl_wide_diag_snapshot(glr.wide);
    int win_w, win_h;
    gl_window_size(glr.cx, &win_w, &win_h);
    const GlTarget t = gl_letterbox(win_w, win_h, glr.set.aspect_num, glr.set.aspect_den);
    gl_wide_copy_centre(glr, display_x);
    gl_begin_window(win_w, win_h, t);
    const int w = glr.wide.w;
    // With blending the picture is not drawn here: it is copied into the history and the hold
    // picture, and gl_interp_present_interval does the presents.
    if (gl_interp_active(glr.cx) && h > 0) {
        gl_interp_capture(glr, fbo, 0, y, w, h, 0, linear, GL_PRESENT_WIDE);
        gl_hold_capture(glr, fbo, 0, y, w, h, 0, linear);
        gl_interp_present_interval(glr);
        wide_done(glr, display_x, y, h);
        return 1;
    }
    const float fw = (float)w;
    // The corners are inset by half a VRAM pixel so that bilinear fetches stay within the
    // displayed area. For w 400, u runs from 0.00125 to 0.99875; for y 0 and h 240, v runs from
    // 0.5 / 512 to 239.5 / 512.
    GlQuad q{tex,
             {0.5f / fw, (y + 0.5f) / 512.0f, (fw - 0.5f) / fw, (y + h - 0.5f) / 512.0f},
             linear,
             0,
             fw * glr.cx.scale,
             512.0f * glr.cx.scale,
             h,
             512.0f};
    gl_draw_quad(glr, t, win_h, q);
    // Puts the surface back to nearest filtering, since gl_draw_quad may have left it linear.
    gl_bind_filtered(0, tex, 0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_present_record(glr, GL_PRESENT_WIDE, 0, y, w, h, t, win_h);
    gl_hold_copy_window(glr.pres, win_w, win_h);
    gl_host_latency_mark(2);
    gl_present_finish(glr);
    gl_host_latency_mark(3);
    wide_done(glr, display_x, y, h);
    gl_coh_record(glr.coh, GL_COH_PRESENT, 0, y, w - 1, y + h - 1);
    return 1;
}
