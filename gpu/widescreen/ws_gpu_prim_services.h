#pragma once
// Widescreen engine hooks applied to GP0 drawing primitives.
#include <cstdint>

struct GpuDisplayInfo;

// Precise NCLIP configured (PGXP is kept on for it).
extern int32_t ws_precise_nclip_cfg;
// X shift (0, -n or +n) for a 2D element spanning [x, x + w) in native-wide mode.
int ws_nw_hud_shift(int x, int w);
// Non-zero and an anchor X when the packet is tagged for anchored scaling.
int ws_tagged_anchor(int *anchor);
// May move and narrow a quad recognised as UI.
void ws_auto_ui_transform_quad(int xs[4], int ys[4]);
// May move and narrow a rectangle recognised as UI: non-zero with a new X and width.
int ws_auto_ui_transform_rect(int *x, int *w, int y, int h, const GpuDisplayInfo *info);
// In native-wide mode may widen a full-screen backdrop quad's X values.
void ws_nw_backdrop_stretch_quad(int xs[4], int ys[4]);
// The bounding box of four vertices.
void ws_quad_bounds(const int xs[4], const int ys[4], int *x0, int *x1, int *y0, int *y1);
// Non-zero when the four vertices form an axis-aligned rectangle.
int ws_axis_aligned_quad(const int xs[4], const int ys[4]);
// Non-zero for a quad the UI squash may take as interface art: axis-aligned,
// or leaning text (horizontal top and bottom edges of one length).
int ws_ui_quad_shape(const int xs[4], const int ys[4]);
// Non-zero while the netplay split-screen layout applies; outputs may be null.
int ws_local_viewport_layout(int *viewport_x, int *width, int *wide_width, int *pad);
// While the split-screen layout holds, the displayed width is this player's
// half: non-zero with the half width.
int ws_local_viewport_half_width(int *half);
// While the split-screen layout holds: non-zero with its per-side margin.
int ws_local_viewport_margin(int32_t *margin);
// Display X of this player's half in the split-screen layout.
int gpu_ws_netplay_local_viewport_base_x();
// Fixed-size sprites (1, 8, 16): may move X; returns the new width, 0 = unchanged.
int ws_sprt_fixed_transform(int *x, int y, int size);
// Pivot X for HUD-sprite scaling.
int ws_hud_pivot(int x, int w);
// Native-wide backdrop stretch: switch (1 at start) and percentage (0 = the
// surface width over the inner width).
extern int32_t g_ws_bd_stretch_on;
extern int32_t g_ws_bd_stretch_pct;
// The backdrop class of the GP0 packet being rasterised: 0 none, 1 backdrop,
// 2 textured edge-fill candidate.
int psx_ws_prim_in_backdrop();
// Non-zero when a widescreen mode is on and the current packet carries a recent sprite tag.
int psx_ws_prim_is_tagged();
// The displayed height, 240 when it reads 0.
int ws_display_height_or_240();
// The thirds anchor of an X range [left, right) on a display `width` wide:
// 0, width / 2 or width.
int ws_ui_anchor_thirds(int left, int right, int width);
