#pragma once
// The settings operations the Settings and Controller pages call: each moves
// one setting of the model's working block to its next value (cycle), flips
// it (toggle), adds to it (delta) or sets it, and a matching label operation
// gives the text to show. The views never write the block themselves.
//
// A null model changes nothing (labels then show the zero block's text). An
// operation whose offer is off leaves its setting unchanged. Stored values
// outside their range are repaired by the next step, never used as indexes.
// A label is a constant or the operation's own static buffer, valid until the
// same label operation runs again. Window thread only.

struct LauncherModel;

// Display, window and view.
void launcher_model_cycle_scale(LauncherModel *m);
const char *launcher_model_scale_label(const LauncherModel *m);
void launcher_model_cycle_window_size(LauncherModel *m);
const char *launcher_model_window_size_label(const LauncherModel *m);
void launcher_model_cycle_fullscreen(LauncherModel *m);
const char *launcher_model_fullscreen_label(const LauncherModel *m);
int launcher_model_toggle_fullscreen(LauncherModel *m);  // the new value
void launcher_model_toggle_widescreen(LauncherModel *m);
void launcher_model_toggle_adaptive_view(LauncherModel *m);
void launcher_model_cycle_view_mode(LauncherModel *m);
const char *launcher_model_view_mode_label(const LauncherModel *m);
int launcher_model_aspect_offered(const LauncherModel *m, int type);  // 0 4:3, 1 16:9, 2 21:9
void launcher_model_cycle_aspect(LauncherModel *m);
const char *launcher_model_aspect_label(const LauncherModel *m);
void launcher_model_cycle_display_layout(LauncherModel *m);
const char *launcher_model_display_layout_label(const LauncherModel *m);
int launcher_model_ws_cells_delta(LauncherModel *m, int delta);  // the new value, 0 when not offered
const char *launcher_model_ws_cells_label(const LauncherModel *m);
void launcher_model_toggle_integer_scale(LauncherModel *m);
void launcher_model_toggle_hdpack(LauncherModel *m);
void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path);
void launcher_model_set_view(LauncherModel *m, int view);  // 0..6; others ignored
void launcher_model_open_config(LauncherModel *m, int player);

// Rendering.
void launcher_model_toggle_filter(LauncherModel *m);
void launcher_model_cycle_scaling_filter(LauncherModel *m);
const char *launcher_model_scaling_filter_label(const LauncherModel *m);
void launcher_model_toggle_affine_filter(LauncherModel *m);
void launcher_model_toggle_renderer(LauncherModel *m);
const char *launcher_model_renderer_label(const LauncherModel *m);
void launcher_model_cycle_supersampling(LauncherModel *m);
const char *launcher_model_supersampling_label(const LauncherModel *m);
void launcher_model_cycle_aa(LauncherModel *m);
const char *launcher_model_aa_label(const LauncherModel *m);
void launcher_model_toggle_texture_filter(LauncherModel *m);
const char *launcher_model_texture_filter_label(const LauncherModel *m);
void launcher_model_cycle_fmv_filter(LauncherModel *m);
const char *launcher_model_fmv_filter_label(const LauncherModel *m);
void launcher_model_set_shader_path(LauncherModel *m, const char *path);
void launcher_model_clear_shader_path(LauncherModel *m);
int launcher_model_toggle_geometry_correction(LauncherModel *m);
bool launcher_model_geometry_correction_inert(const LauncherModel *m);
void launcher_model_toggle_perspective_texturing(LauncherModel *m);
void launcher_model_cycle_screen_kind(LauncherModel *m);
const char *launcher_model_screen_kind_label(const LauncherModel *m);
int launcher_model_toggle_frame_interp(LauncherModel *m);
void launcher_model_cycle_interp_fps(LauncherModel *m);
const char *launcher_model_interp_fps_label(const LauncherModel *m);
void launcher_model_cycle_vsync(LauncherModel *m);
const char *launcher_model_vsync_label(const LauncherModel *m);
int launcher_model_toggle_skip_fmv(LauncherModel *m);
int launcher_model_toggle_turbo_loads(LauncherModel *m);

// Audio, language, rewind and start-up.
void launcher_model_cycle_freq(LauncherModel *m);
const char *launcher_model_freq_label(const LauncherModel *m);
void launcher_model_volume_delta(LauncherModel *m, int delta);
void launcher_model_toggle_spu_hq(LauncherModel *m);
void launcher_model_set_audio_device(LauncherModel *m, const char *name);
const char *launcher_model_audio_device_label(const LauncherModel *m);
void launcher_model_cycle_language(LauncherModel *m);
const char *launcher_model_language_label(const LauncherModel *m);
void launcher_model_toggle_rewind_enabled(LauncherModel *m);
void launcher_model_cycle_rewind_depth(LauncherModel *m);
const char *launcher_model_rewind_depth_label(const LauncherModel *m);
void launcher_model_cycle_rewind_interval(LauncherModel *m);
const char *launcher_model_rewind_interval_label(const LauncherModel *m);
int launcher_model_cycle_deadzone_pct(LauncherModel *m);  // the value stored for players 1 and 2
const char *launcher_model_deadzone_pct_label(const LauncherModel *m);
void launcher_model_request_skip_toggle(LauncherModel *m);
void launcher_model_skip_confirm(LauncherModel *m);
void launcher_model_skip_cancel(LauncherModel *m);
int launcher_model_can_restore_defaults(const LauncherModel *m);
void launcher_model_request_restore_defaults(LauncherModel *m);
void launcher_model_restore_defaults(LauncherModel *m);
void launcher_model_cancel_restore_defaults(LauncherModel *m);

// The rewind steps the runtime keeps: other stored values snap to the
// fallback (depth 50, interval 15).
int launcher_rewind_depth_repaired(int depth);
int launcher_rewind_interval_repaired(int interval);
