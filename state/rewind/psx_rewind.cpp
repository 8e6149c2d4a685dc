// Rewind: configuration, frame counting, the panel's opening, navigation and
// slide animation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "devices/mdec/mdec.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu_display.h"
#include "netplay/session/psx_netplay.h"
#include "platform/env/psx_env.h"
#include "state/rewind/rewind_internal.h"
#include "state/rollback/snap_ring.h"
#include "state/state_front_hooks.h"

RewindState s_rw;

namespace {

constexpr uint32_t kFirstRepeatMs = 280, kRepeatMs = 70;
constexpr float kSlideMs = 180.0f;

void free_tables() {
    RewindState &s = s_rw;
    kyt_snap_ring_destroy(s.ring);
    std::free(s.thumbs);
    std::free(s.ticks);
    std::free(s.panel);
    s.ring = nullptr;
    s.thumbs = nullptr;
    s.ticks = nullptr;
    s.panel = nullptr;
    s.configured = 0;
    s.count = s.sel = 0;
}

void start_animation(int dir) {
    s_rw.anim_dir = dir;
    s_rw.anim_t0 = 0;  // set by the next present tick
}

void move_selection(int dir) {
    RewindState &s = s_rw;
    if (dir < 0 && s.sel > 0) s.sel--;
    if (dir > 0 && s.count && s.sel + 1 < s.count) s.sel++;
    s.panel_dirty = 1;
}

bool movie_playing() { return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active(); }

}  // namespace

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
    rewind_resolve_settings();
    RewindState &s = s_rw;
    if (s.enabled != 1) return;
    free_tables();
    s.bios = bios_checksum;
    s.entry = entry_pc;
    s.ring = kyt_snap_ring_create(s.depth);
    s.thumbs = static_cast<RewindThumb *>(std::calloc(s.depth, sizeof(RewindThumb)));
    s.ticks = static_cast<uint32_t *>(std::calloc(s.depth, sizeof(uint32_t)));
    s.panel = static_cast<uint32_t *>(std::calloc(size_t(kRewindPanelWidth) * kRewindPanelHeight, sizeof(uint32_t)));
    if (!s.ring || !s.thumbs || !s.ticks || !s.panel) {
        free_tables();
        std::printf("psxtovrel: rewind alloc failed — disabled\n");
        s.enabled = 0;
        return;
    }
    s.configured = 1;
    s.frame = 0;
    s.last_capture_frame = -1;
    s.capture_due = 0;
    s.count = s.sel = 0;
    s.panel_dirty = 1;
    std::printf("psxtovrel: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s.interval,
                s.fmv_interval, s.depth, s.interval * s.depth / 60.0);
}

void psx_rewind_shutdown() {
    free_tables();
    s_rw.open = 0;
    s_rw.anim_dir = 0;
    s_rw.slide = 0;
    s_rw.load_pending = 0;
    s_rw.capture_due = 0;
}

void psx_rewind_reset() {
    psx_rewind_shutdown();
    s_rw = RewindState{};
    psx_env_forget(
        {PsxEnv::PSX_REWIND, PsxEnv::PSX_REWIND_INTERVAL, PsxEnv::PSX_REWIND_FMV_INTERVAL, PsxEnv::PSX_REWIND_DEPTH});
}

void psx_rewind_note_frame() {
    RewindState &s = s_rw;
    if (s.enabled != 1 || !s.configured || s.open || psx_netplay_active()) return;
    s.frame++;
    uint32_t interval = s.interval;
    if (movie_playing() && s.fmv_interval < interval) interval = s.fmv_interval;
    if (s.last_capture_frame < 0 || int64_t(s.frame) - s.last_capture_frame >= int64_t(interval)) s.capture_due = 1;
}

int psx_rewind_toggle() {
    RewindState &s = s_rw;
    if (s.enabled != 1 || !s.configured) {
        state_front_toast("Rewind is off — enable it in Settings", 1800);
        return 0;
    }
    if (psx_netplay_active()) {
        state_front_toast("Rewind off during netplay", 1500);
        return 0;
    }
    if (s.open) {
        s.open = 0;
        start_animation(-1);
        return 1;
    }
    s.open = 1;
    start_animation(+1);
    s.left_was = s.right_was = s.acc_was = s.can_was = 1;  // keys still down from the key press
    s.rep_dir = 0;
    s.sel = s.count ? s.count - 1 : 0;
    state_front_toast(s.count ? "Rewind" : "Rewind (no snaps yet)", 1200);
    s.panel_dirty = 1;
    return 1;
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms) {
    RewindState &s = s_rw;
    if (!s.open) return;
    const bool left_edge = left && !s.left_was, right_edge = right && !s.right_was;
    const bool accept_edge = accept && !s.acc_was, cancel_edge = cancel && !s.can_was;
    s.left_was = left;
    s.right_was = right;
    s.acc_was = accept;
    s.can_was = cancel;
    if (cancel_edge) {
        s.open = 0;
        start_animation(-1);
        return;
    }
    if (accept_edge && s.count) {
        s.load_pending = 1;
        s.load_tick = s.ticks[s.sel];
        s.open = 0;
        start_animation(-1);
        return;
    }
    if (left_edge || right_edge) {
        s.rep_dir = left_edge ? -1 : +1;
        move_selection(s.rep_dir);
        s.rep_next = now_ms + kFirstRepeatMs;
        return;
    }
    if (!left && !right) {
        s.rep_dir = 0;
        return;
    }
    const bool held = (s.rep_dir < 0 && left) || (s.rep_dir > 0 && right);
    if (held && int32_t(now_ms - s.rep_next) >= 0) {
        move_selection(s.rep_dir);
        s.rep_next = now_ms + kRepeatMs;
    }
}

int psx_rewind_is_open() { return s_rw.open; }
int psx_rewind_needs_present() { return s_rw.open || s_rw.anim_dir != 0 || s_rw.slide > 0.01f; }
float psx_rewind_slide() { return s_rw.slide; }

void psx_rewind_present_tick(uint32_t now_ms) {
    RewindState &s = s_rw;
    if (s.anim_dir == 0) return;
    if (s.anim_t0 == 0) s.anim_t0 = now_ms ? now_ms : 1;
    const float p = std::min(1.0f, float(now_ms - s.anim_t0) / kSlideMs);
    const float e = 1.0f - (1.0f - p) * (1.0f - p);
    if (s.anim_dir > 0) {
        s.slide = e;
        if (e >= 0.999f)
            s.slide = 1.0f;
        else
            return;
    } else {
        s.slide = 1.0f - e;
        if (s.slide <= 0.001f)
            s.slide = 0.0f;
        else
            return;
    }
    s.anim_dir = 0;
    s.anim_t0 = 0;
}

int psx_rewind_overlay_image(const uint32_t **pixels, int *width, int *height) {
    const bool visible = s_rw.slide > 0.01f && s_rw.panel;
    if (visible && s_rw.panel_dirty) rewind_draw_panel();
    if (pixels) *pixels = visible ? s_rw.panel : nullptr;
    if (width) *width = visible ? kRewindPanelWidth : 0;
    if (height) *height = visible ? kRewindPanelHeight : 0;
    return visible;
}

RewindStatus psx_rewind_status() {
    const RewindState &s = s_rw;
    return {s.enabled, s.configured, s.interval,           s.fmv_interval, s.depth,       s.count,
            s.sel,     s.frame,      s.last_capture_frame, s.capture_due,  s.load_pending};
}

uint32_t psx_rewind_thumb_frame(uint32_t i) { return i < s_rw.count ? s_rw.ticks[i] : 0; }
