#pragma once
// The plug-ins compiled into the program: four general enhancements and three
// made for this game. Each registration function is idempotent (the first
// registration of an id wins); mod_register_builtin_plugins runs them all in
// order and is called before the catalog is resolved, so that the linker
// keeps every plug-in even from a static library.

void psx_register_builtin_speed_plugins();
void psx_register_builtin_pgxp_plugin();
void psx_register_builtin_bezel_plugin();
void quelt_register_frame_interpolation_plugin();
void quelt_register_stretch_plugin();
void quelt_register_widescreen_plugin();
void mod_register_builtin_plugins();

// The hooks, callable directly by tests.
void builtin_fast_loading_activate();
void builtin_cd_speed_activate();
void builtin_pgxp_activate();
void builtin_bezel_activate();
void quelt_frame_interpolation_activate();
void quelt_stretch_activate();
void quelt_stretch_vblank();
void quelt_widescreen_activate();
