// The game's plug-in "quelt.widescreen": the widescreen engine at 16:9, or
// 21:9 when the player chose exactly that.
#include "frontend/present/ws_projection.h"
#include "frontend/settings/mod_settings.h"
#include "gpu/widescreen/ws_setup.h"
#include "mods/plugins/mod_builtin_options.h"
#include "mods/plugins/mod_builtin_plugins.h"
#include "mods/runtime/psx_mod_api.h"

void quelt_widescreen_activate() {
    gpu_ws_set_gte_game_mode(1);
    psx_ws_set_native_wide(0);
    const bool ultra = mod_builtin::option_text("quelt.widescreen_pack", "widescreen", "aspect_ratio", 8) == "21:9";
    psx_mod_set_fixed_display_aspect(ultra ? 21 : 16, 9);
}

void quelt_register_widescreen_plugin() {
    psx_mod_register_activation_plugin("quelt.widescreen", quelt_widescreen_activate);
}
