#pragma once
// Module state of the OpenGL backend, shared by its files (one instance).
// Main thread only. GL object names are 0 when absent.
#include <cstdint>

#include "gpu/gl_renderer.h"
#include "gpu/gl_renderer_queue.h"

// Context and settings.
extern GlSurface s_win;
extern void *s_ctx;
extern int s_raster_ok;
extern int s_req_scale, s_scale;
extern int s_swap_interval;
extern int s_aspect_num, s_aspect_den;
extern int s_scanline_on;
extern float s_scanline_strength;
extern int s_fmv_filter_cfg;
extern int s_wide_fast, s_ws_ablate;
extern int s_cpu_auth_dual;
extern uint16_t *s_vram;
extern uint8_t *s_conv;  // 1024 x 512 RGBA8 conversion buffer
constexpr uint32_t GL_CONV_BYTES = 0x200000;

// GL objects.
extern uint32_t s_hr_tex, s_hr_rb, s_hr_fbo;
extern uint32_t s_raw_tex, s_raw_fbo;
extern uint32_t s_scratch_tex, s_scratch_fbo;
extern uint32_t s_up_tex;
extern uint32_t s_present_tex;
extern int s_present_tex_w, s_present_tex_h;  // size of the last CPU frame, 0 = none
extern uint32_t s_interp_tex[3];
extern uint32_t s_interp_fbo;  // made on first use; the capture attaches a history texture
extern uint32_t s_bezel_tex;
// Display layers drawn over every present, one texture each.
enum { GL_LAYER_TEXT, GL_LAYER_VOLUME, GL_LAYER_REWIND, GL_LAYER_MENU, GL_LAYER_COUNT };
extern uint32_t s_layer_tex[GL_LAYER_COUNT];
extern int s_layer_w[GL_LAYER_COUNT], s_layer_h[GL_LAYER_COUNT];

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
extern GlProgram s_prog[GLP_COUNT];
// Vertex arrays and buffers: geo, tex, blit, and the empty one.
extern uint32_t s_vao_geo, s_vbo_geo, s_vao_tex, s_vbo_tex, s_vao_blit, s_vbo_blit, s_vao_empty;

// Coherence.
extern int s_gpu_dirty;
extern GlUploadQueue s_up;
extern GlBacklog s_pack_dirty;
extern int s_depth24_skip_up;
extern GlBacklog s_d24_skip_fb;  // the skipped 24-bit scanout band
extern uint64_t s_present_dirty[32];
extern uint64_t s_present_dirty_marks;  // probe counter of tile marks

// Draw state that fills, copies and primitives share.
extern int s_mask_set, s_mask_check;
extern int s_stencil_valid;
extern uint64_t s_stencil_rebuilds;
extern GlRect s_area;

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
extern int s_last_present_path;
extern int s_last_dx, s_last_dy, s_last_dw, s_last_dh;
extern int s_forced_presents;  // presents drawn whatever changed; 8 after an invalidation
// Hold picture: none, a copy of the whole window (GL row order), or the
// displayed rectangle at internal resolution (VRAM row order).
enum { GL_HOLD_NONE = 0, GL_HOLD_WINDOW = 1, GL_HOLD_RECT = 2 };
extern int s_hold_kind;
extern int s_hold_43, s_hold_linear;  // of the present that made a kind 2 picture
extern uint32_t s_hold_tex, s_hold_fbo;
extern int s_hold_w, s_hold_h;
// Probe counters of the post-load check.
extern uint64_t s_present_skips, s_present_swaps;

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
void gl_coh_record(int kind, int x1, int y1, int x2, int y2);
void gl_present_mark_all_dirty();
// Sets the present tiles under an inclusive VRAM rectangle (clamped).
void gl_present_mark_rect(int x1, int y1, int x2, int y2);
// Drops everything the presenter keeps so that the next frame is drawn anew.
void gl_present_invalidate();
void gl_coh_reset();

// Program building (nonzero on success) and context steps.
int gl_programs_build_present();  // present, interp and layer
int gl_programs_build();          // geo, tex, blit, pack, stencil
void gl_programs_set_initial_uniforms();

// Coherence operations.
void gl_flush_batches();  // the flat batch, then the textured batch
void gl_flush_tex_batch();
void gl_flush_uploads();
void gl_flush_uploads_if_pending();
void gl_queue_upload(GlRect r);
void gl_queue_transfer(int x, int y, int w, int h);
void gl_pack_backlog();
void gl_make_cpu_current();
void gl_read_packed(int x, int y, int w, int h, uint16_t *out);  // tight rows
void gl_depth24_policy();
// Transfers that look like a 24-bit frame on the scanout band skip the upload.
int gl_depth24_skip_transfer(int x, int y, int w, int h);

// Shared GL helpers.
void gl_bind_hr_target();  // high-resolution frame buffer, viewport 1024S x 512S
void gl_draw_blit_quad(int x1, int y1, int x2, int y2);  // VRAM pixels, exclusive end
void gl_scissor_vram(int x1, int y1, int x2, int y2);   // inclusive VRAM pixels
void gl_stencil_rule(int mask_set);
// Uses a program with `tex` on unit 0 bound to its sampler at `sampler_loc`.
const GlProgram &gl_use_with_texture(int which, uint32_t tex, int GlProgram::*sampler);
// The blit program drawing into the high-resolution image (scissor on, no
// blending) from `src`, fetched at fragment / div + (offx, offy).
const GlProgram &gl_use_blit(uint32_t src, int maskset, int div, int offx, int offy);
void gl_reset_draw_state();
void gl_stencil_rebuild(uint32_t fbo, int w, int h);
