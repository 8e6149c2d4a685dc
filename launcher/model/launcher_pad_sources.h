#pragma once
// The PlayStation rows' gamepads: each gamepad row is tied to one pad by its
// GUID; every frame free pads go to rows without one and the rows' instance
// ids and names follow the connected pads and input.ini; at PLAY a profile
// is saved for every gamepad row. Nothing happens for another profile.
#include "launcher/model/launcher_gamepads.h"

struct LauncherModel;

void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherGamepadState *pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherGamepadState *pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int row);
void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name);
void launcher_binds_save_psx_gamepad(LauncherModel *m, int player);
void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char *guid, int guid_capacity, char *name, int name_capacity);
int launcher_binds_psx_name_is_custom(const char *guid);
