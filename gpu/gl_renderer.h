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
