/*
 * Turns a console id into a complete set of colours and metrics. The id's first two or three
 * letters choose the theme, and unmatched ids fall through to a violet default. Most themes are
 * computed by scaling one background hue, while one has its colours written out; both ways meet in
 * `palette`, which finishes with the values common to all. Themes are built and returned by value,
 * so there is no shared state and no order of calls to keep.
 */
#include "launcher/views/launcher_theme.h"

#include <cctype>

namespace {

// What every theme shares: the status colours from `ok` on and the metrics.
LauncherTheme with_common(LauncherTheme t) {
    // Sets just the fields that `palette` leaves at zero; a new theme field has to be filled in
    // one of the two functions.
    t.ok = {0.275f, 0.89f, 0.608f, 1};
    t.warn = {0.961f, 0.698f, 0.235f, 1};
    t.focus = {0.22f, 0.882f, 0.902f, 1};
    // Set for every theme, but drawn only where `scanlines` is nonzero.
    t.scanline = {0, 0, 0, 0.18f};
    t.space_xs = 4, t.space_sm = 8, t.space_md = 16, t.space_lg = 24;
    t.radius_frame = 6, t.radius_window = 14;
    t.row_height = 44, t.font_px = 18;
    t.spare_metric_1 = 34, t.spare_metric_2 = 13;
    t.focus_width = 2.5f;
    return t;
}

// The colours from `bg` to `text_muted`, from a background hue and an accent.
LauncherTheme palette(LauncherColor bg, LauncherColor band, LauncherColor panel, LauncherColor card,
                      LauncherColor frame, LauncherColor hover, LauncherColor border, LauncherColor accent,
                      LauncherColor accent_dim, LauncherColor text, LauncherColor muted, int scanlines) {
    LauncherTheme t{};
    t.bg = bg, t.bg_band = band, t.panel = panel, t.card = card, t.frame = frame, t.frame_hover = hover;
    t.border = border, t.accent = accent, t.accent_dim = accent_dim, t.on_accent = {1, 1, 1, 1};
    t.link = accent, t.text = text, t.text_muted = muted;
    t.scanlines = scanlines;
    return with_common(t);
}

// A dark palette around one accent colour.
LauncherTheme tinted(LauncherColor accent, LauncherColor accent_dim, float r, float g, float b, int scanlines) {
    // The hue is used unscaled for the frame; the others are darker or lighter steps of it. A red
    // of 0.1 gives 0.045 for the background and 0.13 for a card. Nothing is clamped: the largest
    // product here is 0.16 * 1.8 = 0.288.
    auto shade = [&](float k) { return LauncherColor{r * k, g * k, b * k, 1}; };
    return palette(shade(0.45f), shade(0.7f), shade(0.85f), shade(1.3f), shade(1.0f), shade(1.5f), shade(1.8f), accent,
                   accent_dim, {0.92f, 0.92f, 0.95f, 1}, {0.55f, 0.56f, 0.62f, 1}, scanlines);
}

LauncherTheme playstation() {
    return palette({0.039f, 0.047f, 0.078f, 1}, {0.063f, 0.078f, 0.122f, 1}, {0.071f, 0.094f, 0.149f, 1},
                   {0.11f, 0.153f, 0.251f, 1}, {0.086f, 0.114f, 0.18f, 1}, {0.129f, 0.176f, 0.271f, 1},
                   {0.157f, 0.196f, 0.282f, 1}, {0.18f, 0.49f, 1, 1}, {0.102f, 0.353f, 0.839f, 1},
                   {0.91f, 0.925f, 0.961f, 1}, {0.494f, 0.541f, 0.639f, 1}, 0);
}

// Letter `i` of the id compared ignoring case (digits exactly).
bool at(const char *id, int i, char want) {
    // Checks the earlier letters first, so a short id is not read past its end: for "g" and i = 2
    // it stops at the terminator.
    for (int k = 0; k < i; k++)
        if (!id[k]) return false;
    // `want` must be lower case. The cast matters because tolower is undefined for negative char
    // values.
    return id[i] && std::tolower(static_cast<unsigned char>(id[i])) == want;
}

}  // namespace

// Compares prefixes only, so "psx" and "PS2" give the same theme. Null is treated as the empty id,
// which matches nothing and gets the default.
LauncherTheme launcher_theme_for(const char *id) {
    if (!id) id = "";
    if (at(id, 0, 'p') && at(id, 1, 's')) return playstation();
    // The third letter is tested inside this block, so "gb" alone or with any other letter after
    // it ends in the green theme.
    if (at(id, 0, 'g') && at(id, 1, 'b')) {
        if (at(id, 2, 'a')) return tinted({0.49f, 0.36f, 0.95f, 1}, {0.36f, 0.25f, 0.75f, 1}, 0.09f, 0.08f, 0.16f, 0);
        if (at(id, 2, 'c')) return tinted({0.95f, 0.33f, 0.55f, 1}, {0.75f, 0.22f, 0.42f, 1}, 0.12f, 0.07f, 0.12f, 0);
        return tinted({0.55f, 0.74f, 0.06f, 1}, {0.4f, 0.55f, 0.05f, 1}, 0.07f, 0.1f, 0.06f, 0);
    }
    if (at(id, 0, 'g') && at(id, 1, 'e'))
        return tinted({0.1f, 0.45f, 0.95f, 1}, {0.07f, 0.32f, 0.75f, 1}, 0.06f, 0.07f, 0.12f, 1);
    if (at(id, 0, 'n') && at(id, 1, '6') && at(id, 2, '4'))
        return tinted({0.12f, 0.65f, 0.3f, 1}, {0.08f, 0.48f, 0.22f, 1}, 0.06f, 0.1f, 0.08f, 0);
    if (at(id, 0, 'n') && at(id, 1, 'd') && at(id, 2, 's'))
        return tinted({0.7f, 0.72f, 0.78f, 1}, {0.5f, 0.52f, 0.6f, 1}, 0.08f, 0.08f, 0.1f, 0);
    if (at(id, 0, 'n') && at(id, 1, 'e') && at(id, 2, 's'))
        return tinted({0.86f, 0.16f, 0.2f, 1}, {0.64f, 0.1f, 0.14f, 1}, 0.1f, 0.07f, 0.08f, 1);
    return tinted({0.56f, 0.36f, 0.96f, 1}, {0.42f, 0.25f, 0.78f, 1}, 0.08f, 0.06f, 0.13f, 1);
}
