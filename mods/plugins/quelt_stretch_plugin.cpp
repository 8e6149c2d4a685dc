// The game's plug-in "quelt.stretch": its 4:3 picture stretched over a 16:9
// display, the GTE's projection kept at 1:1 once the game runs.
#include "frontend/present/ws_projection.h"
#include "frontend/settings/mod_settings.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "mods/plugins/mod_builtin_plugins.h"
#include "mods/runtime/psx_mod_api.h"

void quelt_stretch_activate() {
    gpu_ws_set_gte_game_mode(1);
    psx_ws_set_native_wide(0);
    psx_mod_set_fixed_display_aspect(16, 9);
}

void quelt_stretch_vblank() {
    if (psx_mod_game_started()) gte_set_display_aspect(4, 3);
}

void quelt_register_stretch_plugin() {
    psx_mod_register_activation_plugin("quelt.stretch", quelt_stretch_activate);
    psx_mod_register_vblank_plugin("quelt.stretch", quelt_stretch_vblank);
}
