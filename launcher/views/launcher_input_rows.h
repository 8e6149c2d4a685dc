#pragma once
// The per-row input settings of the Controller pages: where a player row's
// input comes from, its pad mode and deadzone, and the mouse and gyro options.
// Rows are 0..7 (clamped). A null model changes nothing. Window thread only.

struct LauncherModel;

// None, keyboard, gamepad, none; returns the new source.
int launcher_model_cycle_player_src(LauncherModel *m, int row);
// kind < 0: none and the row's pad cleared; 1 keyboard; 2 (or more) gamepad
// with its instance id, name ("Gamepad" when null) and GUID.
void launcher_model_set_source(LauncherModel *m, int row, int kind, int instance, const char *name, const char *guid);
const char *launcher_model_player_src_label(const LauncherModel *m, int row);
void launcher_model_set_pad_mode(LauncherModel *m, int row, int mode);
int launcher_model_active_button_count(const LauncherModel *m, int row);
void launcher_model_deadzone_delta(LauncherModel *m, int row, int delta);
void launcher_model_set_mouse_source(LauncherModel *m, int on);
float launcher_model_set_mouse_sensitivity(LauncherModel *m, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel *m);
void launcher_model_toggle_mouse_invert_y(LauncherModel *m);
void launcher_model_set_mouse_bind(LauncherModel *m, int button, int input);
void launcher_model_set_gyro_sensitivity(LauncherModel *m, float value);
