// Netplay split-screen local viewport: the side-by-side split is detected
// from the game's drawing areas, and in native-wide mode each player is shown
// only their own half, widened to the display aspect.
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_present_services.h"

// Recognises a left/right split from the drawing areas the game sets and works out how wide this
// player's half can be shown. split_trace_note_draw_area marks the halves seen in
// split_trace_this, while the decision reads the two split_recent ages. The queries each recompute
// the layout, so their answers follow the current display, configuration and ages rather than a
// stored result.
int32_t ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0;

namespace {

constexpr uint8_t kMaxSplitAge = 8;

// Displayed height as the split note counts it: 240 for an empty range, else
// the range clamped to the visible lines, doubled for 480-line modes.
int noted_height(const GpuRegs &g) {
    const uint32_t y1 = uint32_t(g.v_display_y1), y2 = uint32_t(g.v_display_y2);
    if (y1 >= y2) return 240;
    // The visible window is 288 lines when video_mode is set and 240 otherwise.
    const int top = g.video_mode ? 20 : 16, bottom = g.video_mode ? 308 : 256;
    auto clampv = [&](int v) { return v < top ? top : v > bottom ? bottom : v; };
    int h = clampv(int(y2)) - clampv(int(y1));
    if (h < 0) h = 0;
    return g.vres ? 2 * h : h;
}

// Both halves must be recent: one side going unseen for longer than the limit ends the split.
bool split_seen() { return split_recent_left_age <= kMaxSplitAge && split_recent_right_age <= kMaxSplitAge; }

// Holds the X of the player's half, its original width, its widened width and the margin added on
// each side.
struct Layout {
    int base, half, wide, margin;
};

bool layout(Layout *out) {
    // The cross-multiplied test requires an aspect strictly wider than 4:3 without a division.
    if (!ws_local_viewport_cfg || ws_mode != 2 || 3 * ws_cfg_num <= 4 * ws_cfg_den || !split_seen()) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 1 || (info.width & 1) || info.height == 0) return false;
    const int half = info.width / 2;
    // Rounds to the nearest pixel: 16:9 at 240 lines gives 427. A half of 160 then has 267 extra
    // pixels, a margin of 133 and a wide width of 426; the odd pixel is dropped to keep both sides
    // equal.
    const int target = (ws_cfg_num * info.height + ws_cfg_den / 2) / ws_cfg_den;
    const int extra = (target > half ? target : half) - half;
    const int margin = extra / 2;
    const int wide = half + 2 * margin;
    if (!(half < wide && extra > 1)) return false;
    *out = Layout{info.display_x + (ws_local_viewport_slot ? half : 0), half, wide, margin};
    return true;
}

}  // namespace

void split_trace_note_draw_area() {
    const GpuRegs &g = g_gpu;
    const int raw_w = gpu_display_width_raw(), w = raw_w > 640 ? 640 : raw_w;
    const int h = noted_height(g);
    const int dx = g.display_area_x, dy = g.display_area_y;
    if ((g.display_depth & 1) || raw_w < 256 || h < 128 || (w & 1) || g.display_disabled || dx + w > 1024 ||
        dy + (h < 512 ? h : 512) > 512)
        return;
    if (g.draw_area_left >= g.draw_area_right || g.draw_area_top >= g.draw_area_bottom) return;
    GpuSplitTrace &t = split_trace_this;
    // Halves noted at another display size do not combine with this one; a width of 0 marks a
    // record with no size yet.
    if (t.display_w != 0 && (t.display_w != w || t.display_h != h)) t.left_seen = t.right_seen = 0;
    t.display_w = uint16_t(w);
    t.display_h = uint16_t(h);
    // For a display 320 wide at X 0 the centre is 160 and the tolerance 10. An area of 0..159 then
    // counts as left and 160..319 as right, while a full-width 0..319 counts as neither.
    const int c = dx + w / 2, tol = raw_w <= 287 ? 8 : w / 32;
    const int left = g.draw_area_left, right = g.draw_area_right;
    if (left <= dx + tol && right >= c - 1 - tol && right <= c - 1 + tol) t.left_seen = 1;
    if (left >= c - tol && left <= c + tol && right >= dx + w - 1 - tol) t.right_seen = 1;
}

int gpu_last_frame_vertical_split_screen() { return split_seen() ? 1 : 0; }

void gpu_vertical_split_debug(int *split, int *left_age, int *right_age) {
    if (split) *split = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

void gpu_ws_set_netplay_local_viewport(int enable, int slot) {
    ws_local_viewport_cfg = enable != 0;
    ws_local_viewport_slot = slot == 1;
    // Runs after both settings are stored, so the target is synchronised with the new ones.
    ws_nw_sync_target();
}

int ws_local_viewport_layout(int *viewport_x, int *width, int *wide_width, int *margin) {
    Layout l;
    // On failure the outputs keep their old values, so callers must test the return value.
    if (!layout(&l)) return 0;
    if (viewport_x) *viewport_x = l.base;
    if (width) *width = l.half;
    if (wide_width) *wide_width = l.wide;
    if (margin) *margin = l.margin;
    return 1;
}

int ws_local_viewport_half_width(int *half) { return ws_local_viewport_layout(nullptr, half, nullptr, nullptr); }
int ws_local_viewport_margin(int32_t *margin) { return ws_local_viewport_layout(nullptr, nullptr, nullptr, margin); }

int gpu_ws_netplay_local_viewport_width() {
    Layout l;
    return layout(&l) ? l.wide : 0;
}

// Zero is also a valid base for the left half, so the result alone does not tell whether the
// layout holds.
int gpu_ws_netplay_local_viewport_base_x() {
    Layout l;
    return layout(&l) ? l.base : 0;
}

int ws_local_viewport_draw_target(int *out_x) {
    Layout l;
    if (!layout(&l)) return 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const GpuRegs &g = g_gpu;
    // Any overlap with the player's half is enough. The drawing area's right and bottom edges are
    // inclusive, hence >= there and < against the exclusive ends of the half.
    if (!(g.draw_area_right >= l.base && g.draw_area_left < l.base + l.half && g.draw_area_bottom >= info.display_y &&
          g.draw_area_top < info.display_y + info.height))
        return 0;
    if (out_x) *out_x = l.base;
    return 1;
}
