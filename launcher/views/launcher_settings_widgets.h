#pragma once
// Small widgets and texts the Settings, Controller and Assist Tools pages
// share: the -/+ stepper, left elision of long paths and the display text of
// a gamepad binding code. Window thread only.
#include <cstddef>

struct LauncherModel;

// "-" value "+" under the id `id`: a click sets *step to -5 or +5 and leaves
// it alone otherwise (callers zero it first and apply it through the model).
void stepper(const char *id, int value, const char *suffix, int *step);

// `text` into `out`, shortened from the left with "…" until it fits `width`
// pixels of the current font ("…" alone when nothing fits).
void elide_left(const char *text, float width, char *out, size_t size);

// The display text of a gamepad binding code as the captures make them:
// 1..99 a button (code - 1), 100..999 an axis direction, 1000 + mask a chord,
// anything else "(unbound)". Callers give 48 bytes.
void settings_pad_label(int code, char *out, size_t size);
// The key a host shortcut row shows: its config.ini [KeyMap] entry where the
// runtime reads it from there, else the name of the block's scancode; "" when
// unbound.
const char *shortcut_key_text(const LauncherModel *m, int row);

// SDL's name of gamepad button `button` with the launcher's renames
// (select, l1, r1, l3, r3); "button" when SDL has none.
const char *settings_pad_button_label(int button);
