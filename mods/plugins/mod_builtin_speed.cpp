// Built-in plug-ins "psx.fast-loading" and "psx.cd-speed": the player's
// loading options passed to the front end's hooks, which check the ranges.
#include "frontend/settings/mod_settings.h"
#include "mods/plugins/mod_builtin_options.h"
#include "mods/plugins/mod_builtin_plugins.h"
#include "mods/runtime/psx_mod_api.h"

using mod_builtin::option_text;
using mod_builtin::positive_option;

// The uncapped switch wins over any multiplier and is passed on as 0. A stored multiplier of "0"
// cannot select that mode by accident, because positive_option turns it into the fallback 4.
void builtin_fast_loading_activate() {
    const char *pkg = "psx.enhancement.fast-loading", *feature = "fast-loading";
    if (option_text(pkg, feature, "uncapped", 16) == "true") {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration(positive_option(pkg, feature, "multiplier", 32, 4), 0);
}

// Only one of the two arguments is ever non-zero: instant mode sends 0 and the budget (32 unless
// set), the other mode sends the multiplier (4 unless set) and 0.
void builtin_cd_speed_activate() {
    const char *pkg = "psx.enhancement.cd-speed", *feature = "cd-speed";
    if (option_text(pkg, feature, "instant", 16) == "true") {
        psx_mod_set_disc_speed(0, positive_option(pkg, feature, "instant_budget", 32, 32));
        return;
    }
    psx_mod_set_disc_speed(positive_option(pkg, feature, "multiplier", 32, 4), 0);
}

void psx_register_builtin_speed_plugins() {
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}
