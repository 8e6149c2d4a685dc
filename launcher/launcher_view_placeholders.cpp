// The views, panels and modals still to be built: each draws nothing yet, so
// draw_ui shows their view with the header and an empty body.
#include "launcher/launcher_view_bodies.h"

void draw_mod_packages(LauncherModel *, const LauncherTheme &) {}
void draw_mod_features(LauncherModel *, const LauncherTheme &) {}

