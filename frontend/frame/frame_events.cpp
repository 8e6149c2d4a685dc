// Host events, key and pad hotkeys, and the modal rewind browser of the frame
// body.
#include <cstdio>

#include "devices/pads/host_keymap.h"
#include "devices/pads/pad_devices.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/freeze/freeze_heartbeat.h"
#include "diagnostics/freeze/starvation.h"
#include "disc/cdrom/cdrom.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/frame/frame_body_internal.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/frame_sdl.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/frame_speed.h"
#include "frontend/frame/host_time.h"
#include "frontend/frame/pad_sampling.h"
#include "frontend/frame/savestate_menu_loop.h"
#include "frontend/frame/vblank_frame.h"
#include "frontend/netplay/netplay_barrier.h"
#include "frontend/present/host_osd.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/opengl/gl_renderer.h"
#include "platform/host_clock.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/rewind/psx_rewind.h"
#include "state/savestate/psx_savestate_menu.h"

namespace {

// Rising-edge latches of the pad hotkeys.
bool savestate_menu_poll_toggle_buttons;
bool rewind_poll_toggle_buttons;
bool fast_forward_toggle_poll_buttons;

constexpr uint32_t kRewindPassMs = 8;

bool matches(int action, const FrameEvent &e) {
    return host_keymap_match_event(action, e.keycode, e.scancode, e.mods) != 0;
}

bool is_ctrl_c(const FrameEvent &e) { return e.keycode == kFrameKeyC && (e.mods & kFrameModCtrl); }

void open_savestate_menu(int key) {
    savestate_menu_open = true;
    savestate_menu_open_key = key;
    savestate_menu_ignore_toggle_release = true;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
}

void close_savestate_menu() {
    savestate_menu_open = false;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    host_osd_push("Save states closed", 800);
}

void toggle_savestate_menu(int key) {
    if (savestate_menu_open)
        close_savestate_menu();
    else
        open_savestate_menu(key);
}

void force_cd_reinsert() {
    std::printf("[DEBUG] Forzando reinserción de CD...\n");
    debug_force_cd_reinsert();
    host_osd_push("CD reinsert", 1500);
}

void volume_step(int delta) { host_volume_adjust(delta); }

// A held key repeats only the CD reinsert and the volume steps.
void key_repeat(const FrameEvent &e) {
    if (is_ctrl_c(e))
        force_cd_reinsert();
    else if (matches(kHostKeyVolumeUp, e))
        volume_step(5);
    else if (matches(kHostKeyVolumeDown, e))
        volume_step(-5);
}

void toggle_scanlines() {
    g_video_scanlines = !g_video_scanlines;
    if (g_gl_active) gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    char text[32];
    std::snprintf(text, sizeof text, "Scanlines %s", g_video_scanlines ? "on" : "off");
    host_osd_push(text, 1200);
}

void toggle_fullscreen() {
    bool full = g_frame_services.toggle_fullscreen() != 0;
    host_osd_push(full ? "Fullscreen" : "Windowed", 1500);
}

// The first binding that matches handles the key.
void key_press(const FrameEvent &e) {
    if (matches(kHostKeyRewind, e)) {
        psx_rewind_toggle();
    } else if (matches(kHostKeySaveStateMenu, e)) {
        if (!psx_rewind_is_open()) toggle_savestate_menu(e.keycode);
    } else if (is_ctrl_c(e)) {
        force_cd_reinsert();
    } else if (matches(kHostKeyTurboToggle, e)) {
        fast_forward_toggle_flip();
    } else if (matches(kHostKeyDisplayPerf, e)) {
        frame_telemetry_toggle();
    } else if (matches(kHostKeyScanlines, e)) {
        toggle_scanlines();
    } else if (matches(kHostKeyVolumeUp, e)) {
        volume_step(5);
    } else if (matches(kHostKeyVolumeDown, e)) {
        volume_step(-5);
    } else if (matches(kHostKeyFullscreen, e)) {
        toggle_fullscreen();
    }
}

void key_down(const FrameEvent &e) {
    if (e.keycode == kFrameKeyEscape && g_frame_services.np_active()) {
        netplay_soft_exit("netplay_escape");
        return;
    }
    if (e.repeat)
        key_repeat(e);
    else
        key_press(e);
}

void window_close_offline() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    g_frame_services.exit_process(0);
}

bool rising(bool down, bool *latch) {
    bool edge = down && !*latch;
    *latch = down;
    return edge;
}

void drain_rewind_events() {
    const FrameServices &s = g_frame_services;
    FrameEvent e;
    while (s.poll_event(&e)) {
        if (e.kind == kFrameEventQuit) {
            window_close_offline();
        } else if (e.kind == kFrameEventPadAdded) {
            refresh_player_devices();
        } else if (e.kind == kFrameEventPadRemoved) {
            close_player_gamepads();
            refresh_player_devices();
        } else if (e.kind == kFrameEventKeyDown && !e.repeat && matches(kHostKeyRewind, e)) {
            psx_rewind_toggle();
        }
    }
}

}  // namespace

bool frame_drain_events() {
    const FrameServices &s = g_frame_services;
    FrameEvent e;
    while (s.poll_event(&e)) {
        switch (e.kind) {
            case kFrameEventQuit:
                if (s.np_active()) {
                    netplay_soft_exit("sdl_window_close");
                    if (psx_return_to_lobby_requested()) return false;
                } else {
                    window_close_offline();
                }
                break;
            case kFrameEventPadAdded: refresh_player_devices(); break;
            case kFrameEventPadRemoved: player_gamepad_gone(e.instance); break;
            case kFrameEventKeyDown: key_down(e); break;
            default: break;
        }
    }
    return true;
}

void frame_pad_hotkeys() {
    const FrameServices &s = g_frame_services;
    if (rising(s.pad_binding_down(g_hotkey_pad_save_state_menu), &savestate_menu_poll_toggle_buttons) &&
        !psx_rewind_is_open())
        toggle_savestate_menu(0);
    if (rising(s.pad_binding_down(g_hotkey_pad_rewind), &rewind_poll_toggle_buttons) && !psx_rewind_is_open())
        psx_rewind_toggle();
    if (rising(s.pad_binding_down(g_hotkey_pad_fast_forward_toggle), &fast_forward_toggle_poll_buttons))
        fast_forward_toggle_flip();
}

void frame_rewind_loop() {
    freeze_heartbeat_set_paused(true);
    // A stop request (SIGINT, SIGTERM, SIGHUP) ends the pause, so the run ends in order.
    while (psx_rewind_is_open() && !g_frame_services.stop_requested()) {
        drain_rewind_events();
        uint32_t now = uint32_t(psx_host_mono_ms());
        int nav = frame_sdl_rewind_nav();
        psx_rewind_nav_held((nav & kNavLeft) != 0, (nav & kNavRight) != 0, (nav & kNavConfirm) != 0,
                            (nav & kNavCancel) != 0, now);
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        psx_host_sleep_ms(kRewindPassMs);
    }
    freeze_heartbeat_set_paused(false);
    frame_arm_input_guard();
}

void frame_events_reset() {
    savestate_menu_poll_toggle_buttons = false;
    rewind_poll_toggle_buttons = false;
    fast_forward_toggle_poll_buttons = false;
}
