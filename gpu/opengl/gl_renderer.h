#pragma once
// The OpenGL renderer backend: a high-resolution copy of VRAM at an internal
// scale of 1 to 4, kept coherent with the console VRAM that the software
// rasterizer (its "twin") owns. Main (emulation) thread only; it owns the GL
// context. Every message goes to standard output with the "psxtovrel: " prefix.
#include <cstdint>

// What the backend needs of a window system: the program passes an SDL2 window,
// tests an EGL surfaceless context. Functions returning int answer nonzero on
// success; `error` describes the last failure for the log.
struct GlSurface {
    void *user;
    // A double-buffered OpenGL 3.3 core context with an 8-bit stencil buffer.
    void *(*create_context)(void *user);
    void (*destroy_context)(void *user, void *ctx);
    int (*make_current)(void *user, void *ctx);
    int (*set_swap_interval)(void *user, int interval);
    void (*swap)(void *user);
    void (*pixel_size)(void *user, int *w, int *h);
    void *(*proc_address)(void *user, const char *name);
    const char *(*error)(void *user);
};

struct GpuBackend;
const GpuBackend *gl_backend_get();

// Context, pipeline and shutdown. Returns nonzero on success; on failure there
// is no context and the front end uses the software renderer.
int gl_renderer_init_context(const GlSurface *surface);
void gl_renderer_shutdown();
// 1 while a context with a working pipeline exists.
int gl_renderer_raster_ok();

// Settings; all are kept without a context and take effect with the next one.
void gl_renderer_set_swap_interval(int n);
int gl_renderer_swap_interval();
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_display_aspect(int *num, int *den);
int gl_renderer_set_scanlines(int on, float strength);
float gl_renderer_scanline_strength();
void gl_renderer_set_fmv_filter(int f);
int gl_renderer_fmv_filter();
int gl_renderer_set_bezel(const uint32_t *rgba, int width, int height);
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();
int gl_renderer_set_ws_ablate(int v);
int gl_renderer_get_ws_ablate();

// Coherence between the console VRAM and the GL copy.
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
void gl_renderer_sync_cpu();
void gl_renderer_flush_cpu_uploads();
void gl_renderer_restage_vram_after_savestate();

// Diagnostics for the debug server.
struct GlCohEvent {
    uint32_t frame;
    uint8_t kind;
    int16_t x1, y1, x2, y2;
};
uint64_t gl_renderer_coh_total();
int gl_renderer_coh_get(uint64_t index, GlCohEvent *out);
// box = x1, y1, x2, y2 of the queue's rectangles; backlog = x1, y1, x2, y2, valid.
void gl_renderer_diag(int *dirty, int *queue_count, int queue_box[4], int backlog[5]);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t *out);
int gl_renderer_vram_diff(int *count, int box[4], int positions[16], uint32_t values[8]);
// Textured-batch flushes, then the seven flush reasons; returns the flushes.
int gl_renderer_batch_diag(uint64_t out[8]);
// Primitives drawn; `tex_share` gets the textured triangles' share (0 if none).
uint64_t gl_renderer_perf_prim_split(double *tex_share);
// Upload flushes, rectangles, pixels; ticks converting, uploading, drawing.
void gl_renderer_runtime_diag(uint64_t out[6]);

// What the presenter takes from the front end: the display layers, the
// screenshot request, the pacing rule, the clock and the frame-blending
// schedule. Every entry may be null and then has its least form: no layer, no
// screenshot, vsync never owns the cadence, the system clock, no schedule (no
// blended presents).
struct GlPresentHost {
    // Display layers: 0xAARRGGBB images, rows from the top; nonzero while shown.
    int (*osd_needs_present)();
    int (*osd_image)(const uint32_t **px, int *w, int *h);
    int (*osd_volume_image)(const uint32_t **px, int *w, int *h);
    int (*rewind_image)(const uint32_t **px, int *w, int *h);
    float (*rewind_slide)();  // 0..1
    int (*savestate_menu_image)(const uint32_t **px, int *w, int *h);
    int (*osd_present_done)();
    // Whether the driver's vsync paces presents (then no present is skipped).
    int (*vsync_owns_cadence)();
    // A pending screenshot: copies its path (at most `size` bytes with the
    // terminator) and returns 1; `shot_done` gets the outcome. While one is
    // pending (`shot_pending`) no present is skipped.
    int (*shot_pending)();
    int (*shot_take)(char *path, int size);
    void (*shot_done)(int ok);
    // Latency diagnostics: mark 2 just before finishing a frame, 3 after.
    void (*latency_mark)(int mark);
    // Host clock: ticks at `tick_frequency` per second, a millisecond tick
    // count for the present ring, and a sleep.
    uint64_t (*ticks)();
    uint64_t (*tick_frequency)();
    uint32_t (*ms_ticks)();
    void (*sleep_ms)(uint32_t ms);
    // The blending schedule of one source interval (times in ticks).
    void (*schedule_reset)();
    int (*schedule_begin)(uint64_t now, uint64_t frequency, double source_fps, double display_hz);
    int (*schedule_next)(uint64_t now, uint64_t *present_time, float *weight);
    uint64_t (*schedule_end)();
};
// Copies the table (null: every entry in its least form).
void gl_renderer_set_present_host(const GlPresentHost *host);

// Presents. Each draws into the window and swaps, unless it skips an
// unchanged frame. Without a context (or pipeline) they do nothing.
// The displayed VRAM rectangle; `linear` filters bilinearly, `force_43` uses
// 4:3 instead of the display aspect.
void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_43);
// The wide surface based at display x; 0 when there is none (the caller then
// takes another path), 1 when it presented or skipped.
int gl_renderer_present_wide_fbo(int display_x, int y, int h, int linear);
// A CPU frame of w x h pixels 0xAARRGGBB, rows top first; `smooth` uses the
// movie filter, `visible_w` (0 = all) limits the columns shown.
void gl_renderer_present(const uint32_t *pixels, int w, int h, int smooth, int force_43, int visible_w);
void gl_renderer_present_blank();
// Shows the last picture again; 0 when there is none (or no context/window).
int gl_renderer_present_hold_last();
// Forgets every present state: the next 8 presents are drawn in full.
void gl_renderer_invalidate_present();

// Post-load probe: counters since the last reset or take.
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t *skips, uint64_t *swaps, uint64_t *marks, int *forced);
// 1 when the rectangle (clamped to VRAM) touches a tile changed since it was
// last presented.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);

// Present ring (debug server). Pixels and the GL error are read only with
// PSX_GL_PRESENT_PROBE=1.
struct GlPresentEntry {
    uint32_t frame;
    uint32_t ms;
    uint8_t path;  // 0 VRAM, 1 wide, 2 CPU, 3 blank, 4 blended
    uint8_t window_rgb[3];
    uint16_t gl_error;
    uint16_t src[4];  // x, y, w, h
    uint16_t dst[4];  // x, y, w, h in window pixels from the top left
    uint8_t hr_rgb[3];
    uint8_t hr_valid;
};
uint64_t gl_renderer_pres_total();
int gl_renderer_pres_get(uint64_t index, GlPresentEntry *out);

// Frame blending: between two guest frames the presenter shows several
// presents that mix them by time. Rates in presents (frames) per second;
// `target_hz` 0 means the host refresh; `blend` 1 is change-adaptive.
void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double source_hz, int blend);
void gl_renderer_set_interpolation_suspended(int on);
// 1 while blending paces presents itself (context, enabled, not suspended).
int gl_renderer_interpolation_owns_cadence();
// history: 0 empty, 1 one frame, 2 two frames. Any pointer may be null.
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                                    uint64_t *blended);
