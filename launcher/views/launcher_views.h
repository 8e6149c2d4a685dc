#pragma once
// The whole launcher window each frame: backdrop, header with the game's
// brand, title and view buttons, the current view's body, the footer, the
// setup wizard and the modals; and two small widgets the views share.
struct LauncherModel;
struct LauncherTheme;

void draw_ui(LauncherModel *m, const LauncherTheme &th, float window_width);
// A section label in the theme's link colour, letter-spaced, with a bar before it.
void eyebrow_tracked(const char *label);
// A check (ok colour) or a cross (warn colour), one line high.
void state_mark(bool ok, const LauncherTheme &th);

// The i18n lookups: every visible text passes through them (English keys).
const char *launcher_i18n_text(const char *key);
const char *launcher_i18n_language();
