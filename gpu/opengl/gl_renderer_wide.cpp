// Wide surfaces: the four slots, configuration and targets, clears, the
// centre copy, readouts and dumps.
#include "gpu/opengl/gl_renderer_wide.h"

#include <algorithm>
#include <cstdio>

#include "gpu/opengl/gl_renderer_batch.h"
#include "gpu/opengl/gl_renderer_ops.h"
#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/widescreen/ws_nw_gate.h"

int32_t g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;

namespace {

int surf_w(const GlRenderer &glr) { return glr.wide.w * glr.cx.scale; }
int surf_h(const GlRenderer &glr) { return 512 * glr.cx.scale; }

// A surface is known by the display x it was made for; null means none exists yet or wide output
// is off.
const GlWideSlot *find_slot(const GlWide &wide, int display_x) {
    if (wide.w <= 0) return nullptr;
    for (const GlWideSlot &s : wide.slot)
        if (s.base == display_x && s.fbo) return &s;
    return nullptr;
}

void free_all(GlWide &wide) {
    for (GlWideSlot &s : wide.slot) {
        if (s.fbo) gl.DeleteFramebuffers(1, &s.fbo);
        if (s.tex) gl.DeleteTextures(1, &s.tex);
        if (s.rb) gl.DeleteRenderbuffers(1, &s.rb);
        s = GlWideSlot{};
    }
    // The current target may be one of the frame buffers just deleted, so it must not outlive
    // them.
    wide.cur = 0;
}

// Colour and stencil of the bound frame buffer's rows, scissored to columns
// x1 .. x2 (surface pixels, exclusive end).
void clear_bound(const GlRenderer &glr, int x1, int x2, int y, int h, float r, float g, float b, int mask) {
    // Rows are given in VRAM lines and scaled here, while the columns are already surface pixels.
    // At scale 2, y 500 with h 20 covers rows 1000 to 1023, as the end is clamped to the surface
    // height.
    const int S = glr.cx.scale, top = std::clamp(y * S, 0, surf_h(glr));
    const int end = std::clamp((y + h) * S, 0, surf_h(glr));
    if (end <= top || x2 <= x1) return;
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(x1, top, x2 - x1, end - top);
    // A GL clear obeys the colour and stencil write masks, so both are opened first. The mask bit
    // goes into alpha and stencil together, which keeps the two in agreement.
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.StencilMask(0xFF);
    gl.ClearColor(r, g, b, mask ? 1.0f : 0.0f);
    gl.ClearStencil(mask);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.Disable(GL_SCISSOR_TEST);
}

// A complete surface in the slot, cleared to transparent black; false (and
// nothing left behind) when the GL refuses it.
bool make_surface(const GlRenderer &glr, GlWideSlot &s, int display_x) {
    const int w = surf_w(glr), h = surf_h(glr);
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
        s = GlWideSlot{};
        return false;
    }
    clear_bound(glr, 0, w, 0, 512, 0, 0, 0, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // The slot is claimed only once the surface is complete; until then its base still marks it as
    // free.
    s.base = display_x;
    return true;
}

// A base of -1 marks a free slot. When none is left the result is null: no existing surface is
// evicted to make room.
const GlWideSlot *find_or_create(GlRenderer &glr, int display_x) {
    if (glr.wide.w <= 0) return nullptr;
    if (const GlWideSlot *s = find_slot(glr.wide, display_x)) return s;
    for (GlWideSlot &s : glr.wide.slot)
        if (s.base == -1) return make_surface(glr, s, display_x) ? &s : nullptr;
    return nullptr;
}

// Rows first .. first + rows - 1 of the bound read frame buffer as BGRA
// words with alpha forced to 255, each at the stride.
// Each row is cut to the output's stride: an output narrower than the surface
// gets its left part, never a row that runs past the buffer.
int read_rows(const GlRenderer &glr, uint32_t fbo, uint32_t *out, int stride_bytes, int first, int rows) {
    const int w = std::min(surf_w(glr), stride_bytes / 4);
    if (w <= 0) return 0;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int r = 0; r < rows; r++) {
        uint32_t *dst = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + (size_t)r * stride_bytes);
        gl.ReadPixels(0, first + r, w, 1, GL_BGRA, GL_UNSIGNED_BYTE, dst);
        // The surface's alpha carries the mask bit, not opacity, so it is replaced in the output.
        for (int c = 0; c < w; c++) dst[c] |= 0xFF000000u;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return w * rows;
}

// The readiness of a readout: the surface for display x with everything
// drawn so far in it and the GL finished.
const GlWideSlot *prepare_read(GlRenderer &glr, int display_x) {
    // Looks up the surface but never creates one, so reading an unknown display x yields null. The
    // centre copy comes last because it must pick up the batches and uploads flushed just before
    // it.
    if (!glr.cx.ctx || !glr.cx.raster_ok || glr.wide.w <= 0) return nullptr;
    const GlWideSlot *s = find_slot(glr.wide, display_x);
    if (!s) return nullptr;
    gl_flush_tex_batch(glr);
    gl_flush_uploads(glr);
    gl_wide_copy_centre(glr, display_x);
    gl.Finish();
    return s;
}

}  // namespace

// Width between the two margins: 424 with margins of 52 leaves 320.
int gl_wide_inner(const GlWide &wide) { return wide.w - 2 * wide.off; }

int gl_wide_find(const GlWide &wide, int display_x, uint32_t *fbo, uint32_t *tex) {
    const GlWideSlot *s = find_slot(wide, display_x);
    if (!s) return 0;
    *fbo = s->fbo, *tex = s->tex;
    return 1;
}

// Makes no GL calls, unlike free_all: the object names are simply dropped. Width and margin stay,
// so the surfaces can be made again on the next use.
void gl_wide_forget(GlWide &wide) {
    for (GlWideSlot &s : wide.slot) s = GlWideSlot{};
    wide.cur = 0;
}

void gl_wide_copy_centre(const GlRenderer &glr, int display_x) {
    const GlWide &wide = glr.wide;
    const int inner = gl_wide_inner(wide);
    const GlWideSlot *s = find_slot(wide, display_x);
    if (!glr.set.wide_fast || inner <= 0 || !s) return;
    // The source stops at the right edge of VRAM: from display x 800 with an inner width of 320,
    // only 224 columns are copied.
    const int S = glr.cx.scale, src_end = std::min(display_x + inner, 1024);
    if (src_end <= display_x) return;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, glr.obj.hr_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s->fbo);
    // Source and target have equal sizes, so pixels are copied one to one, over the full height.
    // Only colour is copied; the surface's stencil keeps its contents. The blit obeys the scissor
    // test, which must therefore be off here.
    gl.BlitFramebuffer(display_x * S, 0, src_end * S, surf_h(glr), wide.off * S, 0,
                       (wide.off + src_end - display_x) * S, surf_h(glr), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Covers each existing surface and not just the current target, because glb_wide_set_target can
// return to an older one without clearing it.
void gl_wide_stencil_rebuild(GlRenderer &glr) {
    for (const GlWideSlot &s : glr.wide.slot)
        if (s.fbo) gl_stencil_rebuild(glr, s.fbo, std::min(surf_w(glr), 1024 * glr.cx.scale), surf_h(glr));
}

void gl_renderer_wide_diag(GlWideDiag *out) { *out = gl_renderer_state().wide.diag; }

void gl_wide_diag_snapshot(GlWide &wide) {
    wide.diag = {wide.cur != 0, wide.cur_base, wide.w, wide.off, wide.prims, wide.stretched};
    // Counting restarts here, so gl_renderer_wide_diag reports the totals of the last snapshot
    // interval and not a count still growing.
    wide.prims = wide.stretched = 0;
    psx_ws_dbg_gate_frame_snapshot();  // the engine's gate counts of the same frame
}

void glb_wide_configure(int width, int margin) {
    GlRenderer &glr = gl_renderer_state();
    // Textured primitives still in the batch were meant for the old configuration, so they are
    // drawn before surfaces are freed or the margin moves.
    gl_flush_tex_batch(glr);
    if (!glr.cx.raster_ok) return;
    GlWide &wide = glr.wide;
    if (width <= 0) {
        free_all(wide);
        wide.w = wide.off = 0;
        return;
    }
    // Surface size depends on the width, so a new width discards them all; a change of margin
    // alone keeps them and their contents.
    if (width != wide.w) free_all(wide);
    wide.w = width;
    wide.off = margin;
}

void glb_wide_set_target(int display_x) {
    GlRenderer &glr = gl_renderer_state();
    gl_flush_tex_batch(glr);
    if (!glr.cx.raster_ok) {
        glr.wide.cur = 0;
        return;
    }
    // The first use of a display x makes its surface here. If that fails the target becomes 0,
    // though cur_base still records the requested x.
    const GlWideSlot *s = find_or_create(glr, display_x);
    glr.wide.cur = s ? s->fbo : 0;
    glr.wide.cur_base = display_x;
}

void glb_wide_disable_target() {
    GlRenderer &glr = gl_renderer_state();
    gl_flush_tex_batch(glr);
    // Only the target is dropped; the surface and its picture stay in their slot.
    glr.wide.cur = 0;
}

// Clears columns x1 .. x2 (surface pixels) of the surface's rows to a 15-bit
// colour with its mask bit.
static void clear_columns(GlRenderer &glr, int display_x, int y, int h, uint16_t colour, int x1, int x2) {
    // Creates the surface when it does not exist, but leaves the current target unchanged.
    const GlWideSlot *s = find_or_create(glr, display_x);
    if (!s) return;
    gl.BindFramebuffer(GL_FRAMEBUFFER, s->fbo);
    // Each 5-bit channel is scaled to 0..1: colour 0x801F gives red 1.0, green and blue 0, and
    // mask 1.
    clear_bound(glr, x1, x2, y, h, (colour & 31) / 31.0f, ((colour >> 5) & 31) / 31.0f, ((colour >> 10) & 31) / 31.0f,
                colour >> 15);
    gl_reset_draw_state();
}

void glb_wide_clear(int display_x, int y, int h, uint16_t colour) {
    GlRenderer &glr = gl_renderer_state();
    gl_flush_tex_batch(glr);
    if (!glr.cx.raster_ok || glr.set.ws_ablate == 1) return;
    clear_columns(glr, display_x, y, h, colour, 0, surf_w(glr));
}

void glb_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides) {
    GlRenderer &glr = gl_renderer_state();
    gl_flush_tex_batch(glr);
    if (!glr.cx.raster_ok || glr.set.ws_ablate == 1) return;
    // Needs a margin on each side and something between them; otherwise the two strips would meet
    // or overlap.
    if (glr.wide.off <= 0 || 2 * glr.wide.off >= glr.wide.w) return;
    const int m = glr.wide.off * glr.cx.scale, w = surf_w(glr);
    // Bit 1 of sides selects the left strip and bit 2 the right. With width 424, margin 52 and
    // scale 2 they are columns 0 to 103 and 744 to 847.
    if (sides & 1) clear_columns(glr, display_x, y, h, colour, 0, m);
    if (sides & 2) clear_columns(glr, display_x, y, h, colour, w - m, w);
}

// Returns the number of pixels written, or 0 when there is no surface, no output or no visible
// row. The rows are at internal resolution: y 16 with h 240 at scale 2 gives 480 rows starting at
// row 32.
int glb_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int y, int h) {
    GlRenderer &glr = gl_renderer_state();
    gl_flush_tex_batch(glr);
    const GlWideSlot *s = prepare_read(glr, display_x);
    if (!s || !out) return 0;
    const int first = std::clamp(y * glr.cx.scale, 0, surf_h(glr));
    const int end = std::clamp((y + h) * glr.cx.scale, 0, surf_h(glr));
    return end > first ? read_rows(glr, s->fbo, out, stride_bytes, first, end - first) : 0;
}

int glb_wide_dump_full(uint32_t *out, int capacity, int *width, int *height, int display_x) {
    GlRenderer &glr = gl_renderer_state();
    gl_flush_tex_batch(glr);
    const GlWideSlot *s = prepare_read(glr, display_x);
    if (!s || !out) return 0;
    const int w = surf_w(glr);
    int rows = surf_h(glr);
    // Capacity counts pixels, and 0 or less means no limit. A short buffer gets whole rows only:
    // 100000 pixels at width 848 hold 117 rows.
    if (capacity > 0 && capacity < w * rows) rows = capacity / w;
    if (rows <= 0) return 0;
    // The sizes are written only when there is something to read, so on a return of 0 the caller's
    // values are unchanged.
    if (width) *width = w;
    if (height) *height = rows;
    return read_rows(glr, s->fbo, out, w * 4, 0, rows);
}
