#pragma once
// Steps of the VBlank frame body kept in their own files.
#include <cstdint>

// Host events and key hotkeys. Returns false when the frame must end now
// (a window close during netplay that returns to the lobby).
bool frame_drain_events();
// Pad hotkeys on their rising edges.
void frame_pad_hotkeys();
// The modal rewind browser, while it is open.
void frame_rewind_loop();
void frame_events_reset();

// FPS telemetry and the stack profile.
void frame_telemetry_tick(uint64_t frame);
void frame_stack_profile(uint64_t frame);
// The DisplayPerf hotkey.
void frame_telemetry_toggle();
void frame_telemetry_reset();
// Starts the FPS measurement again from the next frame.
void frame_telemetry_restart();

// The netplay replay throttle; true when the held frame was re-presented
// instead of a live one.
bool netplay_replay_hold();
void netplay_replay_present_reset();
