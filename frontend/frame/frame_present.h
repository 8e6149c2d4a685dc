#pragma once
// The last step of a presented VBlank: turns the guest's current display into
// a host frame. Classifies it, records it in the present ring and presents it
// through OpenGL, Vulkan or the SDL software renderer (letterboxed, with the
// OSD, screenshots and slow-present detection). Emulation thread only.
#include <cstdint>

// Presents the current display. The frame body calls it once per presented VBlank.
void present_frame();

// Set by the savestate-load hooks: the next frame is presented even if blank,
// and OpenGL flushes its queued CPU uploads first.
extern bool s_force_present_after_load;
// A blank frame was presented since the last real one.
extern bool s_disabled_frame_presented;
// 24-bit movie cut-over tracking.
extern bool s_d24_prev_mdec;
extern bool s_d24_saw_gap;

// The held frame of the SDL path: source and destination rectangles of the
// last SDL present (x, y, width, height).
extern bool s_sw_hold_valid;
extern int32_t s_sw_hold_src[4];
extern int32_t s_sw_hold_dst[4];

// Re-presents the held frame while the guest is paused (rewind browser),
// after advancing the rewind panel.
void rewind_pause_present();
// Re-presents the held frame at most once a frame period (8..33 ms) while
// netplay holds the guest.
void netplay_hold_last_present_tick();

// Back to a new process's state (tests, session restart).
void frame_present_reset();
