#pragma once
// The bindings front the launcher views call: it knows which store serves the
// console profile (for "psx" the keyboard store, keybinds.ini, and the
// gamepad store, input.ini beside it), keeps the model's binding labels up to
// date after every change, and owns the 16 hotkeys of config.ini [KeyMap].
// Players are 1..8, inputs 0..23. Window thread only.
#include <string>
#include <utility>
#include <vector>

struct LauncherModel;

extern const char *const kHotkeyKey[16];
extern const char *const kHotkeyDef[16];

void launcher_binds_load(LauncherModel *m, const char *config_path, const char *keybinds_path);
void launcher_binds_hydrate_psx_pad_names(LauncherModel *m);
void launcher_binds_refresh(LauncherModel *m);
void reload_player_display(LauncherModel *m, int player);
void launcher_binds_set_button(LauncherModel *m, int player, int input, int code);
void launcher_binds_set_button_slot(LauncherModel *m, int player, int input, int slot, int code);
void launcher_binds_set_pad_button(LauncherModel *m, int player, int input, int kind, int code, int direction);
void launcher_binds_reset_player(LauncherModel *m, int player);
void launcher_binds_save_psx_keyboard(LauncherModel *m, int player);
void launcher_binds_set_hotkey(LauncherModel *m, int index, int key_code, int modifiers);

// The host shortcuts whose keys live in config.ini [KeyMap], where the game
// runtime reads them: for "psx" rows 0..3 of the descriptor's shortcuts are
// Rewind, SaveStateMenu, Turbo and TurboToggle (the model's
// shortcut_key_labels show them, and a hotkey of the same entry shows the
// same text). Their gamepad codes stay in the block.
extern const char *const kPsxShortcutKeyMap[4];
// The [KeyMap] entry of shortcut `row`, or null when its key is kept in the
// block (another profile, or a row beyond the four).
const char *launcher_binds_shortcut_key(const LauncherModel *m, int row);
// Writes shortcut `row`'s entry as launcher_binds_set_hotkey writes a hotkey.
void launcher_binds_set_shortcut_key(LauncherModel *m, int row, int key_code, int modifiers);
// Writes every such entry's default key (the runtime's).
void launcher_binds_reset_shortcut_keys(LauncherModel *m);

// The other console profiles (their own stores, or the generic
// keybinds.ini); the operations above reach them for every profile but "psx".
extern const char *const kSnesGamepadDefaultControls[12];
extern const int kSnesUiToGamepadConfig[12];
extern const int kKbIndexSnes[12];
extern const int kGbaKbIndex[10];
void console_binds_load(LauncherModel *m);
void console_binds_labels(LauncherModel *m, int player);
void console_binds_set_key(LauncherModel *m, int player, int input, int code);
void console_binds_set_pad(LauncherModel *m, int player, int input, int kind, int index, int direction);
void console_binds_reset(LauncherModel *m, int player);
// "n64" only: sets slot `slot` of the row's device (gamepad rows edit the
// pad, others the keyboard) and rebuilds every player's labels.
void launcher_binds_set_field(LauncherModel *m, int player, int input, int slot, int kind, int value);
// 1 when a capture for `player` should listen to the gamepad ("n64" rows of kind gamepad).
int launcher_binds_wants_pad_capture(const LauncherModel *m, int player);
// Stores both NES Zapper flags in the kept keybinds file.
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherModel *m, int action, int code);
void launcher_binds_reset_camera(LauncherModel *m);
void launcher_binds_refresh_camera(LauncherModel *m);
// The kept keybinds path, or `fallback` when it is empty; the kept config.ini
// path or "config.ini".
std::string launcher_binds_store_path(const char *fallback);
const char *launcher_binds_config_path();

// input.ini beside the keybinds file: the keybinds path up to its last
// separator ("/" or "\", whichever comes later) and "input.ini".
std::string psx_input_ini_path(const char *keybinds_path);
// The input.ini beside the keybinds path the last load kept.
std::string launcher_binds_input_ini_path();
// "Controller …" and the GUID's last eight characters, or the whole short GUID.
std::string psx_fallback_pad_label(const char *guid);
// The label of a keyboard binding code ("(unbound)", "Mouse1".., SDL's name).
std::string launcher_key_label(int code);

// Sets `key` of `section` (both matched ignoring case) in the INI file to
// `value` in place: a commented-out assignment of the key is replaced by the
// live one, a missing key goes after the section's last line, a missing
// section is appended. The file is written whole with LF line ends, or not
// at all (a file that cannot be read or written is left as it was).
bool launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value);
// The same for several keys of one section, in order, with one write.
bool launcher_ini_kv_write_many(const char *path, const char *section,
                                const std::vector<std::pair<std::string, std::string>> &entries);
