// Built-in plug-in "psx.pgxp": precise geometry and perspective-correct
// textures, with the CPU side of the tracking when the player asks for it.
// The front end's switches are set too: start-up applies them again when it
// configures the machine, after the plug-ins have run.
#include "frontend/settings/frontend_config.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/processor/gpu_primitives.h"
#include "mods/plugins/mod_builtin_options.h"
#include "mods/plugins/mod_builtin_plugins.h"
#include "mods/runtime/psx_mod_api.h"

void builtin_pgxp_activate() {
    const int cpu_mode = mod_builtin::option_text("psx.enhancement.pgxp", "pgxp", "cpu_mode", 16) == "true" ? 1 : 0;
    g_video_geometry_correction = 1;
    g_video_perspective_texturing = 1;
    g_video_pgxp_cpu_mode = cpu_mode;
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    pgxp_set_cpu_mode(cpu_mode);
}

void psx_register_builtin_pgxp_plugin() { psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate); }
