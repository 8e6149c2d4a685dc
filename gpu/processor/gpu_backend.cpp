/*
 * Routes renderer calls through one current table of function pointers, g_b. Choosing a renderer
 * ends in use_table, which waits for queued drawing and then swaps the pointer; the gr_ forwarders
 * after that simply call the matching slot. Required slots are called directly, while optional
 * ones are tested first and skipped or answered with 0 when absent. Setup and state calls reach
 * only the table current at that moment, so the backend has to be chosen before gr_init and the
 * setters.
 */
#include "gpu/processor/gpu_backend.h"

#include "gpu/processor/gpu_worker.h"

#include <cstdio>

static const GpuBackend *g_b = &SW_BACKEND;
// The renderer number gr_backend reports. Only gr_set_backend and its helper change it; installing
// a table through gr_set_backend_table leaves it alone.
static int g_effective = 0;

// The software table in force: queued to the worker while its switch is on.
static const GpuBackend *software_table() { return gpu_worker_enabled() ? &SW_WORKER_BACKEND : &SW_BACKEND; }
// Both software tables count as the same renderer, so callers can pass either one and let
// use_table pick the variant.
static bool is_software(const GpuBackend *table) { return table == &SW_BACKEND || table == &SW_WORKER_BACKEND; }

// Every change of table first lets queued drawing finish.
static void use_table(const GpuBackend *table) {
    // The fence has to come before the swap: otherwise the new table could start work while
    // drawing queued through the old one is still running.
    gpu_worker_fence();
    // A software table is only a request for software here. With the worker on, passing SW_BACKEND
    // installs SW_WORKER_BACKEND.
    g_b = is_software(table) ? software_table() : table;
}

void gr_refresh_software_table() {
    // Passing the current table back is not a no-op, because use_table looks at the worker switch
    // again. When a hardware table is current nothing happens, not even the fence.
    if (is_software(g_b)) use_table(g_b);
}

const GpuBackend &gr_software_table() { return *software_table(); }

// Asks one optional backend for its table; falls back to software with a note.
static void select_optional(const GpuBackend *table, int which, const char *label) {
    // The getters return null when there is no such backend. The number stored below then becomes
    // 0, so gr_backend tells what is really in use and not what was asked for.
    if (table) {
        use_table(table);
        g_effective = which;
        printf("psxtovrel: renderer = %s (%s)\n", label, table->name);
    } else {
        use_table(&SW_BACKEND);
        g_effective = 0;
        printf("psxtovrel: renderer = %s requested but unavailable \u2014 falling back to software\n", label);
    }
    // Pushes the note out at once, even when stdout is buffered because it goes to a file or pipe.
    fflush(stdout);
}

// Asks a getter for its table only when that renderer is requested. Going to software directly
// prints nothing, unlike falling back to it.
void gr_set_backend(int which) {
    if (which == 1) {
        select_optional(gl_backend_get(), 1, "opengl");
    } else if (which == 2) {
        select_optional(vk_backend_get(), 2, "vulkan");
    } else {
        use_table(&SW_BACKEND);
        g_effective = 0;
    }
}

int gr_backend() { return g_effective; }
// Judged by the display slot alone; the other wide slots are each tested when called.
int gr_wide_supported() { return g_b->render_wide_display ? 1 : 0; }
void gr_set_backend_table(const GpuBackend *table) { use_table(table ? table : &SW_BACKEND); }

// From here on the arguments pass through unchanged. The slots called without a test must be
// filled in any table given to gr_set_backend_table.
void gr_init(uint16_t *vram) { g_b->init(vram); }
void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
void gr_set_texture_filter(int filter) { g_b->set_texture_filter(filter); }
void gr_set_semi_transparency(int enabled, int mode) { g_b->set_semi_transparency(enabled, mode); }
void gr_set_mask_bits(int set, int check) { g_b->set_mask_bits(set, check); }
void gr_set_texture_window(uint32_t value) { g_b->set_texture_window(value); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // A backend without this slot is never told about the sub-pixel positions and works from the
    // integer coordinates of the draw call, so callers need not ask first.
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) { g_b->fill_rect(x, y, w, h, colour); }
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { g_b->copy_rect(sx, sy, dx, dy, w, h); }
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
}
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t page, int raw) {
    // Each vertex goes as x, y, u, v, colour, followed by the shared palette position, page and
    // raw flag. Nearly all are integers, so a swapped pair would still compile; keep the order in
    // step with the slot's declaration.
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y, page,
                                       raw);
}
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) { g_b->draw_flat_rect(x, y, w, h, colour); }
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
}
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page) {
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) { g_b->draw_line(x0, y0, x1, y1, colour); }
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
int gr_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    return g_b->render_display(out, stride_bytes, x, y, w, h);
}
int gr_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    return g_b->render_display_hires(out, stride_bytes, x, y, w, h);
}
void gr_vram_write(int x, int y, uint16_t value) { g_b->vram_write(x, y, value); }
// Reads go through the table as well, so the current backend decides how its pixels are fetched.
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t *pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
}
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t *out) { g_b->vram_transfer_out(x, y, w, h, out); }
void gr_set_draw_area(int left, int top, int right, int bottom) { g_b->set_draw_area(left, top, right, bottom); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }
void gr_wide_configure(int width, int offset) {
    // Each wide slot is tested on its own, so a table may fill some and leave others null; a call
    // to a missing one does nothing.
    if (g_b->wide_configure) g_b->wide_configure(width, offset);
}
void gr_wide_set_target(int display_x) {
    if (g_b->wide_set_target) g_b->wide_set_target(display_x);
}
void gr_wide_disable_target() {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int x, int y, int h, uint16_t colour) {
    if (g_b->wide_clear) g_b->wide_clear(x, y, h, colour);
}
void gr_wide_clear_margins(int x, int y, int h, uint16_t colour, int flags) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(x, y, h, colour, flags);
}
int gr_render_wide_display(uint32_t *out, int stride_bytes, int display_x, int y, int h) {
    // Without the slot the result is 0 and out is not written, so check the result before using
    // the pixels.
    return g_b->render_wide_display ? g_b->render_wide_display(out, stride_bytes, display_x, y, h) : 0;
}
int gr_wide_dump_full(uint32_t *out, int capacity, int *w, int *h, int display_x) {
    // Here too 0 means nothing was produced, and w and h keep whatever the caller had in them.
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, w, h, display_x) : 0;
}
