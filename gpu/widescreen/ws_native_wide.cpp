// Native-wide layout: how many columns the wide surface adds on each side,
// which VRAM buffer it shadows, HUD elements moved out with the screen edges
// and full-screen backdrop quads stretched over the extra columns.
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"

int32_t ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0, ws_nw_backdrop = 0;
// Half-open range of physical addresses; lo equal to hi, as after a reset, matches no packet.
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;

namespace {

constexpr int kCornerSlack = 24, kMinBackdropHeight = 64;

// A reported height of 0 falls back to 240, so size tests that divide the height keep a usable
// limit.
int display_height_or_240() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height ? info.height : 240;
}

// c + ((v - c) * num +- den/2) / den: a stretch about c, rounded half away from zero.
int stretch_about(int v, int c, int num, int den) {
    // The product is taken in 64 bits, and the bias follows its sign because C++ division
    // truncates toward zero. With c = 160 and 426/320, 0 becomes 160 - 213 = -53 and 320 becomes
    // 373.
    const int64_t d = int64_t(v - c) * num;
    return c + int((d + (d < 0 ? -(den / 2) : den / 2)) / den);
}

}  // namespace

int ws_native_wide_active() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// Columns added on each side, by the same formula as the native-wide branch of psx_ws_x_margin but
// without the cull guard. 16:9 at 320 columns gives 53, so ws_nw_extra is 106. Change both
// formulas together, or culling and the surface disagree.
int ws_nw_offset() {
    if (!ws_native_wide_active() || 3 * ws_cfg_num <= 4 * ws_cfg_den) return 0;
    int32_t margin = 0;
    if (ws_local_viewport_margin(&margin)) return margin;
    const int num = ws_cfg_num, den = ws_cfg_den;
    return (4 * den + (3 * num - 4 * den) * ws_disp_w()) / (8 * den);
}

int ws_nw_extra() { return 2 * ws_nw_offset(); }

// Reports the displayed buffer's X when the draw area overlaps it. The draw area's right and
// bottom edges are inclusive, while display_x + width is the first column outside. Disabled,
// 24-bit or empty displays give 0.
int ws_display_viewport_draw_target(int *out_x) {
    if (!ws_native_wide_active()) return 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 0 || info.height <= 0) return 0;
    const GpuRegs &g = g_gpu;
    if (!(g.draw_area_right >= info.display_x && g.draw_area_left < info.display_x + info.width &&
          g.draw_area_bottom >= info.display_y && g.draw_area_top < info.display_y + info.height))
        return 0;
    if (out_x) *out_x = info.display_x;
    return 1;
}

void ws_nw_sync_target() {
    if (!ws_native_wide_active()) {
        gr_wide_disable_target();
        return;
    }
    const int offset = ws_nw_offset();
    int wide = 0;
    // Without a split-screen layout the surface is the display plus both margins, for example 320
    // + 2 * 53 = 426.
    if (!ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr)) wide = ws_disp_w() + 2 * offset;
    gr_wide_configure(wide, offset);
    int target = 0;
    bool found = ws_local_viewport_draw_target(&target) != 0;
    // These fallbacks are barred while a local viewport is configured, so drawing outside the
    // player's own half gets no wide target. Otherwise the displayed buffer is tried first, then
    // up to four known framebuffer bases that equal the draw area's left edge.
    if (!found && !ws_local_viewport_cfg) {
        found = ws_display_viewport_draw_target(&target) != 0;
        for (int i = 0; !found && i < ws_fb_n && i < 4; i++)
            if (ws_fb_base[i] == g_gpu.draw_area_left) {
                target = g_gpu.draw_area_left;
                found = true;
            }
    }
    if (found)
        gr_wide_set_target(target);
    else
        gr_wide_disable_target();
}

// Moves an element out by the side margin when its centre lies in the left or right third of the
// display, and returns 0 for the middle third. Packets qualify by source address, or all of them
// do when the corners switch is on.
int ws_nw_hud_shift(int x, int w) {
    if (!ws_native_wide_active()) return 0;
    const int offset = ws_nw_offset();
    if (offset <= 0) return 0;
    const uint32_t src = uint32_t(g_gpu.gp0_cmd_source_addr) & 0x1FFFFFFF;
    const bool in_range = ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi && g_gpu.gp0_cmd_source_addr != -1 &&
                          src >= ws_nw_left_hud_packet_lo && src < ws_nw_left_hud_packet_hi;
    if (!in_range && !ws_nw_hud_corners) return 0;
    // With an anchor address set, tagged sprites stay put unless ws_nw_hud_tag_rects is on.
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    const int base = gpu_ws_netplay_local_viewport_base_x(), width = ws_disp_w();
    // Six times the centre's distance from the viewport base, which keeps the thirds in integers.
    // At width 320, x = 8 and w = 32 give 144, below 640, so the element moves left; above 1280 it
    // moves right.
    const int v = 6 * x + 3 * w - 6 * base;
    if (v < 2 * width) return -offset;
    if (v > 4 * width) return offset;
    return 0;
}

void ws_nw_backdrop_stretch_quad(int xs[4], int ys[4]) {
    if (!ws_nw_backdrop || !ws_native_wide_active()) return;
    const int offset = ws_nw_offset();
    if (offset <= 0) return;
    const int base = gpu_ws_netplay_local_viewport_base_x(), width = ws_disp_w();
    int x0, x1, y0, y1;
    ws_quad_bounds(xs, ys, &x0, &x1, &y0, &y1);
    // The quad must reach within 24 pixels of both side edges and be at least 64 high, which
    // leaves thin bars and partial panels alone.
    if (x0 > base + kCornerSlack || x1 < base + width - kCornerSlack || y1 - y0 < kMinBackdropHeight) return;
    // Each vertex has to sit near a corner of the bounding box; a diamond has the right box but
    // fails here.
    for (int k = 0; k < 4; k++) {
        const bool near_x = xs[k] - x0 <= kCornerSlack || x1 - xs[k] <= kCornerSlack;
        const bool near_y = ys[k] - y0 <= kCornerSlack || y1 - ys[k] <= kCornerSlack;
        if (!near_x || !near_y) return;
    }
    const int c = base + width / 2;
    for (int k = 0; k < 4; k++) xs[k] = stretch_about(xs[k], c, width + 2 * offset, width);
}

void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on != 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    // The segment bits are stripped as in ws_nw_hud_shift, so cached and uncached addresses
    // compare equal.
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFF;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFF;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on != 0; }

// The backdrop X of a guest column value: stretched with the wide surface, or
// squeezed with the X scale.
uint16_t psx_ws_backdrop_x(uint16_t value) {
    // The guest value is a signed 16-bit coordinate; without the cast, columns left of 0 would
    // look like large positive ones.
    const int v = int16_t(value);
    const int base = gpu_ws_netplay_local_viewport_base_x(), width = ws_disp_w();
    const int c = base + width / 2;
    if (ws_native_wide_active()) return uint16_t(stretch_about(v, c, width + 2 * ws_nw_offset(), width));
    // In X-scale mode the column moves toward the centre: with 3:4 about 160, column 0 becomes 40.
    if (ws_mode != 0 && ws_ratio_active() && !gpu_ws_present_native_43())
        return uint16_t(stretch_about(v, c, ws_xnum, ws_xden));
    return value;
}

int ws_display_height_or_240() { return display_height_or_240(); }

// Besides the native-wide switches this drops the backdrop sites, the local viewport, the sprite
// tags and the debug gate's state, so nothing from the previous configuration carries over.
void ws_native_wide_reset() {
    ws_nw_hud_corners = ws_nw_hud_tag_rects = ws_nw_backdrop = 0;
    ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    ws_local_viewport_cfg = ws_local_viewport_slot = 0;
    for (WsTag &t : ws_tags) t = WsTag{};
    ws_dbg_gate_reset();
}
