#pragma once
// Default frame services on SDL: the event queue converted to frame events,
// the window's fullscreen and title, the Turbo key, the game controllers'
// update, and the rewind browser's keyboard navigation. Each is harmless
// before SDL is initialised (no events, no keys). Emulation thread only.
#include <cstdint>

#include "frontend/frame/frame_services.h"

int frame_sdl_events_ready();
int frame_sdl_poll_event(FrameEvent *out);
int frame_sdl_window_exists();
int frame_sdl_toggle_fullscreen();
int frame_sdl_turbo_key_held();
void frame_sdl_update_gamepads();
void frame_sdl_set_title(const char *title);
const char *frame_sdl_title();
// Left, right, confirm and cancel (kNav* bits) from the keyboard, player 1's
// bindings (keyboard or gamepad, by its source) and player 1's gamepad.
int frame_sdl_rewind_nav();
// The rewind browser's reading of an active-low pad word: Left, Right, Cross
// confirms, Circle, Select or R3 cancel.
int rewind_nav_from_pad_word(uint16_t word);
// Player 1's pad with the given button word (the netplay barrier's explicit
// word): sticks from player 1's device, analog as its mode or the policy says.
void frame_sdl_pad_from_word(uint16_t buttons, PsxNetPad *out);
