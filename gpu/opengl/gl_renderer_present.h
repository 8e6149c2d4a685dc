#pragma once
// What the presenter's files share: the window target, the letterbox rule,
// textured quads, the hold picture, the display layers with the finish of a
// frame, the present ring and frame blending. Main thread only.
#include <cstdint>

#include "gpu/opengl/gl_renderer.h"

struct GlRenderer;
struct GlSettings;
struct GlContext;
struct GlPresenter;

// A rectangle in window pixels, y from the top.
struct GlTarget {
    int x, y, w, h;
};

// The largest num:den rectangle in a W x H window, centred (integer
// arithmetic, truncating).
GlTarget gl_letterbox(int win_w, int win_h, int num, int den);
// The letterbox of the window at 4:3 when forced, else at the display aspect.
GlTarget gl_present_target(const GlSettings &set, int win_w, int win_h, int force_43);
// The scale of the display layers for a window `win_h` pixels high (1..8);
// their margin is 8 times it.
int gl_layer_scale(int win_h);
// Where a layer image of w x h goes; w 0 when it is left out.
GlTarget gl_layer_place(int layer, int win_w, int win_h, int w, int h, float slide);

// The host table with its least forms.
const GlPresentHost &gl_host();
uint64_t gl_host_ticks();
uint64_t gl_host_frequency();
void gl_host_sleep_ms(uint32_t ms);
void gl_host_latency_mark(int mark);

// The window's size in pixels (0 x 0 when unknown).
void gl_window_size(const GlContext &cx, int *w, int *h);
// Binds the window with scissor, stencil and blending off and the viewport on
// the whole window; clears to opaque black unless `t` covers it.
void gl_begin_window(int win_w, int win_h, const GlTarget &t);
void gl_clear_window(int win_w, int win_h);
bool gl_target_covers(const GlTarget &t, int win_w, int win_h);

// One textured draw through the present program into `t`.
struct GlQuad {
    uint32_t tex;
    float uv[4];         // u, v shown at the target's top left, then at its bottom right
    int linear;          // bilinear instead of nearest fetches
    int sharp;           // 0 plain, 1 sharp bilinear, 2 bicubic
    float tex_w, tex_h;  // texture size in texels (sharp and bicubic)
    int src_h;           // source height for the scanlines (0: none)
    float lines;         // scanline count over the texture's height
};
void gl_draw_quad(const GlRenderer &glr, const GlTarget &t, int win_h, const GlQuad &q);
// The bezel over the whole window when there is one and `t` leaves a border.
void gl_draw_bezel(const GlRenderer &glr, const GlTarget &t, int win_w, int win_h);
// Scanline uniforms of a program for a draw of `src_h` source lines into
// `dst_h` pixels.
void gl_set_scanlines(const GlRenderer &glr, int prog, float lines, int src_h, int dst_h);
// Sets a texture's filter (bound to unit `unit` afterwards).
void gl_bind_filtered(int unit, uint32_t tex, int linear);

// Hold picture: the window as drawn (kind 1), or a rectangle of a frame
// buffer given in VRAM pixels and copied at the internal scale (kind 2).
void gl_hold_copy_window(GlPresenter &pres, int win_w, int win_h);
void gl_hold_capture(GlRenderer &glr, uint32_t src_fbo, int x, int y, int w, int h, int force_43, int linear);
// An RGBA8 texture with its frame buffer, (re)made at w x h when needed.
int gl_sized_target(uint32_t *tex, uint32_t *fbo, int *cur_w, int *cur_h, int w, int h);

// Display layers, the screenshot and the swap; every present ends here.
void gl_present_finish(GlRenderer &glr);
// One present-ring entry: the path, the source rectangle and the target; the
// high-resolution pixel at the source's centre is read for path 0 only.
void gl_present_record(const GlRenderer &glr, int path, int sx, int sy, int sw, int sh, const GlTarget &t, int win_h);

// Frame blending.
int gl_interp_active(const GlContext &cx);
void gl_interp_reset(const GlContext &cx);
// Copies (x, y, w, h) in VRAM pixels of `src_fbo` (at the internal scale)
// into the history; `path` is 0 for VRAM, 1 for a wide surface.
void gl_interp_capture(GlRenderer &glr, uint32_t src_fbo, int x, int y, int w, int h, int force_43, int linear,
                       int path);
// The blended presents of one source interval (sleeps between them).
void gl_interp_present_interval(GlRenderer &glr);
