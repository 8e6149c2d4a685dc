#pragma once
// The rewind's state, shared by its units (settings, ring and panel).
#include <cstdint>

#include "state/rewind/psx_rewind.h"
#include "state/savestate/state_thumb.h"

struct KytSnapRing;

struct RewindThumb {
    uint32_t frame;
    uint32_t px[kStateThumbWidth * kStateThumbHeight];  // 0xAARRGGBB
};
static_assert(sizeof(RewindThumb) == 49156, "a thumbnail record is its frame and 128 x 96 pixels");

// Plain data only: the safe point that reads it may be left by a long jump.
struct RewindState {
    int enabled_pref = -1, interval_pref = -1, depth_pref = -1;
    int enabled = -1;
    uint32_t interval = 15, fmv_interval = 4, depth = 50;

    KytSnapRing *ring = nullptr;
    RewindThumb *thumbs = nullptr;
    uint32_t *ticks = nullptr;
    uint32_t count = 0, sel = 0;
    int configured = 0;
    uint32_t frame = 0;
    int64_t last_capture_frame = -1;
    int capture_due = 0;
    uint32_t bios = 0, entry = 0;

    int open = 0, anim_dir = 0;
    uint32_t anim_t0 = 0;
    float slide = 0;
    uint32_t *panel = nullptr;
    int panel_dirty = 1;

    int load_pending = 0;
    uint32_t load_tick = 0;
    int left_was = 0, right_was = 0, acc_was = 0, can_was = 0;
    int rep_dir = 0;
    uint32_t rep_next = 0;
};

extern RewindState s_rw;

void rewind_resolve_settings();
// Redraws the panel into s_rw.panel.
void rewind_draw_panel();
