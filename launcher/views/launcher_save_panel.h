#pragma once
// The save panel's pieces: a memory card tile per slot and the battery-save
// and password row of cartridge consoles. Window thread only.
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// The blocks a slot's gauge shows: the inspected mask, none for a card just
// made, else the placeholder (blocks 1, 3, 6 for slot 0; 1, 4 for slot 1).
uint32_t memcard_shown_mask(const LauncherModel *m, int slot);
// The card file's name, or "Memory Card %d" without one (a path ending in a
// separator names no file).
void memcard_label(const LauncherModel *m, int slot, char *out, size_t size);
// Two 300-pixel cards side by side when they and `space_sm` fit `width`.
bool memcard_side_by_side(float width, float space_sm);
// New: a blank formatted card at `path` used by the slot; a file that cannot
// be made keeps the slot's path and leaves a message for the tile.
void memcard_create(LauncherModel *m, int slot, const char *path);
const char *memcard_error(int slot);  // "" when the last New of the slot worked

void draw_memcard_slot(LauncherModel *m, const LauncherTheme &th, int slot, bool fill);
void draw_save_row(LauncherModel *m, const LauncherTheme &th);

// The Transfer Pak modal's request (a tile's port, -1 none) and its port.
extern int g_tpak_open_req;
extern int g_tpak_modal_slot;
void draw_tpak_tile(LauncherModel *m, const LauncherTheme &th, int port);
// Drawn by the modal pass while the game has Transfer Paks; a port outside
// the count closes it.
void draw_tpak_modal(LauncherModel *m, const LauncherTheme &th);
// The full-sun value the slider shows: the stored one, 900 when unset (0 or less).
int solar_full_sun_shown(const LauncherModel *m);
