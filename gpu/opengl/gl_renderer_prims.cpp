// The drawing and state operations of the OpenGL backend's table. Each
// drawing operation calls the software twin (gl_twin: on the drawing worker
// while its switch is on) first when the CPU copy is authoritative or no
// pipeline exists, and stops after it without one.
#include <algorithm>
#include <cstdlib>

#include "gpu/opengl/gl_renderer_batch.h"
#include "gpu/opengl/gl_renderer_ops.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/opengl/gl_renderer_wide.h"
#include "gpu/software/sw_renderer.h"

// The twin draws first when the CPU copy is authoritative or there is no
// pipeline; without one the operation ends there.
#define GL_TWIN_FIRST(call)                                   \
    do {                                                      \
        if (glr.set.cpu_auth_dual || !glr.cx.raster_ok) call; \
        if (!glr.cx.raster_ok) return;                        \
    } while (0)

// Like the other setters here, this keeps a copy for the GL side and passes the call on to the
// twin, so that both renderers hold the same state.
void glb_set_texture_filter(int f) {
    GlDrawState &draw = gl_renderer_state().draw;
    draw.tex_filter = f ? 1 : 0;
    gl_twin().set_texture_filter(f);
}

int glb_texture_filter() { return gl_renderer_state().draw.tex_filter; }

void glb_set_semi_transparency(int on, int mode) {
    GlDrawState &draw = gl_renderer_state().draw;
    draw.semi_en = on ? 1 : 0;
    // The GL side keeps two bits of the mode, while the twin gets the argument as it came.
    draw.semi_mode = mode & 3;
    gl_twin().set_semi_transparency(on, mode);
}

void glb_set_texture_window(uint32_t w) {
    GlDrawState &draw = gl_renderer_state().draw;
    // Four fields of five bits, lowest first: 0x421 gives 1, 1, 1, 0.
    draw.tw[0] = w & 0x1F;
    draw.tw[1] = (w >> 5) & 0x1F;
    draw.tw[2] = (w >> 10) & 0x1F;
    draw.tw[3] = (w >> 15) & 0x1F;
    gl_twin().set_texture_window(w);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    GlDrawState &draw = gl_renderer_state().draw;
    draw.mod_r = r, draw.mod_g = g, draw.mod_b = b, draw.mod_raw = raw ? 1 : 0;
    gl_twin().set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    GlDrawState &draw = gl_renderer_state().draw;
    draw.pc_valid = valid ? 1 : 0;
    if (valid) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        // The positions are 16.16 fixed point, so 0x18000 becomes 1.5. With valid at 0 the old
        // positions stay in place, but pc_valid keeps them from being used.
        for (int i = 0; i < 3; i++) draw.pc_x[i] = xs[i] / 65536.0f, draw.pc_y[i] = ys[i] / 65536.0f;
    }
    gl_twin().set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    GlDrawState &draw = gl_renderer_state().draw;
    // All three values must be above zero, or the triangle is treated as having no perspective
    // data and its vertices carry 0 instead.
    draw.pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
    draw.pq[0] = q0, draw.pq[1] = q1, draw.pq[2] = q2;
    gl_twin().set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    GlRenderer &glr = gl_renderer_state();
    // Triangles already queued belong to the old area, so they are drawn before it changes.
    gl_flush_batches(glr);
    gl_twin().set_draw_area(x1, y1, x2, y2);
    // The twin's area, known here without waiting for its queue.
    sw_clamp_draw_area(&x1, &y1, &x2, &y2);
    // The clamp rewrites the four corners in place, so this stores the clamped area. The twin was
    // given the raw corners before that.
    glr.draw.area = {x1, y1, x2, y2};
}

void glb_set_draw_offset(int x, int y) {
    // The offset goes to the twin only. Nothing is stored for GL, whose drawing functions take the
    // coordinates they are given as final.
    gl_flush_batches(gl_renderer_state());
    gl_twin().set_draw_offset(x, y);
}

// 15-bit colour to a flat vertex colour: (c << 3) / 255 per channel.
static GlFlatVert flat_vert(const GlDrawState &draw, float x, float y, uint16_t c) {
    // Full intensity stays below one: 31 becomes 248 / 255, about 0.973, because the low three
    // bits remain zero. The last component is not opacity but tells whether the mask bit is to be
    // set.
    return {x,
            y,
            ((c & 31) << 3) / 255.0f,
            (((c >> 5) & 31) << 3) / 255.0f,
            (((c >> 10) & 31) << 3) / 255.0f,
            draw.mask_set ? 1.0f : 0.0f};
}

// Precise positions and perspective values describe one triangle. The triangle operations drop
// them after queueing it, so that the next one cannot inherit them.
static void clear_triangle_extras(GlDrawState &draw) { draw.pc_valid = draw.pq_valid = 0; }

// A flat or Gouraud triangle (or half of a flat rectangle).
static void flat_triangle(GlRenderer &glr, const int x[3], const int y[3], const uint16_t c[3]) {
    // Textured triangles queued earlier have to be drawn first, or this later one would end up
    // beneath them. Flat triangles in a row still gather in one batch, because only the other kind
    // is flushed.
    gl_flush_tex_batch(glr);
    gl_flush_uploads_if_pending(glr);
    // The box comes from the integer corners, even when the vertices below take the precise
    // positions.
    gl_prim_box(glr, std::min({x[0], x[1], x[2]}), std::min({y[0], y[1], y[2]}), std::max({x[0], x[1], x[2]}),
                std::max({y[0], y[1], y[2]}));
    const GlDrawState &d = glr.draw;
    GlFlatVert v[3];
    for (int i = 0; i < 3; i++)
        v[i] = flat_vert(d, d.pc_valid ? d.pc_x[i] : (float)x[i], d.pc_valid ? d.pc_y[i] : (float)y[i], c[i]);
    gl_flat_queue(glr, v);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(gl_twin().draw_flat_triangle(x0, y0, x1, y1, x2, y2, c));
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const uint16_t col[3] = {c, c, c};
    flat_triangle(glr, x, y, col);
    clear_triangle_extras(glr.draw);
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(gl_twin().draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2));
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const uint16_t col[3] = {c0, c1, c2};
    flat_triangle(glr, x, y, col);
    clear_triangle_extras(glr.draw);
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(gl_twin().draw_flat_rect(x, y, w, h, c));
    // The twin has already been given the rectangle; an empty one has nothing to draw on the GL
    // side.
    if (w < 1 || h < 1) return;
    const uint16_t col[3] = {c, c, c};
    // The halves share the diagonal from top right to bottom left. Their far corners lie at x + w
    // and y + h, one past the last pixel, which GL's fill rule leaves out.
    const int ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
    const int bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
    const int saved = glr.draw.pc_valid;
    glr.draw.pc_valid = 0;  // rectangles never take precise positions
    // A backdrop covering the wide target's display area fills the whole
    // surface width at once. Its triangles then go to the high-resolution
    // image only: a second draw would blend a semi-transparent fill twice.
    const int full = gl_wide_full_width_rect(glr, x, y, w, h, c);
    glr.wide.suppress_flat = full;
    flat_triangle(glr, ax, ay, col);
    flat_triangle(glr, bx, by, col);
    // Flushed while suppress_flat is still set, so that the two triangles do not wait in the queue
    // beyond its reset below.
    if (full) gl_flush_flat_batch(glr);
    glr.wide.suppress_flat = 0;
    // Restored rather than cleared, so that positions set for a coming triangle survive a
    // rectangle in between.
    glr.draw.pc_valid = saved;
}

// Texels sampled by a page (and its CLUT row) overlap the backlog: pack first.
static void pack_if_sampled(GlRenderer &glr, uint16_t clut_x, uint16_t clut_y, int px, int py, int depth) {
    gl_flush_uploads_if_pending(glr);
    if (!glr.coh.pack_dirty.valid) return;
    const GlRect &b = glr.coh.pack_dirty.r;
    auto overlaps = [&](int x1, int y1, int w, int h) {
        return x1 <= b.x2 && b.x1 <= x1 + w - 1 && y1 <= b.y2 && b.y1 <= y1 + h - 1;
    };
    // The width is that of a 256-texel page in VRAM pixels: four 4-bit texels share a pixel, which
    // gives 64 columns, two 8-bit texels give 128 and direct colour takes 256. The bounds of the
    // backlog are inclusive, hence the - 1 in the test.
    bool hit = overlaps(px, py, depth == 0 ? 64 : depth == 1 ? 128 : 256, 256);
    // Only the two indexed depths read a CLUT, a single row of 16 or 256 entries.
    if (depth < 2) hit = hit || overlaps(clut_x, clut_y, depth == 0 ? 16 : 256, 1);
    if (hit) {
        // Drawing issued before this triangle goes out first, so that the pack works on an image
        // that contains it.
        gl_flush_batches(glr);
        gl_pack_backlog(glr);
    }
}

struct TexCorner {
    int x, y, u, v;
    float r, g, b;
};

// A textured triangle (or half of a textured rectangle) with its limits.
static void tex_triangle(GlRenderer &glr, const TexCorner c[3], uint16_t clut_x, uint16_t clut_y, uint16_t page,
                         int raw, const GlUvLimits &lim) {
    // Counts triangles, so a textured rectangle adds two.
    glr.batch.scene_prims_tex++;
    int depth = (page >> 7) & 3;
    // Depth value 3 is handled as direct colour, the same as 2.
    if (depth == 3) depth = 2;
    // The low four bits choose the column in steps of 64 and bit 4 the upper or lower half of
    // VRAM: page 0x1A starts at x 640, y 256.
    const int px = (page & 0xF) * 64, py = ((page >> 4) & 1) * 256;
    pack_if_sampled(glr, clut_x, clut_y, px, py, depth);
    gl_prim_box(glr, std::min({c[0].x, c[1].x, c[2].x}), std::min({c[0].y, c[1].y, c[2].y}),
                std::max({c[0].x, c[1].x, c[2].x}), std::max({c[0].y, c[1].y, c[2].y}));
    // The counterpart of the flush in flat_triangle: flat triangles issued earlier must land
    // before this textured one.
    gl_flush_flat_batch(glr);
    const GlDrawState &d = glr.draw;
    const int semi = gl_prim_semi(d);
    GlTexVert v[3];
    for (int i = 0; i < 3; i++) {
        // Page, CLUT, depth and limits are written into each of the three vertices rather than
        // kept as shared state, so a queued triangle keeps its own values when a later one
        // differs. A final value of 0 stands for no perspective data.
        v[i] = GlTexVert{d.pc_valid ? d.pc_x[i] : (float)c[i].x,
                         d.pc_valid ? d.pc_y[i] : (float)c[i].y,
                         (float)c[i].u,
                         (float)c[i].v,
                         c[i].r,
                         c[i].g,
                         c[i].b,
                         1.0f,
                         (float)px,
                         (float)py,
                         (float)clut_x,
                         (float)clut_y,
                         (float)depth,
                         raw ? 1.0f : 0.0f,
                         {(float)lim.umin, (float)lim.vmin, (float)lim.umax, (float)lim.vmax},
                         (float)(semi + 1),
                         d.pq_valid ? d.pq[i] : 0.0f};
    }
    gl_tex_queue(glr, v, semi);
}

// Corners of a triangle with limits from its own texture gradient.
static void tex_triangle_auto(GlRenderer &glr, TexCorner c[3], uint16_t clut_x, uint16_t clut_y, uint16_t page,
                              int raw) {
    int x[3], y[3], u[3], v[3];
    for (int i = 0; i < 3; i++) x[i] = c[i].x, y[i] = c[i].y, u[i] = c[i].u, v[i] = c[i].v;
    GlUvLimits lim = gl_uv_limits_triangle(x, y, u, v);
    // The limit calculation works on these arrays and may adjust the coordinates, so they are
    // copied back into the corners before the triangle is built.
    for (int i = 0; i < 3; i++) c[i].u = u[i], c[i].v = v[i];
    tex_triangle(glr, c, clut_x, clut_y, page, raw, lim);
}

static float mod_channel(int m) { return m / 255.0f; }

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(
        gl_twin().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page));
    const GlDrawState &d = glr.draw;
    // The current modulation colour applies to all three corners, so the triangle is evenly
    // tinted.
    const float r = mod_channel(d.mod_r), g = mod_channel(d.mod_g), b = mod_channel(d.mod_b);
    TexCorner c[3] = {{x0, y0, u0, v0, r, g, b}, {x1, y1, u1, v1, r, g, b}, {x2, y2, u2, v2, r, g, b}};
    tex_triangle_auto(glr, c, clut_x, clut_y, page, glr.draw.mod_raw);
    clear_triangle_extras(glr.draw);
}

static TexCorner shaded_corner(int x, int y, int u, int v, uint32_t c) {
    // Red is in the lowest byte: 0x0080FF gives red 1.0, green about 0.502 and blue 0.
    return {x, y, u, v, (c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f};
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(gl_twin().draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                          clut_x, clut_y, page, raw));
    TexCorner c[3] = {shaded_corner(x0, y0, u0, v0, c0), shaded_corner(x1, y1, u1, v1, c1),
                      shaded_corner(x2, y2, u2, v2, c2)};
    // The raw flag comes from the call here, not from the modulation state that the unshaded form
    // uses.
    tex_triangle_auto(glr, c, clut_x, clut_y, page, raw);
    clear_triangle_extras(glr.draw);
}

// The GL side of both rectangle forms: limits computed here, two triangles.
static void textured_rect(GlRenderer &glr, int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                          uint16_t clut_y, uint16_t page) {
    if (w < 1 || h < 1) return;
    // One set of limits, and the coordinates as adjusted by this call, serve both halves, so the
    // two agree along their common diagonal.
    GlUvLimits lim = gl_uv_limits_rect(&u0, &v0, &u1, &v1);
    const GlDrawState &draw = glr.draw;
    const float r = mod_channel(draw.mod_r), g = mod_channel(draw.mod_g), b = mod_channel(draw.mod_b);
    const TexCorner a[3] = {{x, y, u0, v0, r, g, b}, {x + w, y, u1, v0, r, g, b}, {x, y + h, u0, v1, r, g, b}};
    const TexCorner d[3] = {{x + w, y, u1, v0, r, g, b}, {x, y + h, u0, v1, r, g, b}, {x + w, y + h, u1, v1, r, g, b}};
    const int saved_pc = glr.draw.pc_valid, saved_pq = glr.draw.pq_valid;
    glr.draw.pc_valid = glr.draw.pq_valid = 0;  // rectangles never take the triangle extras
    tex_triangle(glr, a, clut_x, clut_y, page, glr.draw.mod_raw, lim);
    tex_triangle(glr, d, clut_x, clut_y, page, glr.draw.mod_raw, lim);
    // Puts the extras back for a triangle still to come; tex_triangle itself does not clear them.
    glr.draw.pc_valid = saved_pc, glr.draw.pq_valid = saved_pq;
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(gl_twin().draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page));
    textured_rect(glr, x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(gl_twin().draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page));
    // Unscaled means one texel per pixel, so the end coordinates are the start plus the size: 16
    // pixels from u 32 end at 48, one past the last texel.
    textured_rect(glr, x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page);
}

static void line(GlRenderer &glr, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    gl_flush_tex_batch(glr);
    gl_flush_uploads_if_pending(glr);
    // The box covers the real end pixels, not the lengthened end worked out below.
    gl_prim_box(glr, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    // The line is drawn at once instead of being queued, so both batches must be out by now to
    // keep the drawing order.
    gl_flush_flat_batch(glr);
    // The console draws both end pixels; GL's diamond rule leaves out the last
    // one unless the line runs three quarters of a pixel (major axis) further.
    const int major = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    // The share of the line's own length that adds 0.75 pixel on the major axis and keeps the
    // slope: from (0, 0) to (10, 5) it is 0.075, and the end moves to (10.75, 5.375). A line
    // without length gets 0, which avoids dividing by zero.
    const float ext = major ? 0.75f / (float)major : 0.0f;
    float ex = (float)x1 + (float)(x1 - x0) * ext, ey = (float)y1 + (float)(y1 - y0) * ext;
    // Both ends coincide here, and GL draws nothing for a line without length, so the end is moved
    // right by hand.
    if (major == 0) ex += 0.75f;  // a single pixel
    const GlFlatVert v[2] = {flat_vert(glr.draw, (float)x0, (float)y0, c0), flat_vert(glr.draw, ex, ey, c1)};
    gl_draw_line_now(glr, v);
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(gl_twin().draw_line(x0, y0, x1, y1, c));
    line(glr, x0, y0, c, x1, y1, c);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    GlRenderer &glr = gl_renderer_state();
    GL_TWIN_FIRST(gl_twin().draw_shaded_line(x0, y0, c0, x1, y1, c1));
    line(glr, x0, y0, c0, x1, y1, c1);
}
