#pragma once
// The launcher's frame loop: Dear ImGui over the platform window, the
// launcher's images and fonts, the style from the theme, and each frame the
// events (routed to Dear ImGui or to a binding capture), the polled pads,
// draw_ui, one step of the automation script and the present.
#include <string>

#include "launcher/model/launcher_gamepads.h"
#include "launcher/platform/launcher_platform.h"

struct LauncherModel;
struct LauncherTheme;

// The launcher's images, loaded once per run (id 0: missing; views then draw
// a fallback).
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_verdict_ok,
    g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern const LauncherTheme *g_th;
extern LauncherGamepadState g_pads[8];
extern int g_pad_count;

// Runs until the model's exit code is set or the window closes; returns the
// exit code (1 play, 2 quit, 3 play and relaunch).
int launcher_backend_run(LauncherPlatform *p, LauncherModel *m, const LauncherTheme &th);

// The path to open for an asset: absolute paths as they are (backslashes as
// "/"), relative ones under the program's folder.
std::string asset(const char *path);
// Draws the texture fitted into box_w x box_h (aspect kept), centred in
// `avail_w`; without a texture the empty box is reserved the same way.
void image_fit_centered(const LauncherTexture &t, float box_w, float box_h, float avail_w);
