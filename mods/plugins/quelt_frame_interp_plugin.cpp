// The game's plug-in "quelt.frame-interpolation": presentation-only frame
// blending at the player's rate ("display" or a number of presents per second).
#include <cctype>

#include "frontend/settings/mod_settings.h"
#include "mods/plugins/mod_builtin_options.h"
#include "mods/plugins/mod_builtin_plugins.h"
#include "mods/runtime/psx_mod_api.h"

namespace {

// "display" or nothing: 0. Digits only: their value; anything else: 0.
unsigned rate_of(const std::string &text) {
    if (text.empty() || text == "display" || !isdigit(static_cast<unsigned char>(text[0]))) return 0;
    unsigned long long value = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<unsigned>(value);
}

}  // namespace

void quelt_frame_interpolation_activate() {
    const char *pkg = "quelt.frame_interp_pack", *feature = "frame-interpolation";
    psx_mod_set_frame_interpolation(rate_of(mod_builtin::option_text(pkg, feature, "rate", 16)));
    psx_mod_set_frame_interpolation_blend(mod_builtin::option_text(pkg, feature, "blend", 32) == "linear" ? 0 : 1);
}

void quelt_register_frame_interpolation_plugin() {
    psx_mod_register_activation_plugin("quelt.frame-interpolation", quelt_frame_interpolation_activate);
}
