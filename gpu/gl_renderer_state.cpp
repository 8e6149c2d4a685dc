// Module state of the OpenGL backend with its initial values.
#include "gpu/gl_renderer_state.h"

// Defines the single instance of the state that the backend's files share, with the values that
// hold before a context exists. Variables without an initialiser start at zero, which for GL names
// means absent.
GlSurface s_win;
void *s_ctx;
int s_raster_ok;
int s_req_scale = 1, s_scale = 1;
int s_swap_interval = 1;
int s_aspect_num = 4, s_aspect_den = 3;
int s_scanline_on;
float s_scanline_strength = 0.5f;
int s_fmv_filter_cfg;
int s_wide_fast = 1, s_ws_ablate;
int s_cpu_auth_dual;
uint16_t *s_vram;
uint8_t *s_conv;

uint32_t s_hr_tex, s_hr_rb, s_hr_fbo;
uint32_t s_raw_tex, s_raw_fbo;
uint32_t s_scratch_tex, s_scratch_fbo;
uint32_t s_up_tex;
uint32_t s_present_tex;
int s_present_tex_w, s_present_tex_h;
uint32_t s_interp_tex[3];
uint32_t s_interp_fbo;
uint32_t s_bezel_tex;
uint32_t s_layer_tex[GL_LAYER_COUNT];
int s_layer_w[GL_LAYER_COUNT], s_layer_h[GL_LAYER_COUNT];

GlProgram s_prog[GLP_COUNT];
uint32_t s_vao_geo, s_vbo_geo, s_vao_tex, s_vbo_tex, s_vao_blit, s_vbo_blit, s_vao_empty;

int s_gpu_dirty;
GlUploadQueue s_up;
GlBacklog s_pack_dirty;
int s_depth24_skip_up;
GlBacklog s_d24_skip_fb;
uint64_t s_present_dirty[32];
uint64_t s_present_dirty_marks;

int s_mask_set, s_mask_check;
int s_stencil_valid = 1;
uint64_t s_stencil_rebuilds;
// Inclusive corners: the whole 1024 x 512 VRAM.
GlRect s_area = {0, 0, 1023, 511};

// Set explicitly because 0 is GL_PRESENT_VRAM: a zeroed start would claim that a VRAM present had
// already happened.
int s_last_present_path = GL_PRESENT_NONE;
int s_last_dx, s_last_dy, s_last_dw, s_last_dh;
int s_forced_presents;
int s_hold_kind;
int s_hold_43, s_hold_linear;
uint32_t s_hold_tex, s_hold_fbo;
int s_hold_w, s_hold_h;
uint64_t s_present_skips, s_present_swaps;
