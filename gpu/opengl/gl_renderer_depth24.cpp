// 24-bit display policy: movie frames written onto the displayed band skip the
// GL copy (they are presented from the CPU copy), and the band is cleared in
// the GL copy when the display leaves 24-bit mode. Also the restage after a
// state load.
#include <algorithm>

#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/processor/gpu_display.h"

// The displayed band in VRAM words: B columns from the display's x, H rows.
static void scanout_band(int *x, int *y, int *b, int *h) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    *x = info.display_x & 1023;
    *y = info.display_y & 511;
    *b = std::max(8, (info.width * 3 + 1) >> 1);
    *h = std::max(1, info.height);
}

static void record_band(GlCoherence &coh, int x, int y, int b, int h) {
    gl_backlog_add(&coh.d24_skip_fb, {x, y, std::min(x + b - 1, 1023), std::min(y + h - 1, 511)});
}

int gl_depth24_skip_transfer(GlCoherence &coh, int x, int y, int w, int h) {
    if (!gpu_display_is_depth24()) return 0;
    int bx, by, B, H;
    scanout_band(&bx, &by, &B, &H);
    if (w <= 256 && h <= 256) return 0;
    int x0 = x & 1023, y0 = y & 511;
    bool overlaps = x0 < bx + B && bx < x0 + w && y0 < by + H && by < y0 + h;
    bool frame_like = (h >= H - 8 && h <= H + 16 && w >= (3 * B) >> 2) || (int64_t)w * h >= ((int64_t)B * H) >> 1;
    if (!overlaps || !frame_like) return 0;
    if (w >= 1024 && h >= 512) {
        // A whole-VRAM write still reaches the GL copy; the band starts afresh.
        coh.d24_skip_fb.valid = 0;
        record_band(coh, bx, by, B, H);
        return 0;
    }
    record_band(coh, bx, by, B, H);
    return 1;
}

// Clears the skipped band in the GL copy: colour, alpha and stencil 0.
static void clear_skipped_band(GlRenderer &glr) {
    const GlRect r = glr.coh.d24_skip_fb.r;
    gl_flush_batches(glr);
    gl_bind_hr_target(glr);
    gl.Enable(GL_SCISSOR_TEST);
    gl_scissor_vram(glr.cx, r.x1, r.y1, r.x2, r.y2);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearStencil(0);
    gl.StencilMask(0xFF);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.BindFramebuffer(GL_FRAMEBUFFER, glr.obj.raw_fbo);
    gl.Viewport(0, 0, 1024, 512);
    gl.Scissor(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
    static const GLuint zero[4] = {0, 0, 0, 0};
    gl.ClearBufferuiv(GL_COLOR, 0, zero);  // an integer target needs the typed clear
    gl_reset_draw_state();
    gl_backlog_add(&glr.coh.pack_dirty, r);
    gl_coh_record(glr.coh, GL_COH_FILL, r.x1, r.y1, r.x2, r.y2);
    glr.coh.d24_skip_fb.valid = 0;
}

void gl_depth24_policy(GlRenderer &glr) {
    int now = gpu_display_is_depth24() ? 1 : 0;
    if (now && !glr.coh.depth24_skip_up) {
        gl_make_cpu_current(glr);
        glr.coh.up.n = 0;
        glr.coh.d24_skip_fb.valid = 0;
    } else if (!now && glr.coh.depth24_skip_up) {
        if (glr.cx.raster_ok) {
            if (glr.coh.d24_skip_fb.valid) clear_skipped_band(glr);
            gl_flush_uploads_if_pending(glr);
        }
        gpu_depth24_upload_span_reset();
        gl_present_invalidate(glr);
    }
    glr.coh.depth24_skip_up = now;
}

void gl_renderer_restage_vram_after_savestate() {
    GlRenderer &glr = gl_renderer_state();
    if (!glr.cx.raster_ok || !glr.cx.vram) return;
    glr.coh.up.n = 0;
    glr.coh.d24_skip_fb.valid = 0;
    glr.coh.depth24_skip_up = 0;
    gl_queue_upload(glr, {0, 0, 1023, 511});
    gl_flush_uploads(glr);
    if (gpu_display_is_depth24()) {
        glr.coh.depth24_skip_up = 1;
        int bx, by, B, H;
        scanout_band(&bx, &by, &B, &H);
        record_band(glr.coh, bx, by, B, H);
    }
    if (glr.set.cpu_auth_dual) glr.coh.gpu_dirty = 0;
}
