#pragma once
// The OpenGL backend as one object of named records, and the functions its
// files share. Main thread only. GL object names are 0 when absent.
#include <cstdint>

#include "gpu/opengl/gl_renderer.h"
#include "gpu/opengl/gl_renderer_batch.h"
#include "gpu/opengl/gl_renderer_queue.h"
#include "gpu/opengl/gl_renderer_wide.h"

constexpr uint32_t GL_CONV_BYTES = 0x200000;

// What the front end sets; kept without a context, applied with the next one.
struct GlSettings {
    int req_scale = 1;
    int swap_interval = 1;
    int aspect_num = 4, aspect_den = 3;
    int scanline_on = 0;
    float scanline_strength = 0.5f;
    int fmv_filter = 0;
    int wide_fast = 1, ws_ablate = 0;
    int cpu_auth_dual = 0;
};

// The window's context, the pipeline's state and the console VRAM.
struct GlContext {
    GlSurface win = {};
    void *ctx = nullptr;
    int raster_ok = 0;
    int scale = 1;
    uint16_t *vram = nullptr;
    uint8_t *conv = nullptr;  // 1024 x 512 RGBA8 conversion buffer
};

// Programs with their uniform locations (-1 when absent).
struct GlProgram {
    uint32_t id;
    int u_shift, u_xscale, u_xcenter, u_xoff, u_xhalf;
    int u_src, u_maskset, u_src_div, u_src_off, u_stp_pass;
    int u_hr, u_scale;
    int u_tex, u_uv_rect, u_filter, u_tex_size, u_sharp_scale, u_sharp;
    int u_scanline, u_scanline_strength, u_scanline_lines, u_scanline_scale;
    int u_prev, u_curr, u_alpha, u_blend_mode;
    int u_vram, u_twin, u_semipass, u_semimode;
};
// The layer program draws the display layers with their alpha.
enum { GLP_PRESENT, GLP_INTERP, GLP_LAYER, GLP_GEO, GLP_TEX, GLP_BLIT, GLP_PACK, GLP_STENCIL, GLP_COUNT };
// Display layers drawn over every present, one texture each.
enum { GL_LAYER_TEXT, GL_LAYER_VOLUME, GL_LAYER_REWIND, GL_LAYER_MENU, GL_LAYER_COUNT };

// The GL objects the context holds.
struct GlObjects {
    uint32_t hr_tex = 0, hr_rb = 0, hr_fbo = 0;
    uint32_t raw_tex = 0, raw_fbo = 0;
    uint32_t scratch_tex = 0, scratch_fbo = 0;
    uint32_t up_tex = 0;
    uint32_t present_tex = 0;
    int present_tex_w = 0, present_tex_h = 0;  // size of the last CPU frame, 0 = none
    uint32_t interp_tex[3] = {};
    uint32_t interp_fbo = 0;  // made on first use; the capture attaches a history texture
    uint32_t bezel_tex = 0;
    uint32_t layer_tex[GL_LAYER_COUNT] = {};
    int layer_w[GL_LAYER_COUNT] = {}, layer_h[GL_LAYER_COUNT] = {};
    GlProgram prog[GLP_COUNT] = {};
    // Vertex arrays and buffers: geo, tex, blit, and the empty one.
    uint32_t vao_geo = 0, vbo_geo = 0, vao_tex = 0, vbo_tex = 0, vao_blit = 0, vbo_blit = 0;
    uint32_t vao_empty = 0;
};

// Coherence of the GL copy with the console VRAM, and the present tiles.
struct GlCoherence {
    int gpu_dirty = 0;
    GlUploadQueue up = {};
    GlBacklog pack_dirty = {};
    int depth24_skip_up = 0;
    GlBacklog d24_skip_fb = {};  // the skipped 24-bit scanout band
    uint64_t present_dirty[32] = {};
    uint64_t present_dirty_marks = 0;  // probe counter of tile marks
};

// Draw state that fills, copies and primitives share, as the state
// operations set it.
struct GlDrawState {
    int mask_set = 0, mask_check = 0;
    int stencil_valid = 1;
    uint64_t stencil_rebuilds = 0;
    GlRect area = {0, 0, 1023, 511};
    int semi_en = 0, semi_mode = 0;
    int tw[4] = {};  // mask x, mask y, offset x, offset y (units of 8 texels)
    int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
    int tex_filter = 0;
    float pc_x[3] = {}, pc_y[3] = {};
    int pc_valid = 0;
    float pq[3] = {};
    int pq_valid = 0;
};

// Presenter bookkeeping that coherence invalidates. Paths as the present
// ring records them; blended presents are recorded as 4.
enum {
    GL_PRESENT_NONE = -1,
    GL_PRESENT_VRAM = 0,
    GL_PRESENT_WIDE = 1,
    GL_PRESENT_CPU = 2,
    GL_PRESENT_BLANK = 3,
    GL_PRESENT_BLENDED = 4,
};
// Hold picture: none, a copy of the whole window (GL row order), or the
// displayed rectangle at internal resolution (VRAM row order).
enum { GL_HOLD_NONE = 0, GL_HOLD_WINDOW = 1, GL_HOLD_RECT = 2 };
struct GlPresenter {
    int last_path = GL_PRESENT_NONE;
    int last_dx = 0, last_dy = 0, last_dw = 0, last_dh = 0;
    int forced = 0;  // presents drawn whatever changed; 8 after an invalidation
    int hold_kind = GL_HOLD_NONE;
    int hold_43 = 0, hold_linear = 0;  // of the present that made a kind 2 picture
    uint32_t hold_tex = 0, hold_fbo = 0;
    int hold_w = 0, hold_h = 0;
    // Probe counters of the post-load check.
    uint64_t skips = 0, swaps = 0;
};

// The OpenGL backend: one instance, main thread only. The operations of
// the backend's table and the gl_renderer_* entry points take it with
// gl_renderer_state() and hand it to the functions they call.
struct GlRenderer {
    GlSettings set;
    GlContext cx;
    GlObjects obj;
    GlCoherence coh;
    GlDrawState draw;
    GlBatches batch;
    GlPresenter pres;
    GlWide wide;
};
GlRenderer &gl_renderer_state();

// Coherence events (kinds as recorded in the ring).
enum {
    GL_COH_UPLOAD = 1,
    GL_COH_FILL = 2,
    GL_COH_COPY_SRC = 3,
    GL_COH_COPY_DST = 4,
    GL_COH_PRIM = 5,
    GL_COH_PACK = 6,
    GL_COH_READBACK = 7,
    GL_COH_PRESENT = 8,
    GL_COH_TRANSFER = 9,
    GL_COH_PEEK = 10,
    GL_COH_DIFF = 11,
};
void gl_coh_record(GlCoherence &coh, int kind, int x1, int y1, int x2, int y2);
void gl_present_mark_all_dirty(GlCoherence &coh);
// Sets the present tiles under an inclusive VRAM rectangle (clamped).
void gl_present_mark_rect(GlCoherence &coh, int x1, int y1, int x2, int y2);
// Drops everything the presenter keeps so that the next frame is drawn anew.
void gl_present_invalidate(GlRenderer &glr);
void gl_coh_reset(GlCoherence &coh);

// Program building (nonzero on success) and context steps.
int gl_programs_build_present(GlObjects &obj);  // present, interp and layer
int gl_programs_build(GlObjects &obj);          // geo, tex, blit, pack, stencil
void gl_programs_set_initial_uniforms(const GlRenderer &glr);

// Coherence operations.
void gl_flush_batches(GlRenderer &glr);  // the flat batch, then the textured batch
void gl_flush_tex_batch(GlRenderer &glr);
void gl_flush_uploads(GlRenderer &glr);
void gl_flush_uploads_if_pending(GlRenderer &glr);
void gl_queue_upload(GlRenderer &glr, GlRect r);
void gl_queue_transfer(GlRenderer &glr, int x, int y, int w, int h);
void gl_pack_backlog(GlRenderer &glr);
void gl_make_cpu_current(GlRenderer &glr);
void gl_read_packed(const GlObjects &obj, int x, int y, int w, int h, uint16_t *out);  // tight rows
void gl_depth24_policy(GlRenderer &glr);
// Transfers that look like a 24-bit frame on the scanout band skip the upload.
int gl_depth24_skip_transfer(GlCoherence &coh, int x, int y, int w, int h);

// Shared GL helpers.
void gl_bind_hr_target(const GlRenderer &glr);  // high-resolution frame buffer, viewport 1024S x 512S
void gl_draw_blit_quad(const GlObjects &obj, int x1, int y1, int x2, int y2);  // VRAM pixels, exclusive end
void gl_scissor_vram(const GlContext &cx, int x1, int y1, int x2, int y2);     // inclusive VRAM pixels
void gl_stencil_rule(const GlDrawState &draw, int mask_set);
// Uses a program with `tex` on unit 0 bound to its sampler at `sampler_loc`.
const GlProgram &gl_use_with_texture(const GlObjects &obj, int which, uint32_t tex, int GlProgram::*sampler);
// The blit program drawing into the high-resolution image (scissor on, no
// blending) from `src`, fetched at fragment / div + (offx, offy).
const GlProgram &gl_use_blit(const GlRenderer &glr, uint32_t src, int maskset, int div, int offx, int offy);
void gl_reset_draw_state();
void gl_stencil_rebuild(GlRenderer &glr, uint32_t fbo, int w, int h);
