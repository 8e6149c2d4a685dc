// Built-in plug-in "psx.bezel": the artwork file the player chose.
#include <cstdio>

#include "frontend/settings/mod_settings.h"
#include "mods/plugins/mod_builtin_plugins.h"
#include "mods/runtime/psx_mod_api.h"

// Having no image is not treated as a failure: the artwork setter is simply not called, and one
// line on the console tells why nothing shows.
void builtin_bezel_activate() {
    char path[1024];
    if (psx_mod_current_resource_path("artwork", path, sizeof path)) {
        psx_mod_set_bezel_artwork(path);
        return;
    }
    printf("psxtovrel: bezel artwork enabled with no image selected\n");
}

void psx_register_builtin_bezel_plugin() { psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate); }
