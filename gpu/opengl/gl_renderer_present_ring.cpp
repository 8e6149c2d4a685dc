// Present ring and probe counters: what each present showed, for the debug
// server and the front end's post-load check.
#include <cstdlib>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "platform/env/psx_env.h"
#include "runtime/machine/psx_services.h"

// An entry's slot is its index modulo this size, so entry 5000 goes to slot 904 and replaces entry
// 904.
static constexpr uint64_t PRES_RING = 4096;
static GlPresentEntry s_pres_ring[PRES_RING];
// The number of entries recorded so far, which is also the index of the next one.
static uint64_t s_pres_seq;

// Reading pixels back stalls the pipeline, so only on request.
static bool probe_pixels() { return psx_env_flag(PsxEnv::PSX_GL_PRESENT_PROBE) != 0; }

static void read_pixel(uint32_t fbo, int x, int y, uint8_t out[3]) {
    // Starts as zeros, so a read that GL refuses yields black rather than stray bytes.
    uint8_t px[4] = {0, 0, 0, 0};
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    out[0] = px[0], out[1] = px[1], out[2] = px[2];
}

// Keeps the low 16 bits, so a target x of -2 is stored as 65534.
static uint16_t u16(int v) { return (uint16_t)v; }

void gl_present_record(const GlRenderer &glr, int path, int sx, int sy, int sw, int sh, const GlTarget &t, int win_h) {
    GlPresentEntry e{};
    e.frame = (uint32_t)s_frame_count;
    e.ms = gl_host().ms_ticks ? gl_host().ms_ticks() : 0;
    e.path = (uint8_t)path;
    e.src[0] = u16(sx), e.src[1] = u16(sy), e.src[2] = u16(sw), e.src[3] = u16(sh);
    e.dst[0] = u16(t.x), e.dst[1] = u16(t.y), e.dst[2] = u16(t.w), e.dst[3] = u16(t.h);
    if (probe_pixels()) {
        // The pixel at the target's centre, with the row turned over for GL: a full target in a
        // window 1080 high reads row 539.
        read_pixel(0, t.x + t.w / 2, win_h - 1 - (t.y + t.h / 2), e.window_rgb);
        if (path == GL_PRESENT_VRAM && glr.obj.hr_fbo) {
            read_pixel(glr.obj.hr_fbo, (sx + sw / 2) * glr.cx.scale, (sy + sh / 2) * glr.cx.scale, e.hr_rgb);
            e.hr_valid = 1;
        }
        // Reading the error also clears it, and it may stem from a GL call made before the probe.
        e.gl_error = (uint16_t)gl.GetError();
    }
    s_pres_ring[s_pres_seq % PRES_RING] = e;
    s_pres_seq++;
}

uint64_t gl_renderer_pres_total() { return s_pres_seq; }

int gl_renderer_pres_get(uint64_t index, GlPresentEntry *out) {
    // Only the last 4096 entries still exist: with 5000 recorded, indices 904 to 4999 can be read.
    if (!out || index >= s_pres_seq || s_pres_seq - index > PRES_RING) return 0;
    *out = s_pres_ring[index % PRES_RING];
    return 1;
}

void gl_renderer_present_probe_reset() {
    GlRenderer &glr = gl_renderer_state();
    glr.pres.skips = glr.pres.swaps = glr.coh.present_dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t *skips, uint64_t *swaps, uint64_t *marks, int *forced) {
    GlRenderer &glr = gl_renderer_state();
    // A counter is cleared only when its value is fetched; one passed as null keeps counting. The
    // forced count is read but never cleared here.
    if (skips) *skips = glr.pres.skips, glr.pres.skips = 0;
    if (swaps) *swaps = glr.pres.swaps, glr.pres.swaps = 0;
    if (marks) *marks = glr.coh.present_dirty_marks, glr.coh.present_dirty_marks = 0;
    if (forced) *forced = glr.pres.forced;
}
