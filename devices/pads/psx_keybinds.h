#pragma once
// Keyboard and mouse bindings of the emulated pads: for players 1..5, which key
// (SDL scancode 1..511) or mouse button (513..517 = Mouse1..Mouse5) asserts each
// of 24 pad inputs, kept in keybinds.ini. Main (emulation) thread only.
#include <cstdint>

constexpr int kPsxKeybindPlayers = 5;
constexpr int kPsxKeybindInputs = 24;

// Sets the file path next to `path` (an input.ini path or a directory), then
// reads it; a missing file is written from the current tables. A file that
// exists but cannot be read (permissions, not a regular file, over 16 MiB)
// is reported on stderr and left as it is: the defaults hold for this run.
void psx_keybinds_init(const char *path);
// Writes keybinds.ini (atomically) from the current tables; never over a
// file that init could not read.
void psx_keybinds_save();

// Active-low pad word of the player's held inputs in the low 16 bits; -1 when
// keystate is null or the player is outside 1..5.
int psx_keybinds_pad_word(const uint8_t *keystate, int player);
// Pushes held stick directions into out (LX, LY, RX, RY); untouched axes stay.
void psx_keybinds_sticks(const uint8_t *keystate, int player, uint8_t out[4]);
// 1 while any d-pad direction of the player is asserted.
int psx_keybinds_dpad_active(const uint8_t *keystate, int player);

const int (*psx_keybinds_get())[kPsxKeybindInputs];
int psx_keybinds_button_count();
const char *psx_keybinds_button_name(int i);
const char *psx_keybinds_button_label(int i);
int psx_keybinds_get_button(int player, int i);
void psx_keybinds_set_button(int player, int i, int code);
int psx_keybinds_get_button_alt(int player, int i);
void psx_keybinds_set_button_alt(int player, int i, int code);
void psx_keybinds_reset_player(int player);

// The mouse button mask the bindings test (bit n-1 = Mouse n); read from SDL
// when none is injected. Tests inject one to stand in for the host mouse.
void psx_keybinds_set_mouse_override(int enabled, uint32_t mask);
