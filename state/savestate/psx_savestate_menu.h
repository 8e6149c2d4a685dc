#pragma once
// The savestate menu overlay: a 640 x 480 ARGB picture (0xAARRGGBB, rows from
// the top, no gap) of three of the twelve slots with their thumbnails and
// save times, and the keys that load, save and leave. The front end owns the
// menu's input and tells this module its state; the presenters stretch the
// picture over the whole output. Emulation thread only.
#include <cstdint>

constexpr int kSavestateMenuWidth = 640;
constexpr int kSavestateMenuHeight = 480;

// Clamps the slot to 0..11; the picture is redrawn only when something changed.
void psx_savestate_menu_set_state(int open, int slot);
// After a save: thumbnails and times are read again at the next redraw.
void psx_savestate_menu_note_slots_changed();
int psx_savestate_menu_needs_present();
// While open: the picture (redrawn first when stale), 640, 480 and 1.
// Otherwise 0 with the outputs cleared.
int psx_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height);

// Selected slot and open flag as last set.
int psx_savestate_menu_selected();
// Back to a new process's state: closed, slot 0, stale picture.
void psx_savestate_menu_reset();
