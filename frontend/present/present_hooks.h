#pragma once
// What frame presentation calls in the layers that present or pace beside it:
// the OpenGL presenter's routes (the OpenGL renderer's by default) and the
// netplay session's present notes, the latency probes and the rewind panel
// (the frame services' by default). Tests install recorders; a null entry is
// skipped. Emulation thread only.
#include <cstdint>

// The OpenGL presenter.
struct PresentGlOps {
    // The displayed VRAM rectangle from the high-resolution frame buffer, in a
    // centred 4:3 box when `box43` is set.
    void (*present_vram)(int x, int y, int width, int height, int linear, int box43);
    // The native-wide surface; 0 on failure.
    int (*present_wide_fbo)(int x, int y, int height, int linear);
    // A CPU-composed ARGB picture; takes pending screenshots and draws the OSD.
    // `visible_w` 0 shows every column.
    void (*present)(const uint32_t *pixels, int width, int height, int linear, int box43, int visible_w);
    void (*present_blank)();
    // Re-presents the last frame; 0 when there is none.
    int (*present_hold_last)();
    void (*set_interpolation_suspended)(int on);
};
void present_set_gl_ops(const PresentGlOps *ops);  // null: the OpenGL renderer's
const PresentGlOps &present_gl_ops();

// The netplay session and latency probes around a present.
struct PresentHooks {
    void (*note_present)();          // after every present of a real frame
    int (*local_slot)();             // this player's slot, -1 when none
    void (*latency_mark)(int mark);  // 2 before and 3 after the SDL present
    void (*latency_set_present_mode)(int swap_interval);
    void (*rewind_present_tick)(uint64_t host_ms);  // advances the rewind panel while paused
};
void present_set_hooks(const PresentHooks *hooks);  // null: the defaults
const PresentHooks &present_hooks();
