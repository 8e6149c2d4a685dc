#pragma once
// The adaptive view: the display aspect follows the window's shape, from 4:3
// up to a widest aspect, on every presented frame. Emulation thread only.
#include <cstdint>

extern bool g_ws_adaptive_view;
extern int g_ws_adaptive_max_num;  // widest aspect (21:9 by default)
extern int g_ws_adaptive_max_den;

struct DisplayAspect {
    int num, den;
};
// The aspect for a window of w × h (both above 0): 4:3 unless the window is
// wider than that; the widest aspect when it is at least that wide; else the
// window's own w:h in lowest terms.
DisplayAspect adaptive_view_aspect(int w, int h, int max_num, int max_den);
// Makes `a` the display aspect: the OpenGL presenter, the SDL renderer's
// logical size (letterboxed) and the widescreen projection follow.
void apply_display_aspect(DisplayAspect a);
// The frame body's step: applies the window's aspect when it changed.
void frame_adaptive_view();
void adaptive_view_reset();
