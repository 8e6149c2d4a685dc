// Wide surfaces: the four slots, configuration and targets, clears, the
// centre copy, readouts and dumps.
#include "gpu/gl_renderer_wide.h"

#include <algorithm>
#include <cstdio>

#include "gpu/gl_renderer_batch.h"
#include "gpu/gl_renderer_ops.h"
#include "gpu/gl_renderer_present.h"
#include "gpu/gl_renderer_procs.h"
#include "gpu/gl_renderer_state.h"

// Keeps up to four offscreen surfaces, s_wide_w columns by 512 rows times the internal scale, each
// found by the display x it was made for. Configuring sets the width and margin; choosing a target
// or clearing then creates a surface on demand, and s_wide_cur holds the frame buffer being drawn
// to, 0 for none. A readout finishes pending drawing, copies the centre in from the
// high-resolution image and then reads rows. The glb_ entry points flush the textured batch first,
// so queued primitives are drawn before the target, size or contents change.
int32_t s_wide_w, s_wide_off;
uint32_t s_wide_cur;
int32_t s_wide_cur_base;
int s_wide_suppress_flat;
int32_t g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;
uint64_t s_wide_prims, s_wide_stretched;

namespace {

constexpr int kSlots = 4;
struct Slot {
    uint32_t fbo, tex, rb;
    int base = -1;  // display x, -1 when empty
};
Slot s_slot[kSlots];
GlWideDiag s_diag;

int surf_w() { return s_wide_w * s_scale; }
int surf_h() { return 512 * s_scale; }

Slot *find_slot(int display_x) {
    if (s_wide_w <= 0) return nullptr;
    // The frame buffer is tested too, because an empty slot has base -1 and would otherwise match
    // a request for display x -1.
    for (Slot &s : s_slot)
        if (s.base == display_x && s.fbo) return &s;
    return nullptr;
}

void free_all() {
    for (Slot &s : s_slot) {
        if (s.fbo) gl.DeleteFramebuffers(1, &s.fbo);
        if (s.tex) gl.DeleteTextures(1, &s.tex);
        if (s.rb) gl.DeleteRenderbuffers(1, &s.rb);
        // Resetting the slot also puts base back to -1, which is what marks it as free. s_wide_cur
        // is cleared below because it may name a frame buffer that was just deleted.
        s = Slot{};
    }
    s_wide_cur = 0;
}

// Colour and stencil of the bound frame buffer's rows, scissored to columns
// x1 .. x2 (surface pixels, exclusive end).
void clear_bound(int x1, int x2, int y, int h, float r, float g, float b, int mask) {
    // Rows are clamped after scaling. At scale 2, y 500 and h 20 give 1000 .. 1040, cut to 1000 ..
    // 1024, so 24 rows are cleared.
    const int top = std::clamp(y * s_scale, 0, surf_h()), end = std::clamp((y + h) * s_scale, 0, surf_h());
    if (end <= top || x2 <= x1) return;
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(x1, top, x2 - x1, end - top);
    // glClear obeys the write masks, so both are opened fully; a mask left by earlier drawing
    // would keep old colour or stencil bits.
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.StencilMask(0xFF);
    // The mask bit goes into alpha and stencil together, so the two agree after a clear.
    gl.ClearColor(r, g, b, mask ? 1.0f : 0.0f);
    gl.ClearStencil(mask);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.Disable(GL_SCISSOR_TEST);
}

// A complete surface in the slot, cleared to transparent black; false (and
// nothing left behind) when the GL refuses it.
bool make_surface(Slot &s, int display_x) {
    const int w = surf_w(), h = surf_h();
    int made_w = 0, made_h = 0;
    gl_sized_target(&s.tex, &s.fbo, &made_w, &made_h, w, h);  // RGBA8, nearest, clamped
    gl.GenRenderbuffers(1, &s.rb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, s.rb);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.rb);
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        printf("psxtovrel: GL FBO incomplete (0x%X)\n", status);
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.DeleteFramebuffers(1, &s.fbo);
        gl.DeleteTextures(1, &s.tex);
        gl.DeleteRenderbuffers(1, &s.rb);
        s = Slot{};
        return false;
    }
    // New texture and renderbuffer storage has undefined contents, so it is cleared before use.
    // The base is set last, so only a complete surface counts as taken.
    clear_bound(0, w, 0, 512, 0, 0, 0, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s.base = display_x;
    return true;
}

Slot *find_or_create(int display_x) {
    if (s_wide_w <= 0) return nullptr;
    if (Slot *s = find_slot(display_x)) return s;
    // Surfaces are not evicted: with four in use, a fifth display x gets null until the slots are
    // freed.
    for (Slot &s : s_slot)
        if (s.base == -1) return make_surface(s, display_x) ? &s : nullptr;
    return nullptr;
}

// Rows first .. first + rows - 1 of the bound read frame buffer as BGRA
// words with alpha forced to 255, each at the stride.
int read_rows(uint32_t fbo, uint32_t *out, int stride_bytes, int first, int rows) {
    const int w = surf_w();
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int r = 0; r < rows; r++) {
        // The stride is in bytes and may be wider than a row, so rows are read one at a time and
        // the padding stays untouched.
        uint32_t *dst = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + (size_t)r * stride_bytes);
        gl.ReadPixels(0, first + r, w, 1, GL_BGRA, GL_UNSIGNED_BYTE, dst);
        // Alpha carries the mask bit in these surfaces, so it is overwritten to make the picture
        // opaque.
        for (int c = 0; c < w; c++) dst[c] |= 0xFF000000u;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return w * rows;
}

// The readiness of a readout: the surface for display x with everything
// drawn so far in it and the GL finished.
Slot *prepare_read(int display_x) {
    if (!s_ctx || !s_raster_ok || s_wide_w <= 0) return nullptr;
    Slot *s = find_slot(display_x);
    if (!s) return nullptr;
    // The order matters: the batch and the uploads must reach the high-resolution image before the
    // centre is copied out of it. The lookup comes earlier, so a readout does not create a
    // surface.
    gl_flush_tex_batch();
    gl_flush_uploads();
    gl_wide_copy_centre(display_x);
    gl.Finish();
    return s;
}

}  // namespace

// Columns between the two margins: width 430 with margin 55 leaves 320.
int gl_wide_inner() { return s_wide_w - 2 * s_wide_off; }

int gl_wide_find(int display_x, uint32_t *fbo, uint32_t *tex) {
    const Slot *s = find_slot(display_x);
    if (!s) return 0;
    *fbo = s->fbo, *tex = s->tex;
    return 1;
}

void gl_wide_forget() {
    // Drops the names without any GL call, unlike free_all, which deletes the objects and so needs
    // the context.
    for (Slot &s : s_slot) s = Slot{};
    s_wide_cur = 0;
}

void gl_wide_copy_centre(int display_x) {
    const int inner = gl_wide_inner();
    const Slot *s = find_slot(display_x);
    if (!s_wide_fast || inner <= 0 || !s) return;
    // The source stops at the right edge of VRAM. With display x 800 and an inner width of 320,
    // src_end is 1024 and not 1120, so 224 columns are copied and the last 96 of the centre keep
    // what they had.
    const int S = s_scale, src_end = std::min(display_x + inner, 1024);
    if (src_end <= display_x) return;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s->fbo);
    gl.BlitFramebuffer(display_x * S, 0, src_end * S, surf_h(), s_wide_off * S, 0,
                       (s_wide_off + src_end - display_x) * S, surf_h(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_wide_stencil_rebuild() {
    for (const Slot &s : s_slot)
        if (s.fbo) gl_stencil_rebuild(s.fbo, std::min(surf_w(), 1024 * s_scale), surf_h());
}

void gl_wide_diag_snapshot() {
    s_diag = {s_wide_cur != 0, s_wide_cur_base, s_wide_w, s_wide_off, s_wide_prims, s_wide_stretched};
    // Zeroing here makes the counts cover just the time since the previous snapshot.
    s_wide_prims = s_wide_stretched = 0;
}

const GlWideDiag &gl_wide_diag() { return s_diag; }

void glb_wide_configure(int width, int margin) {
    gl_flush_tex_batch();
    if (!s_raster_ok) return;
    if (width <= 0) {
        free_all();
        s_wide_w = s_wide_off = 0;
        return;
    }
    // Surfaces are sized by the width, so a new width frees them. A new margin alone keeps them,
    // with their contents.
    if (width != s_wide_w) free_all();
    s_wide_w = width;
    s_wide_off = margin;
}

void glb_wide_set_target(int display_x) {
    gl_flush_tex_batch();
    if (!s_raster_ok) {
        s_wide_cur = 0;
        return;
    }
    const Slot *s = find_or_create(display_x);
    // Without a free slot, or when the surface cannot be made, the target becomes 0, while the
    // base below still records the request.
    s_wide_cur = s ? s->fbo : 0;
    s_wide_cur_base = display_x;
}

void glb_wide_disable_target() {
    gl_flush_tex_batch();
    s_wide_cur = 0;
}

// Clears columns x1 .. x2 (surface pixels) of the surface's rows to a 15-bit
// colour with its mask bit.
static void clear_columns(int display_x, int y, int h, uint16_t colour, int x1, int x2) {
    const Slot *s = find_or_create(display_x);
    if (!s) return;
    gl.BindFramebuffer(GL_FRAMEBUFFER, s->fbo);
    // Red is in the low five bits and the mask in bit 15: 0x801F clears to full red with mask 1.
    clear_bound(x1, x2, y, h, (colour & 31) / 31.0f, ((colour >> 5) & 31) / 31.0f,
                ((colour >> 10) & 31) / 31.0f, colour >> 15);
    gl_reset_draw_state();
}

void glb_wide_clear(int display_x, int y, int h, uint16_t colour) {
    gl_flush_tex_batch();
    if (!s_raster_ok || s_ws_ablate == 1) return;
    clear_columns(display_x, y, h, colour, 0, surf_w());
}

void glb_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides) {
    gl_flush_tex_batch();
    if (!s_raster_ok || s_ws_ablate == 1) return;
    // Margins that would meet or overlap leave no centre, so nothing is cleared.
    if (s_wide_off <= 0 || 2 * s_wide_off >= s_wide_w) return;
    const int m = s_wide_off * s_scale, w = surf_w();
    // Bit 0 of sides picks the left margin and bit 1 the right. Width 430 and margin 55 at scale 2
    // clear columns 0 .. 110 and 750 .. 860, end exclusive.
    if (sides & 1) clear_columns(display_x, y, h, colour, 0, m);
    if (sides & 2) clear_columns(display_x, y, h, colour, w - m, w);
}

int glb_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int y, int h) {
    gl_flush_tex_batch();
    Slot *s = prepare_read(display_x);
    if (!s || !out) return 0;
    const int first = std::clamp(y * s_scale, 0, surf_h());
    const int end = std::clamp((y + h) * s_scale, 0, surf_h());
    return end > first ? read_rows(s->fbo, out, stride_bytes, first, end - first) : 0;
}

int glb_wide_dump_full(uint32_t *out, int capacity, int *width, int *height, int display_x) {
    gl_flush_tex_batch();
    Slot *s = prepare_read(display_x);
    if (!s || !out) return 0;
    const int w = surf_w();
    int rows = surf_h();
    // Capacity counts pixels, and only whole rows are written: 100000 pixels at 860 per row give
    // 116 rows. A capacity of 0 or less sets no limit.
    if (capacity > 0 && capacity < w * rows) rows = capacity / w;
    if (rows <= 0) return 0;
    if (width) *width = w;
    if (height) *height = rows;
    return read_rows(s->fbo, out, w * 4, 0, rows);
}
