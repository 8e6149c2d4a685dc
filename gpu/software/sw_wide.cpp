// Wide surfaces of native-wide widescreen: up to four, each widening one draw
// buffer (keyed by its X origin in VRAM) by a margin on both sides.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/software/sw_hires.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"

// Both are in native pixels, before g_scale. g_wide_w is the full width with both margins and 0
// means wide surfaces are off; g_wide_off is the margin on one side.
int32_t g_wide_w, g_wide_off;
// Borrowed from g_wide_surf and never freed through this pointer. Null means that no wide surface
// is being drawn into.
uint16_t *g_wide_cur;
int32_t g_wide_cur_base;

namespace {

constexpr int kSurfaces = 4;
uint16_t *g_wide_surf[kSurfaces];
// A base of -1 marks a free slot, so -1 cannot serve as a target key.
int32_t g_wide_base[kSurfaces] = {-1, -1, -1, -1};

int surface_width() { return g_scale * g_wide_w; }
int surface_height() { return 512 * g_scale; }

uint16_t *find(int target) {
    for (int i = 0; i < kSurfaces; i++)
        if (g_wide_base[i] == target && g_wide_surf[i]) return g_wide_surf[i];
    return nullptr;
}

// The surface for target, made zero-filled in the first free slot when new;
// null when all four slots hold other keys or memory is short.
uint16_t *find_or_create(int target) {
    if (g_wide_w <= 0) return nullptr;
    if (uint16_t *s = find(target)) return s;
    for (int i = 0; i < kSurfaces; i++) {
        if (g_wide_base[i] != -1) continue;
        uint16_t *s =
            static_cast<uint16_t *>(std::calloc((size_t)surface_width() * surface_height(), sizeof(uint16_t)));
        // The slot is filled in only after the allocation succeeds, so a failed one stays free and
        // a later call can try again.
        if (!s) return nullptr;
        g_wide_surf[i] = s;
        g_wide_base[i] = target;
        return s;
    }
    return nullptr;
}

void fill_rows(uint16_t *s, int y, int h, int x0, int x1, uint16_t colour) {
    // Rows are clamped to the surface. At scale 2, y = -3 and h = 10 give rows 0 to 13.
    const int first = std::max(0, g_scale * y), end = std::min(g_scale * (y + h), surface_height());
    for (int r = first; r < end; r++) {
        uint16_t *row = &s[(size_t)r * surface_width()];
        for (int c = x0; c < x1; c++) row[c] = colour;
    }
}

// Rows from y on into `out`, each cut to the output's row of stride_bytes:
// an output narrower than the surface gets its left part, never a row that
// runs into the next one or past the buffer.
int convert_rows(const uint16_t *s, uint32_t *out, int stride_bytes, int y, int rows) {
    const int w = surface_width(), last = surface_height() - 1;
    const int cols = std::min(w, stride_bytes / 4);
    if (cols <= 0) return 0;
    for (int r = 0; r < rows; r++) {
        // Source rows beyond the surface repeat its nearest edge row instead of reading outside
        // it.
        const int src = std::clamp(g_scale * y + r, 0, last);
        uint32_t *dst = (uint32_t *)((uint8_t *)out + (size_t)r * stride_bytes);
        const uint16_t *row = &s[(size_t)src * w];
        for (int c = 0; c < cols; c++) dst[c] = sw_pixel_argb(row[c]);
    }
    return cols * rows;
}

}  // namespace

// g_wide_cur points into one of these surfaces, so it is cleared with them; drawing resumes after
// the next sw_wide_set_target.
void sw_wide_free_all() {
    for (int i = 0; i < kSurfaces; i++) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

// The clip box spans the full width, so drawing can reach the margins, and takes only its rows
// from the draw area. The last row covers all its scaled rows: at scale 2, g_clip_y2 = 239 gives
// 479.
RasterTarget sw_wide_target() {
    const int s = g_scale;
    return {g_wide_cur, surface_width(), surface_height(),    s,
            0,          s * g_clip_y1,   surface_width() - 1, s * (g_clip_y2 + 1) - 1};
}

// The test for a positive inner width also protects the division in sw_wide_stretch_x, so ask this
// first.
bool sw_wide_stretch_active() {
    return g_ws_bd_stretch_on && g_wide_w > 0 && g_wide_w - 2 * g_wide_off > 0 && psx_ws_prim_in_backdrop();
}

// Scales x about the centre of the inner picture, by the set percentage or else by full width over
// inner width. With width 400, margin 40 and base 0 the factor is 1.25 and the centre 160, so x =
// 0 gives -40 and x = 320 gives 360, the outer edges of the margins.
int sw_wide_stretch_x(int x) {
    const int inner = g_wide_w - 2 * g_wide_off;
    const float f = g_ws_bd_stretch_pct > 0 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)g_wide_w / (float)inner;
    const float c = (float)g_wide_cur_base + (float)inner * 0.5f;
    const float v = ((float)x - c) * f + c;
    // The cast truncates toward zero, so half is added away from zero to round negative positions
    // correctly too.
    return (int)(v < 0 ? v - 0.5f : v + 0.5f);
}

void sw_wide_configure(int width, int margin) {
    if (width <= 0) {
        sw_wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    // Surfaces are allocated for one width, so a new width discards them, while a change of margin
    // alone keeps them and their pixels.
    if (width != g_wide_w) sw_wide_free_all();
    g_wide_w = width;
    g_wide_off = margin;
}

uint16_t *sw_wide_set_target(int target) {
    // The base is stored even when no surface can be had, since sw_wide_stretch_x takes its centre
    // from it.
    g_wide_cur_base = target;
    g_wide_cur = g_wide_w > 0 ? find_or_create(target) : nullptr;
    return g_wide_cur;
}

void sw_wide_disable_target() { g_wide_cur = nullptr; }

int sw_wide_width() { return g_wide_w; }

void sw_wide_clear(int target, int y, int h, uint16_t colour) {
    if (uint16_t *s = find_or_create(target)) fill_rows(s, y, h, 0, surface_width(), colour);
}

void sw_wide_clear_margins(int target, int y, int h, uint16_t colour, int sides) {
    uint16_t *s = find_or_create(target);
    const int m = g_scale * g_wide_off, w = surface_width();
    // Margins that would meet or overlap leave no middle to preserve, so nothing is cleared.
    if (!s || m <= 0 || 2 * m >= w) return;
    // Bit 0 of sides selects the left margin and bit 1 the right, so 3 clears both.
    if (sides & 1) fill_rows(s, y, h, 0, m, colour);
    if (sides & 2) fill_rows(s, y, h, w - m, w, colour);
}

int sw_render_wide_display(uint32_t *out, int stride_bytes, int target, int y, int h) {
    // Reading uses find, so showing a target that was never drawn returns 0 and does not take up a
    // slot.
    const uint16_t *s = find(target);
    if (!s || g_wide_w <= 0 || h <= 0) return 0;
    return convert_rows(s, out, stride_bytes, y, g_scale * h);
}

int sw_wide_dump_full(uint32_t *out, int capacity, int *width, int *height, int target) {
    const uint16_t *s = find(target);
    if (!s || g_wide_w <= 0) return 0;
    const int w = surface_width(), h = surface_height();
    // The capacity counts pixels, not bytes: width 400 at scale 1 needs 204,800. On failure width
    // and height are left untouched.
    if (capacity < w * h) return 0;
    convert_rows(s, out, w * 4, 0, h);
    if (width) *width = w;
    if (height) *height = h;
    return w * h;
}
