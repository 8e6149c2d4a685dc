#pragma once
// Wide surfaces of the OpenGL backend (native-wide widescreen): up to four
// render targets wider than a display buffer, each belonging to the display
// x (VRAM column) of one buffer. Batches drawn while a surface is current are
// drawn a second time into it, shifted so the display area lands at the
// margin. Main thread only.
#include <cstdint>

// Backdrop settings (the debug server changes them).
extern int32_t g_ws_bd_phase_mode, g_ws_bd_phase_thresh;

struct GlWideDiag {
    int present, base, width, margin;
    uint64_t prims, stretched;
};

// One surface: frame buffer, texture, depth-stencil renderbuffer and the
// display x it belongs to (-1 when the slot is empty).
struct GlWideSlot {
    uint32_t fbo = 0, tex = 0, rb = 0;
    int base = -1;
};
constexpr int GL_WIDE_SLOTS = 4;

struct GlWide {
    // Width of the surfaces in VRAM pixels (0 = off) and the margin: the x
    // of the display area inside a surface.
    int32_t w = 0, off = 0;
    // Frame buffer of the current target (0 = none) and its display x.
    uint32_t cur = 0;
    int32_t cur_base = 0;
    // Set while a full-width flat rectangle queues its triangles: flat
    // batches flushed meanwhile get no second draw (the rectangle filled the
    // surface).
    int suppress_flat = 0;
    // Diagnostics since the last present: second draws, and those stretched.
    uint64_t prims = 0, stretched = 0;
    GlWideSlot slot[GL_WIDE_SLOTS] = {};
    GlWideDiag diag = {};  // of the last present
};

struct GlRenderer;

// Copies the counters and the current target into the snapshot and restarts
// them; every present takes one.
void gl_wide_diag_snapshot(GlWide &wide);
const GlWideDiag &gl_wide_diag(const GlWide &wide);
// The renderer's snapshot of its last present (zeros before one).
void gl_renderer_wide_diag(GlWideDiag *out);

// The inner (display) width: surface width minus both margins.
int gl_wide_inner(const GlWide &wide);
// The frame buffer and texture of the surface for display x; 0 when there is
// none (never creates one).
int gl_wide_find(const GlWide &wide, int display_x, uint32_t *fbo, uint32_t *tex);
// Copies the display area of the high-resolution image into the surface's
// centre (fast path only).
void gl_wide_copy_centre(const GlRenderer &glr, int display_x);
// Forgets every surface (the context that held them is gone).
void gl_wide_forget(GlWide &wide);
// Rebuilds the mask-bit stencil of every surface from its alpha.
void gl_wide_stencil_rebuild(GlRenderer &glr);

// Backdrop gate of a primitive spanning [xmin, xmax]: 0, 1 or 2.
int gl_wide_gate(const GlWide &wide, float xmin, float xmax, int line);
// Kinds of draws that get a second draw.
enum { GL_WIDE_TEX, GL_WIDE_FLAT, GL_WIDE_LINE };
// The second draw into the current target: `draw` repeats the passes of the
// normal draw with program `prog` (it must not bind a frame buffer).
void gl_wide_second_draw(GlRenderer &glr, int prog, int kind, int gate, float xmin, float xmax,
                         void (*draw)(GlRenderer &glr));
// A flat rectangle about to be queued: fills the whole surface width for its
// rows when it covers the current target's display area. Returns 1 when it
// did (the caller then suppresses flat second draws while queuing).
int gl_wide_full_width_rect(GlRenderer &glr, int x, int y, int w, int h, uint16_t colour);
// The wide operations of the backend's table.
void glb_wide_configure(int width, int margin);
void glb_wide_set_target(int display_x);
void glb_wide_disable_target();
void glb_wide_clear(int display_x, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int y, int h);
int glb_wide_dump_full(uint32_t *out, int capacity, int *width, int *height, int display_x);
