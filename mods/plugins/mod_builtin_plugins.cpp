#include "mods/plugins/mod_builtin_plugins.h"

void mod_register_builtin_plugins() {
    psx_register_builtin_speed_plugins();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    quelt_register_frame_interpolation_plugin();
    quelt_register_stretch_plugin();
    quelt_register_widescreen_plugin();
}

namespace {
// Before main, as far as the linker keeps this unit; initialize runs it again.
const bool s_registered = (mod_register_builtin_plugins(), true);
}  // namespace
