// The present paths: the displayed VRAM rectangle, CPU frames, black, and the
// held last picture; the skip of unchanged frames and invalidation.
#include <algorithm>

#include "gpu/gl_renderer_present.h"
#include "gpu/gl_renderer_procs.h"
#include "gpu/gl_renderer_state.h"
#include "gpu/gl_renderer_wide.h"

// Present tiles are 16 x 16 VRAM pixels: 64 columns in each of 32 row words.
struct TileSpan {
    // First and last row word, both inclusive.
    int r1, r2;
    // Bit c stands for tile column c, so a row is tested or cleared with one operation.
    uint64_t cols;
};

// The tiles under a rectangle clamped to VRAM; false when nothing is left.
static bool tile_span(int x, int y, int w, int h, TileSpan *s) {
    int x1 = std::max(x, 0), y1 = std::max(y, 0);
    int x2 = std::min(x + w - 1, 1023), y2 = std::min(y + h - 1, 511);
    if (w <= 0 || h <= 0 || x2 < x1 || y2 < y1) return false;
    int c1 = x1 / 16, c2 = x2 / 16;
    // Sets bits c1 to c2. For x 40 to 100 the columns are 2 to 6: 127 with the low bits 3 removed
    // leaves 124. Column 63 is handled apart because shifting a 64-bit value by 64 is undefined.
    s->cols = (c2 == 63 ? ~0ull : ((1ull << (c2 + 1)) - 1)) & ~((1ull << c1) - 1);
    s->r1 = y1 / 16;
    s->r2 = y2 / 16;
    return true;
}

static bool rect_dirty(int x, int y, int w, int h) {
    TileSpan s;
    // An empty or fully outside rectangle counts as unchanged.
    if (!tile_span(x, y, w, h, &s)) return false;
    for (int r = s.r1; r <= s.r2; r++)
        if (s_present_dirty[r] & s.cols) return true;
    return false;
}

static void clear_rect_tiles(int x, int y, int w, int h) {
    TileSpan s;
    if (!tile_span(x, y, w, h, &s)) return;
    // Whole tiles are cleared, including parts outside the rectangle. can_skip_vram also requires
    // an unmoved rectangle, so a shifted display is redrawn regardless of these bits.
    for (int r = s.r1; r <= s.r2; r++) s_present_dirty[r] &= ~s.cols;
}

static void present_done(int path) {
    // Forced presents are used up one per completed present, whichever path drew it; skipped
    // frames do not count.
    if (s_forced_presents > 0) s_forced_presents--;
    s_last_present_path = path;
}

static void remember_rect(int x, int y, int w, int h) {
    s_last_dx = x, s_last_dy = y, s_last_dw = w, s_last_dh = h;
}

// Swap between latency marks 2 and 3.
static void finish_marked() {
    gl_host_latency_mark(2);
    gl_present_finish();
    gl_host_latency_mark(3);
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    // Without a pipeline the answer is 0, the same as for an unchanged rectangle.
    if (!s_ctx || !s_raster_ok) return 0;
    return rect_dirty(x, y, w, h) ? 1 : 0;
}

// Unchanged frame: nothing new in its tiles, and neither the display layers,
// vsync pacing nor frame blending needs a present.
static bool can_skip_vram(int x, int y, int w, int h) {
    // After a CPU frame or a blank the window shows something else, so clean tiles alone do not
    // prove the right picture is on screen.
    if (s_forced_presents > 0 || s_last_present_path != GL_PRESENT_VRAM) return false;
    if (x != s_last_dx || y != s_last_dy || w != s_last_dw || h != s_last_dh) return false;
    if (rect_dirty(x, y, w, h)) return false;
    const GlPresentHost &host = gl_host();
    // A missing host callback raises no objection to skipping.
    if (host.osd_needs_present && host.osd_needs_present()) return false;
    if (host.vsync_owns_cadence && host.vsync_owns_cadence()) return false;
    return !gl_interp_active();
}

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_43) {
    if (!s_ctx || !s_raster_ok) return;
    // Must come before the skip test and the draw, so that both take pending work into account.
    gl_flush_uploads();  // both batches, then the queue
    if (can_skip_vram(x, y, w, h)) {
        // No swap happens on this path: the window keeps its picture, and the remembered rectangle
        // and path stay as they are.
        s_present_skips++;
        gl_wide_diag_snapshot();
        return;
    }
    gl_wide_diag_snapshot();
    int win_w, win_h;
    gl_window_size(&win_w, &win_h);
    GlTarget t = gl_present_target(win_w, win_h, force_43);
    gl_begin_window(win_w, win_h, t);
    // With frame blending active the image is captured and gl_interp_present_interval does the
    // presenting, so the direct draw and finish_marked below are bypassed. The tile, rectangle and
    // path bookkeeping is still needed.
    if (gl_interp_active() && w > 0 && h > 0) {
        gl_interp_capture(s_hr_fbo, x, y, w, h, force_43, linear, GL_PRESENT_VRAM);
        gl_hold_capture(s_hr_fbo, x, y, w, h, force_43, linear);
        gl_interp_present_interval();
        clear_rect_tiles(x, y, w, h);
        remember_rect(x, y, w, h);
        present_done(GL_PRESENT_VRAM);
        return;
    }
    gl_draw_bezel(t, win_w, win_h);
    // Texture edges are moved in by half a console pixel: x 0 with width 320 samples from 0.5 to
    // 319.5 of 1024. Linear filtering then does not pull in VRAM beside the displayed rectangle.
    GlQuad q{s_hr_tex,
             {(x + 0.5f) / 1024.0f, (y + 0.5f) / 512.0f, (x + w - 0.5f) / 1024.0f, (y + h - 0.5f) / 512.0f},
             linear, 0, 1024.0f * s_scale, 512.0f * s_scale, h, 512.0f};
    gl_draw_quad(t, win_h, q);
    gl_bind_filtered(0, s_hr_tex, 0);  // the image is fetched exactly everywhere else
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_present_record(GL_PRESENT_VRAM, x, y, w, h, t, win_h);
    // The copy is taken before the swap, because the back buffer's contents are undefined
    // afterwards.
    gl_hold_copy_window(win_w, win_h);
    finish_marked();
    clear_rect_tiles(x, y, w, h);
    remember_rect(x, y, w, h);
    present_done(GL_PRESENT_VRAM);
    gl_coh_record(GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
}

// Frames shorter than 192 lines keep their proportion of a 240-line screen.
static GlTarget short_frame(GlTarget t, int h) {
    if (h < 1 || h > 191) return t;
    // In a target 960 high, a 160-line frame gets 960 * 160 / 240 = 640 rows and moves down by 160
    // to stay centred. Frames of 192 lines or more fill the target.
    int th = std::max(1, (int)((int64_t)t.h * h / 240));
    t.y += (t.h - th) / 2;
    t.h = th;
    return t;
}

static void upload_cpu_frame(const uint32_t *pixels, int w, int h) {
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, s_present_tex);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The texture is reallocated only when the frame size changes; equal sizes overwrite the
    // existing storage.
    if (w == s_present_tex_w && h == s_present_tex_h) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_present_tex_w = w;
        s_present_tex_h = h;
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

void gl_renderer_present(const uint32_t *pixels, int w, int h, int smooth, int force_43, int visible_w) {
    // Needs just the context, not s_raster_ok, since the pixels come from the caller instead of
    // the GL image.
    if (!s_ctx) return;
    gl_interp_reset();
    int win_w, win_h;
    gl_window_size(&win_w, &win_h);
    gl_clear_window(win_w, win_h);
    GlTarget t = short_frame(gl_present_target(win_w, win_h, force_43), h);
    // When this is false the cleared window is still recorded and swapped, so a null or empty
    // frame shows as black.
    bool frame = pixels && w > 0 && h > 0 && s_present_tex && s_prog[GLP_PRESENT].id;
    if (frame) {
        // Movie filter: 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic.
        int filter = smooth ? s_fmv_filter_cfg : 0;
        // Columns beyond visible_w are uploaded but not shown: for width 368 with 320 visible,
        // sampling ends at 319.5 / 368. Zero, negative or too large values show the full width.
        int shown_w = visible_w > 0 && visible_w < w ? visible_w : w;
        upload_cpu_frame(pixels, w, h);
        // Filters 1 to 3 sample linearly; 2 and 3 also reach the quad as modes 1 and 2, while 0
        // and 1 use mode 0.
        GlQuad q{s_present_tex,
                 {0.5f / w, 0.5f / h, (shown_w - 0.5f) / w, 1.0f - 0.5f / h},
                 filter != 0, filter >= 2 ? filter - 1 : 0, (float)w, (float)h, h, (float)h};
        gl_draw_quad(t, win_h, q);
    }
    gl_present_record(GL_PRESENT_CPU, 0, 0, w, h, t, win_h);
    gl_hold_copy_window(win_w, win_h);
    finish_marked();
    present_done(GL_PRESENT_CPU);
}

void gl_renderer_present_blank() {
    if (!s_ctx) return;
    gl_interp_reset();
    int win_w, win_h;
    gl_window_size(&win_w, &win_h);
    gl_clear_window(win_w, win_h);
    gl_present_record(GL_PRESENT_BLANK, 0, 0, 0, 0, {0, 0, win_w, win_h}, win_h);
    gl_hold_copy_window(win_w, win_h);
    finish_marked();
    // Storing the blank path makes the next VRAM present draw even if its tiles are clean.
    present_done(GL_PRESENT_BLANK);
}

// A window copy keeps its shape: fitted into the window, centred.
static GlTarget fit_window_copy(int tw, int th, int win_w, int win_h) {
    // Cross products compare the two shapes without rounding. A 640 x 480 copy in a 1920 x 1080
    // window gives 691200 against 921600, so it is narrower: width 691200 / 480 = 1440, with 240
    // free on each side.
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
    if (!s_ctx || !s_win.pixel_size || s_hold_kind == GL_HOLD_NONE || !s_hold_tex) return 0;
    int win_w, win_h;
    gl_window_size(&win_w, &win_h);
    // A window without area, or a held size of zero, returns 0 before the divisions by width and
    // height below.
    if (win_w <= 0 || win_h <= 0 || s_hold_w <= 0 || s_hold_h <= 0) return 0;
    gl_clear_window(win_w, win_h);
    int tw = s_hold_w, th = s_hold_h;
    if (s_hold_kind == GL_HOLD_WINDOW) {
        // Window copies are in GL row order: drawn with v reversed.
        GlQuad q{s_hold_tex, {0, 1, 1, 0}, 0, 0, (float)tw, (float)th, 0, 0};
        gl_draw_quad(fit_window_copy(tw, th, win_w, win_h), win_h, q);
    } else {
        // A captured picture has no borders of its own, so its place is worked out afresh from the
        // current window and the stored aspect choice.
        GlTarget t = gl_present_target(win_w, win_h, s_hold_43);
        GlQuad q{s_hold_tex,
                 {0.5f / tw, 0.5f / th, 1.0f - 0.5f / tw, 1.0f - 0.5f / th},
                 s_hold_linear, 0, (float)tw, (float)th, th, (float)th};
        gl_draw_quad(t, win_h, q);
        gl_hold_copy_window(win_w, win_h);
    }
    // present_done is not called, so the last path, the forced-present count and the dirty tiles
    // stay as the previous present left them.
    finish_marked();
    return 1;
}

void gl_renderer_invalidate_present() { gl_present_invalidate(); }
