#pragma once
// The front end's interface for mods, plug-ins and tools: plain setters that
// validate their arguments, store them in the front end's settings, print one
// line (acceptance on stdout, refusal on stderr) and return 1 when accepted,
// 0 when refused. Start-up applies the stored values when it configures the
// machine; a value set by a mod wins over the user's settings. Emulation
// thread (or plug-ins during start-up).
#include <cstdint>
#include <string>

#include "devices/pads/pad_policy.h"

// The switches plug-ins own (load acceleration, disc speed, pad modes, the
// interpolation blend) live with the mod runtime (mods/runtime/mod_runtime.h); the
// pad policies with the pad sampling that asks them (devices/pads/pad_policy.h).

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den);
int psx_mod_set_native_vblank_rate(unsigned fps);
int psx_mod_set_frame_interpolation(unsigned fps);
int psx_mod_set_frame_interpolation_blend(unsigned blend);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char *path);
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget);
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
int psx_mod_set_controller_presentation_policy(unsigned player, PsxPadPolicyCallback callback, unsigned initial_mode,
                                               int flag);

// Frame hooks: called once in every frame that is not skipped, before the
// present stage, in registration order. Null is ignored.
using ModFrameHook = void (*)();
void mod_register_frame_hook(ModFrameHook hook);
void mod_run_frame_hooks();

int psx_smooth_60fps_set(int on);
// Scanlines: the strength is kept only when it lies in 0..1.
void psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float *strength);

// The automatic FMV skip's configuration; any pointer may be null. The path is
// the active game.toml or "(null)".
void debug_get_fmv_config(int *enabled, int *total_table, int *movie_id, int *no_xa_hold, std::string *config_path);

// Back to a new process's state (tests).
void mod_settings_reset();
