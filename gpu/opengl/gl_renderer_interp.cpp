// Frame blending: each guest frame shown through the VRAM or wide path is
// captured, and one present call then covers the whole source interval with
// several presents that mix the previous and the current frame by time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "platform/env/psx_env.h"

// Turns captured guest frames into a timed series of blended presents. A capture copies the source
// rectangle into a history texture and makes the former current frame the previous one; the
// interval call then asks the host's schedule for times and weights, waits for each time, and
// draws and swaps a mix of the two. The settings, history and counters are file statics, so a
// change of rates or suspension empties the history before new frames are mixed. A capture has to
// come before the interval call, since an empty history draws nothing.
static constexpr double MAX_RATE = 1000.0;
static constexpr double CADENCE_REPORT_S = 5.0;

static int s_interp_enabled, s_interp_suspended;
static double s_interp_source_hz, s_interp_target_hz, s_interp_host_hz;
static int s_interp_blend_mode;  // 0 linear crossfade, 1 change-adaptive
static int s_interp_diag;        // PSX_GL_INTERP_DIAG: cadence lines

// History: two of the three textures alternate.
static int s_interp_w, s_interp_h;
static int s_interp_valid;  // 0 empty, 1 one frame, 2 two frames
static int s_interp_cur, s_interp_prev;
static int s_interp_source_path = -1;  // 0 VRAM, 1 wide surface
static int s_interp_43, s_interp_linear;
static int s_interp_tex_w[3], s_interp_tex_h[3];

static uint64_t s_interp_captures, s_interp_presents;
static uint64_t s_cadence_ticks, s_cadence_captures, s_cadence_presents;

int gl_interp_active(const GlContext &cx) { return cx.ctx && s_interp_enabled && !s_interp_suspended; }

void gl_interp_reset(const GlContext &cx) {
    s_interp_valid = 0;
    s_interp_w = s_interp_h = 0;
    s_interp_cur = s_interp_prev = 0;
    s_interp_source_path = -1;
    // Without a context the recorded texture sizes are dropped too, so a later capture cannot
    // match a size left from before.
    if (!cx.ctx) std::fill(std::begin(s_interp_tex_w), std::end(s_interp_tex_w), 0);
    if (gl_host().schedule_reset) gl_host().schedule_reset();
}

void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double source_hz, int blend) {
    s_interp_diag = psx_env_flag(PsxEnv::PSX_GL_INTERP_DIAG) != 0;
    // A target of zero or less means the host rate, and the result is never below the source rate:
    // source 60 with target 30 gives 60, while target 0 on a 144 Hz host gives 144.
    double target = target_hz > 0 ? target_hz : host_hz;
    if (target < source_hz) target = source_hz;
    // Written so that NaN rates fail every test.
    int on = enabled && source_hz >= 1.0 && source_hz <= MAX_RATE && target <= MAX_RATE ? 1 : 0;
    // Both rates are stored as 0 while off, so repeated calls that leave blending off compare
    // equal and reset nothing. The blend mode is not compared either: changing it alone keeps the
    // history.
    double src = on ? source_hz : 0.0, dst = on ? target : 0.0;
    if (on != s_interp_enabled || src != s_interp_source_hz || dst != s_interp_target_hz)
        gl_interp_reset(gl_renderer_state().cx);
    s_interp_enabled = on;
    s_interp_host_hz = host_hz;
    s_interp_blend_mode = blend == 1 ? 1 : 0;
    s_interp_source_hz = src;
    s_interp_target_hz = dst;
    if (on)
        printf(
            "psxtovrel: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on "
            "the render thread (%s blend; no motion vectors)\n",
            dst, src, s_interp_blend_mode ? "change-adaptive" : "linear");
    else
        printf("psxtovrel: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
}

void gl_renderer_set_interpolation_suspended(int on) {
    on = on ? 1 : 0;
    // Resets on both edges, so a frame from before a suspension is never mixed with one from after
    // it.
    if (on != s_interp_suspended) gl_interp_reset(gl_renderer_state().cx);
    s_interp_suspended = on;
}

int gl_renderer_interpolation_owns_cadence() { return gl_interp_active(gl_renderer_state().cx); }

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                                    uint64_t *blended) {
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (history) *history = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (blended) *blended = s_interp_presents;
}

void gl_interp_capture(GlRenderer &glr, uint32_t src_fbo, int x, int y, int w, int h, int force_43, int linear,
                       int path) {
    int S = glr.cx.scale, cw = w * S, ch = h * S;
    force_43 = force_43 ? 1 : 0;
    // Both history frames are drawn with one shared size and aspect, so a change in either, or in
    // the source path, starts a new history. The filter may change freely because it is applied
    // only when drawing.
    if (cw != s_interp_w || ch != s_interp_h || path != s_interp_source_path || force_43 != s_interp_43) {
        s_interp_w = cw, s_interp_h = ch;
        s_interp_valid = 0;
        s_interp_cur = s_interp_prev = 0;
    }
    // Overwrites the older frame: the first captures go to textures 0, 1, 0, 1. With two frames
    // held, the previous one is the one to replace.
    int pick = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? (s_interp_cur == 0 ? 1 : 0) : s_interp_prev;
    if (!gl_sized_target(&glr.obj.interp_tex[pick], &glr.obj.interp_fbo, &s_interp_tex_w[pick], &s_interp_tex_h[pick],
                         cw, ch))
        return;
    uint32_t tex = glr.obj.interp_tex[pick];
    gl.BindFramebuffer(GL_FRAMEBUFFER, glr.obj.interp_fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, glr.obj.interp_fbo);
    gl.BlitFramebuffer(x * S, y * S, x * S + cw, y * S + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_interp_valid) {
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    } else {
        // With a single frame, previous and current are the same texture, so a blend at any weight
        // has the same picture on both sides.
        s_interp_prev = pick;
        s_interp_valid = 1;
    }
    s_interp_cur = pick;
    s_interp_linear = linear ? 1 : 0;
    s_interp_43 = force_43;
    s_interp_source_path = path;
    s_interp_captures++;
}

// Sleeps while more than a millisecond is left, then polls the counter.
static void wait_until(uint64_t t) {
    uint64_t freq = gl_host_frequency();
    for (uint64_t now = gl_host_ticks(); now < t; now = gl_host_ticks()) {
        double left_ms = (double)(t - now) * 1000.0 / (double)freq;
        // Sleeps a millisecond short of the truncated remainder, leaving room for a late wake-up:
        // 5.6 ms left asks for 4 ms, and the loop then measures again.
        if (left_ms > 1.0) gl_host_sleep_ms((uint32_t)left_ms - 1);
    }
}

static void draw_blend(GlRenderer &glr, float weight) {
    int win_w, win_h;
    gl_window_size(glr.cx, &win_w, &win_h);
    GlTarget t = gl_present_target(glr.set, win_w, win_h, s_interp_43);
    gl_begin_window(win_w, win_h, t);
    gl_draw_bezel(glr, t, win_w, win_h);
    const GlProgram &p = glr.obj.prog[GLP_INTERP];
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // The target counts y from the top of the window and GL from the bottom: in a window 1000
    // high, y 100 with height 600 becomes 300.
    gl.Viewport(t.x, win_h - t.y - t.h, t.w, t.h);
    gl.UseProgram(p.id);
    gl_bind_filtered(0, glr.obj.interp_tex[s_interp_prev], s_interp_linear);
    gl_bind_filtered(1, glr.obj.interp_tex[s_interp_cur], s_interp_linear);
    gl.Uniform1i(p.u_prev, 0);
    gl.Uniform1i(p.u_curr, 1);
    gl.Uniform1f(p.u_alpha, weight);
    gl.Uniform1i(p.u_blend_mode, s_interp_blend_mode);
    gl.Uniform4f(p.u_uv_rect, 0, 0, 1, 1);
    gl_set_scanlines(glr, GLP_INTERP, (float)s_interp_h, s_interp_h, t.h);
    gl.BindVertexArray(glr.obj.vao_empty);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl_present_record(glr, GL_PRESENT_BLENDED, 0, 0, s_interp_w, s_interp_h, t, win_h);
    gl_present_finish(glr);
    s_interp_presents++;
}

static void cadence_report(uint64_t now) {
    // The first call only sets the baseline. Later calls leave it in place until a line is
    // printed, so each line averages over all the time since the baseline.
    if (!s_cadence_ticks) {
        s_cadence_ticks = now, s_cadence_captures = s_interp_captures, s_cadence_presents = s_interp_presents;
        return;
    }
    double secs = (double)(now - s_cadence_ticks) / (double)gl_host_frequency();
    if (!s_interp_diag || secs < CADENCE_REPORT_S) return;
    printf("psxtovrel: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
           (double)(s_interp_captures - s_cadence_captures) / secs,
           (double)(s_interp_presents - s_cadence_presents) / secs);
    fflush(stdout);
    s_cadence_ticks = now, s_cadence_captures = s_interp_captures, s_cadence_presents = s_interp_presents;
}

void gl_interp_present_interval(GlRenderer &glr) {
    const GlPresentHost &host = gl_host();
    if (!host.schedule_begin || !host.schedule_next || !host.schedule_end) return;
    if (!host.schedule_begin(gl_host_ticks(), gl_host_frequency(), s_interp_source_hz, s_interp_target_hz)) return;
    uint64_t t = 0;
    float weight = 0;
    while (host.schedule_next(gl_host_ticks(), &t, &weight)) {
        wait_until(t);
        gl_host_latency_mark(2);
        // Tested again at every step: a step without active blending or history still keeps its
        // wait and latency marks, but draws and swaps nothing.
        if (gl_interp_active(glr.cx) && s_interp_valid >= 1) draw_blend(glr, weight);
        gl_host_latency_mark(3);
    }
    // Waits out the rest of the interval after the last present, so the call itself paces the
    // guest frames.
    wait_until(host.schedule_end());
    cadence_report(gl_host_ticks());
}
