#pragma once
// The PlayStation keyboard bindings the launcher edits: five players, 24 pad
// inputs each with a primary and an alternate key, mirrored at once into
// keybinds.ini (the file the game runtime reads at its next start). Every
// operation loads the store from `path` first when it is not loaded yet.
// Players are 0..4 here and 1..5 in the file. Window thread only.
#include <cstdint>

constexpr int kPsxKbPlayers = 5;

// The key name of each input in the file ("up" .. "rs_right").
extern const char *const kPsxKbKeyName[24];
// The default primary key of each input (SDL scancodes; 0 unbound).
extern const uint32_t kPsxDefaults[24];

void oxu_psx_binds_init(const char *path);
uint32_t oxu_psx_binds_get(const char *path, int player, int input);
void oxu_psx_binds_set(const char *path, int player, int input, uint32_t code);
uint32_t oxu_psx_binds_get_slot(const char *path, int player, int input, int slot);
void oxu_psx_binds_set_slot(const char *path, int player, int input, int slot, uint32_t code);
void oxu_psx_binds_save(const char *path);
void oxu_psx_binds_reset(const char *path, int player);

// Writes the file from the store (whole or not at all; a failed write keeps
// the old file and the store keeps its values).
void psx_kb_write_ini(const char *path);
