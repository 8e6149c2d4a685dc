#pragma once
// The launcher's colours and metrics, one theme per console. Colours are
// RGBA floats 0..1; every view takes its colours from the theme only.
#include <cstdint>

struct LauncherColor {
    float r, g, b, a;
};

struct LauncherTheme {
    LauncherColor bg, bg_band, panel, card, frame, frame_hover, border, accent, accent_dim, on_accent, link, text,
        text_muted, ok, warn, focus, scanline;
    float space_xs, space_sm, space_md, space_lg;
    float radius_frame, radius_window;
    float row_height, font_px;
    float spare_metric_1, spare_metric_2;
    float focus_width;
    int32_t scanlines;
};

// The theme for a console id ("psx" and any id starting "ps" in either case:
// the PlayStation's); null or unknown ids get the default (violet) theme.
LauncherTheme launcher_theme_for(const char *console_id);
