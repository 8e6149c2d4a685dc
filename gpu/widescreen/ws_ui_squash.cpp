// UI squash in X-scale mode: 2D interface art is squeezed by the X-scale
// ratio about an anchor (the sprite tag, the UI prepass group, or the third
// of the screen it lies in) so that it keeps its shape once the presenter
// stretches the frame.
#include "gpu/processor/gpu_display.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_ui_prepass.h"

namespace {

int squash_x(int x, int anchor) {
    const int64_t d = int64_t(x - anchor) * ws_xnum;
    const int64_t r = x - anchor >= 0 ? ws_xden / 2 : -(ws_xden / 2);
    return anchor + int((d + r) / ws_xden);
}

int squash_w(int w) {
    const int s = (w * ws_xnum + ws_xden / 2) / ws_xden;
    return s > 1 ? s : 1;
}

// Thirds of the screen: left edge, centre or right edge, from six times the
// centre relative to base.
int thirds(int v, int base, int width) {
    if (v < 2 * width) return base;
    if (v > 4 * width) return base + width;
    return base + width / 2;
}

bool tagged_packet() { return ws_mode != 0 && psx_ws_prim_is_tagged(); }

// Steps 2 to 4: the box must look like an element, not the screen, and have
// a group anchor from the prepass.
bool squash_box(int x, int w, int y, int h, int *anchor) {
    const int base = gpu_ws_netplay_local_viewport_base_x(), width = ws_disp_w(), height = ws_display_height_or_240();
    if (x <= base && x + w >= base + width && y <= 0 && y + h >= height) return false;
    if (w > width / 2 && h > height / 4) return false;
    return ws_auto_ui_anchor(anchor) != 0;
}

}  // namespace

void ws_quad_bounds(const int xs[4], const int ys[4], int *x0, int *x1, int *y0, int *y1) {
    *x0 = *x1 = xs[0];
    *y0 = *y1 = ys[0];
    for (int k = 1; k < 4; k++) {
        *x0 = xs[k] < *x0 ? xs[k] : *x0;
        *x1 = xs[k] > *x1 ? xs[k] : *x1;
        *y0 = ys[k] < *y0 ? ys[k] : *y0;
        *y1 = ys[k] > *y1 ? ys[k] : *y1;
    }
}

int ws_axis_aligned_quad(const int xs[4], const int ys[4]) {
    int x0, x1, y0, y1;
    ws_quad_bounds(xs, ys, &x0, &x1, &y0, &y1);
    if (x0 == x1 || y0 == y1) return 0;
    int corners = 0;  // bit per corner: left/right x top/bottom
    for (int k = 0; k < 4; k++) {
        const bool left = xs[k] == x0, right = xs[k] == x1, top = ys[k] == y0, bottom = ys[k] == y1;
        if (!(left || right) || !(top || bottom)) return 0;
        corners |= 1 << ((right ? 1 : 0) + (bottom ? 2 : 0));
    }
    return corners == 15;
}

int ws_auto_ui_transform_rect(int *x, int *w, int y, int h, const GpuDisplayInfo *) {
    if (!x || !w || *w <= 0 || tagged_packet()) return 0;
    int anchor = 0;
    if (!squash_box(*x, *w, y, h, &anchor)) return 0;
    *x = squash_x(*x, anchor);
    *w = squash_w(*w);
    ws_auto_ui_transforms++;
    return 1;
}

int ws_ui_quad_shape(const int xs[4], const int ys[4]) {
    if (ws_axis_aligned_quad(xs, ys)) return 1;
    // Leaning (italic or waving) text: horizontal top and bottom edges of one
    // length, in the GPU's quad order (top pair, then bottom pair).
    const int top = xs[1] - xs[0];
    return ys[0] == ys[1] && ys[2] == ys[3] && ys[0] != ys[2] && top > 0 && xs[3] - xs[2] == top;
}

void ws_auto_ui_transform_quad(int xs[4], int ys[4]) {
    if (tagged_packet() || !ws_ui_quad_shape(xs, ys)) return;
    int x0, x1, y0, y1;
    ws_quad_bounds(xs, ys, &x0, &x1, &y0, &y1);
    int anchor = 0;
    if (!squash_box(x0, x1 - x0, y0, y1 - y0, &anchor)) return;
    for (int k = 0; k < 4; k++) xs[k] = squash_x(xs[k], anchor);
    ws_auto_ui_transforms++;
}

int ws_hud_pivot(int x, int w) {
    const int base = gpu_ws_netplay_local_viewport_base_x();
    int width = ws_disp_w();
    if (width == 0) width = 320;
    return thirds(3 * (2 * (x - base) + w), base, width);
}

int ws_sprt_fixed_transform(int *x, int y, int w) {
    if (!ws_ratio_active() || (ws_mode != 0 && gpu_ws_present_native_43())) return 0;
    int anchor = 0;
    if (ws_tagged_anchor(&anchor)) {
        *x = squash_x(*x, anchor);
        return squash_w(w);
    }
    int nx = *x, nw = w;
    if (ws_auto_ui_transform_rect(&nx, &nw, y, w, nullptr)) {
        *x = nx;
        return nw;
    }
    if (ws_hud_sprt) {
        *x = squash_x(*x, ws_hud_pivot(*x, w));
        return squash_w(w);
    }
    return 0;
}

int ws_ui_anchor_thirds(int left, int right, int width) { return thirds(3 * (left + right), 0, width); }
