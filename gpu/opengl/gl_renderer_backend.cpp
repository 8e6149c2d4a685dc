// The OpenGL backend's operation table, its set-up and its CPU transfers: CPU
// reads first make the CPU copy current; CPU writes reach the GL copy through
// the upload queue.
#include <algorithm>

#include "gpu/opengl/gl_renderer_ops.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/opengl/gl_renderer_wide.h"
#include "gpu/processor/gpu_backend.h"

// The context and the software twin get the same array, so what the twin writes is what later
// uploads have to bring to the GL copy.
static void glb_init(uint16_t *vram) {
    gl_renderer_state().cx.vram = vram;
    gl_twin().init(vram);
}

// Stores only a request, clamped to 1..4: the textures keep their size until build_pipeline copies
// it into cx.scale for the next context. The twin stays at scale 1. Until then glb_scale still
// answers the old scale.
static void glb_set_scale(int n) {
    gl_renderer_state().set.req_scale = std::clamp(n, 1, 4);
    gl_twin().set_scale(1);
}

static int glb_scale() { return gl_renderer_state().cx.scale; }

static int glb_render_display(uint32_t *out, int stride, int x, int y, int w, int h) {
    gl_make_cpu_current(gl_renderer_state());
    return gl_twin().render_display(out, stride, x, y, w, h);
}

static int glb_render_display_hires(uint32_t *out, int stride, int x, int y, int w, int h) {
    gl_make_cpu_current(gl_renderer_state());
    return gl_twin().render_display_hires(out, stride, x, y, w, h);
}

// The twin takes the value first, then a one-pixel rectangle is queued. Its coordinates wrap as
// VRAM addresses do, so x = 1030 queues column 6.
static void glb_vram_write(int x, int y, uint16_t value) {
    GlRenderer &glr = gl_renderer_state();
    gl_twin().vram_write(x, y, value);
    gl_depth24_policy(glr);
    gl_queue_upload(glr, {x & 1023, y & 511, x & 1023, y & 511});
}

static uint16_t glb_vram_read(int x, int y) {
    gl_make_cpu_current(gl_renderer_state());
    return gl_twin().vram_read(x, y);
}

// The twin gets the pixels even when the depth-24 rule leaves out the upload. The event is
// recorded in both cases with inclusive corners: x = 640 and w = 16 end at 655.
static void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels) {
    GlRenderer &glr = gl_renderer_state();
    gl_twin().vram_transfer_in(x, y, w, h, pixels);
    gl_depth24_policy(glr);
    if (!gl_depth24_skip_transfer(glr.coh, x, y, w, h)) gl_queue_transfer(glr, x, y, w, h);
    gl_coh_record(glr.coh, GL_COH_TRANSFER, x, y, x + w - 1, y + h - 1);
}

// The GL copy may hold drawing that the CPU copy lacks, so it is brought back before the twin
// reads.
static void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t *out) {
    gl_make_cpu_current(gl_renderer_state());
    gl_twin().vram_transfer_out(x, y, w, h, out);
}

static void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2) { gl_twin().get_draw_area(x1, y1, x2, y2); }

// The entries are matched by position, so their order must follow the fields of GpuBackend.
static const GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

const GpuBackend *gl_backend_get() { return &GL_BACKEND; }
