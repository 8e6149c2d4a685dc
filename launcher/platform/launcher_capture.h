#pragma once
// The binding capture the Controller views drive: a key, gamepad control or
// mouse button for one input of the selected player, Map All over every
// input, assist shortcuts, hotkeys and 3D-camera actions. Window thread only.

struct LauncherModel;

// The order Map All walks the PlayStation inputs in.
extern const int kPsxGamepadBindOrder[24];

// 1 when the capture started; the input limit when the input is beyond it.
int launcher_model_begin_capture(LauncherModel *m, int input);
int launcher_model_begin_capture_slot(LauncherModel *m, int input, int slot);
void launcher_model_begin_pad_capture(LauncherModel *m, int input);
void launcher_model_begin_map_all(LauncherModel *m);
void launcher_model_map_all_advance(LauncherModel *m);
void launcher_model_begin_assist_capture(LauncherModel *m, int shortcut, int pad);
void launcher_model_set_captured_key(LauncherModel *m, int code);
void launcher_model_set_captured_pad(LauncherModel *m, int code);
void launcher_model_cancel_capture(LauncherModel *m);
void launcher_model_begin_hk_capture(LauncherModel *m, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *m);
void launcher_model_begin_camera_capture(LauncherModel *m, int action);
void launcher_model_cancel_camera_capture(LauncherModel *m);
void launcher_model_reset_player_bindings(LauncherModel *m, int row);
void launcher_model_reset_assist_bindings(LauncherModel *m);
