#pragma once
// The binding stores of the console profiles other than the PlayStation,
// each mirrored into the file that console's game runtime reads:
//   "n64"      input.cfg          oxu_n64_binds_*
//   "nes"      keybinds.ini       oxu_nes_*
//   "genesis"  settings.ini       oxu_genesis_binds_*
//   "gb"/"gbc" runtime_prefs.ini  oxu_gb_binds_*
// and the generic keybinds.ini (tovrelui_keybinds_*) of "snes", "gba" and
// profiles without a store. Keys are SDL scancodes (0 unbound); gamepad
// buttons and axes use the SDL game-controller numbering. Each store keeps
// one process-wide table that its first use (or its init) loads: defaults,
// then the file. Every set or reset rewrites the file at once, whole or not
// at all; a file that cannot be read leaves the defaults, one that cannot be
// written keeps memory updated. Out-of-range indices do nothing (getters give
// 0 or none). Window thread only.
#include <cstddef>
#include <cstdint>

// --- N64: [device 0 kb, 1 pad][18 inputs][2 slots] of {kind, value} ---
enum N64BindKind {
    kN64None,
    kN64Key,
    kN64Button,
    kN64AxisPos,
    kN64AxisNeg,
    kN64JoyBtn,
    kN64JoyAxisPos,
    kN64JoyAxisNeg
};
extern const char *const kN64InputKey[18];
void oxu_n64_binds_init(const char *path);
void oxu_n64_binds_get(const char *path, int device, int input, int slot, int *kind, int *value);
void oxu_n64_binds_set(const char *path, int device, int input, int slot, int kind, int value);
void oxu_n64_binds_reset_device(const char *path, int device);
void oxu_n64_binds_label(int kind, int value, char *out, size_t size);

// --- NES: [2 players][8 buttons], 12 camera keys, the Zapper flags ---
extern const char *const kNesKbKeyName[8];
extern const char *const kNesCameraKeyName[12];
void oxu_nes_binds_init(const char *path);
int oxu_nes_binds_get(const char *path, int player, int button);
void oxu_nes_binds_set(const char *path, int player, int button, int scancode);
void oxu_nes_binds_reset(const char *path, int player);
void oxu_nes_zapper_get(const char *path, int *mouse, int *crosshair);
void oxu_nes_zapper_set(const char *path, int mouse, int crosshair);
int oxu_nes_camera_bind_get(const char *path, int index);
void oxu_nes_camera_bind_set(const char *path, int index, int scancode);
void oxu_nes_camera_bind_reset(const char *path);

// --- Genesis: [2 players][12 buttons] of a key and a pad entry ---
extern const char *const kGenKeyName[12];
enum GenesisPadKind { kGenPadNone, kGenPadButton, kGenPadAxis };
void oxu_genesis_binds_init(const char *path);
int oxu_genesis_binds_get_key(const char *path, int player, int button);
int oxu_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *index, int *direction);
void oxu_genesis_binds_set_key(const char *path, int player, int button, int scancode);
void oxu_genesis_binds_set_pad(const char *path, int player, int button, int kind, int index, int sign);
void oxu_genesis_binds_reset(const char *path, int player);

// --- Game Boy: 8 actions; a null path keeps the store in memory only ---
extern const char *const kGbActionName[8];
void oxu_gb_binds_init(const char *path);
int oxu_gb_binds_get(const char *path, int action);
void oxu_gb_binds_set(const char *path, int action, int scancode);
void oxu_gb_binds_reset(const char *path);

// --- The generic keybinds.ini: 2 players x 16 buttons ---
// The file is the given path's folder and "keybinds.ini" (the working
// folder's for a null or folder-less path).
void tovrelui_keybinds_init(const char *path);
void tovrelui_keybinds_save();
const uint32_t (*tovrelui_keybinds_get())[16];
int tovrelui_keybinds_button_count();
const char *tovrelui_keybinds_button_name(int index);
// Player 2's table for player 2, player 1's for any other number.
uint32_t tovrelui_keybinds_get_button(int player, int button);
void tovrelui_keybinds_set_button(int player, int button, uint32_t code);
void tovrelui_keybinds_reset_player(int player);
// A 12-bit pad word from a keyboard state indexed by scancode: bit 11 b,
// 10 y, 9 select, 8 start, 7 up, 6 down, 5 left, 4 right, 3 a, 2 x, 1 l, 0 r.
uint16_t tovrelui_keybinds_read_player(const uint8_t *keyboard_state, int player);
