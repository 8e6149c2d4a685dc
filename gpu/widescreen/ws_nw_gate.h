#pragma once
// What the OpenGL backend's wide surfaces ask of the widescreen engine about
// the primitive being drawn in native-wide mode.

// The engine's backdrop class of the current primitive: 0 none, 1 stretched,
// 2 stretched only beyond the centre (textured edges).
int ws_nw_prim_backdrop_class();
// Non-zero when the engine has tagged the current primitive (never stretched).
int ws_nw_prim_tagged();
// Non-zero while every flat primitive counts as a backdrop.
int ws_nw_flat_backdrop_on();
// Stretch percentage of textured edges (0 = the surface's own ratio).
int ws_nw_tex_edge_pct();
// Publishes the debug stretch gate's matches of the frame drawn (to
// g_dbg_match_n and g_dbg_match_tagged) and starts counting the next one;
// the presenter calls it once per frame.
void psx_ws_dbg_gate_frame_snapshot();
