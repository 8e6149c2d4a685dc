// The OpenGL backend's operation table. State operations keep the twin (the
// software rasterizer at 1x) in step; CPU reads first make the CPU copy
// current; CPU writes reach the GL copy through the upload queue.
#include <algorithm>

#include "gpu/gl_renderer_state.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"

// Draws primitives with the software rasterizer into console VRAM, then queues the touched box for
// upload so the GL image catches up. A draw operation runs in a fixed order: before_twin_draw
// fetches newer GL pixels, the twin rasterizes, and after_twin_draw clips the box to the drawing
// area and queues it. The clip uses s_area, which glb_set_draw_area refreshes from the twin.
// Callers reach these functions through the pointers in GL_BACKEND, whose entries are positional
// and so must follow the field order of GpuBackend.
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_set_mask_bits(int set, int check);

// Primitives are drawn by the twin into the CPU copy and reach the GL copy as
// uploads of their boxes until the GL batches draw them; nothing is batched.
void gl_flush_batches() {}
void gl_flush_tex_batch() {}

static void glb_init(uint16_t *vram) {
    // The backend and the twin share this one array, so pixels the twin draws are at once in the
    // CPU copy without a further transfer.
    s_vram = vram;
    sw_renderer_init(vram);
}

static void glb_set_scale(int n) {
    // Requests outside 1 to 4 are pulled in: 0 becomes 1 and 9 becomes 4. The value is just a
    // request; build_pipeline copies it into s_scale when a context is set up, because the
    // textures are sized from it.
    s_req_scale = std::clamp(n, 1, 4);
    // The twin stays at 1 whatever was requested, since it draws into the console-sized VRAM
    // array.
    sw_renderer_set_scale(1);
}

// Reports the active scale, which can differ from the one last requested through glb_set_scale.
static int glb_scale() { return s_scale; }
static void glb_set_texture_filter(int f) { sw_set_texture_filter(f); }
static int glb_texture_filter() { return sw_texture_filter(); }
static void glb_set_semi_transparency(int on, int mode) { sw_set_semi_transparency(on, mode); }
static void glb_set_texture_window(uint32_t v) { sw_set_texture_window(v); }
static void glb_set_color_modulation(int r, int g, int b, int raw) {
    sw_set_color_modulation(r, g, b, raw);
}
static void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                     int32_t x2, int32_t y2) {
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
static void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

// Before the twin draws, the CPU copy must hold the GL copy's drawing.
static void before_twin_draw() {
    // Without a GL pipeline there is no newer GL drawing to fetch, and in dual mode the CPU copy
    // is already the authority. Otherwise a missing fetch would let the twin blend over stale
    // pixels or sample stale texels.
    if (s_raster_ok && !s_cpu_auth_dual) gl_make_cpu_current();
}

// The twin's drawing, boxed by (x1..x2, y1..y2) and clipped to the drawing
// area, goes into the GL copy.
static void after_twin_draw(int x1, int y1, int x2, int y2) {
    // Both corners are inclusive. With a drawing area of x 0 to 319, a box of x 300 to 340 becomes
    // 300 to 319.
    GlRect r = {std::max(x1, s_area.x1), std::max(y1, s_area.y1), std::min(x2, s_area.x2),
                std::min(y2, s_area.y2)};
    // A box wholly outside the area ends up inverted, for instance x 330 to 319, and leaves
    // nothing to upload. Boxes of zero-sized rectangles arrive inverted and stop here too.
    if (r.x2 < r.x1 || r.y2 < r.y1) return;
    gl_queue_upload(r);
    if (s_raster_ok) gl_coh_record(GL_COH_PRIM, r.x1, r.y1, r.x2, r.y2);
}

static void after_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    // Taking the extremes of the three vertices makes the box independent of their winding order.
    after_twin_draw(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                    std::max({y0, y1, y2}));
}

static void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    before_twin_draw();
    sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    after_triangle(x0, y0, x1, y1, x2, y2);
}

static void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                                      int x2, int y2, uint16_t c2) {
    before_twin_draw();
    sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    after_triangle(x0, y0, x1, y1, x2, y2);
}

static void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1,
                                       int v1, int x2, int y2, int u2, int v2, uint16_t cx,
                                       uint16_t cy, uint16_t page) {
    // The fetch matters even for an opaque triangle, because its texels come from the CPU copy and
    // earlier drawing may have produced them.
    before_twin_draw();
    sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
    after_triangle(x0, y0, x1, y1, x2, y2);
}

static void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0,
                                              int x1, int y1, int u1, int v1, uint32_t c1,
                                              int x2, int y2, int u2, int v2, uint32_t c2,
                                              uint16_t cx, uint16_t cy, uint16_t page, int raw) {
    before_twin_draw();
    sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                     cx, cy, page, raw);
    after_triangle(x0, y0, x1, y1, x2, y2);
}

static void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    before_twin_draw();
    sw_draw_flat_rect(x, y, w, h, c);
    // The far corner is inclusive, hence the minus one: x 10 with width 16 covers 10 to 25.
    after_twin_draw(x, y, x + w - 1, y + h - 1);
}

static void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx,
                                   uint16_t cy, uint16_t page) {
    before_twin_draw();
    sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
    after_twin_draw(x, y, x + w - 1, y + h - 1);
}

static void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1,
                                          int v1, uint16_t cx, uint16_t cy, uint16_t page) {
    before_twin_draw();
    sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
    after_twin_draw(x, y, x + w - 1, y + h - 1);
}

static void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    before_twin_draw();
    sw_draw_line(x0, y0, x1, y1, c);
    // Endpoints may come in either order, so they are sorted per axis; an unsorted box would look
    // empty to after_twin_draw and the line would not be uploaded.
    after_twin_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

static void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    before_twin_draw();
    sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    after_twin_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

static int glb_render_display(uint32_t *out, int stride, int x, int y, int w, int h) {
    gl_make_cpu_current();
    return sw_render_display(out, stride, x, y, w, h);
}

static int glb_render_display_hires(uint32_t *out, int stride, int x, int y, int w, int h) {
    gl_make_cpu_current();
    return sw_render_display_hires(out, stride, x, y, w, h);
}

static void glb_vram_write(int x, int y, uint16_t value) {
    sw_vram_write(x, y, value);
    gl_depth24_policy();
    // Coordinates wrap at the VRAM size, so x 1030, y 515 queues the single pixel 6, 3. Both
    // corners are equal because boxes are inclusive.
    gl_queue_upload({x & 1023, y & 511, x & 1023, y & 511});
}

static uint16_t glb_vram_read(int x, int y) {
    // Has to come before the read, or a pixel drawn in the GL image would be returned with its
    // older value.
    gl_make_cpu_current();
    return sw_vram_read(x, y);
}

static void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels) {
    // The pixels go into the CPU copy first, since the upload queued below takes its data from
    // there. They are stored even when the upload is skipped.
    sw_vram_transfer_in(x, y, w, h, pixels);
    gl_depth24_policy();
    if (!gl_depth24_skip_transfer(x, y, w, h)) gl_queue_transfer(x, y, w, h);
    // The transfer is recorded whether or not its upload was skipped.
    gl_coh_record(GL_COH_TRANSFER, x, y, x + w - 1, y + h - 1);
}

static void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t *out) {
    gl_make_cpu_current();
    sw_vram_transfer_out(x, y, w, h, out);
}

static void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    sw_set_draw_area(x1, y1, x2, y2);
    // The area is read back from the twin instead of copied from the arguments, so after_twin_draw
    // clips to exactly what the twin holds.
    sw_get_draw_area(&s_area.x1, &s_area.y1, &s_area.x2, &s_area.y2);
}

static void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    sw_get_draw_area(x1, y1, x2, y2);
}

static void glb_set_draw_offset(int x, int y) { sw_set_draw_offset(x, y); }

// The wide-surface slots stay empty until the backend has wide surfaces.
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
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The table is static and constant: the pointer stays valid for the whole run, needs no GL context
// and must not be freed.
const GpuBackend *gl_backend_get() { return &GL_BACKEND; }
