#pragma once
// Default frame services on SDL: the event queue converted to frame events,
// the window's fullscreen and title, the Turbo key, the game controllers'
// update, and the rewind browser's keyboard navigation. Each is harmless
// before SDL is initialised (no events, no keys). Emulation thread only.
#include "frontend/frame_services.h"

int frame_sdl_events_ready();
int frame_sdl_poll_event(FrameEvent *out);
void frame_sdl_drop_quit_events();
int frame_sdl_window_exists();
int frame_sdl_toggle_fullscreen();
int frame_sdl_turbo_key_held();
void frame_sdl_update_gamepads();
void frame_sdl_set_title(const char *title);
const char *frame_sdl_title();
// Left, right, confirm and cancel (kNav* bits) from the keyboard and player
// 1's keyboard bindings.
int frame_sdl_rewind_nav();
