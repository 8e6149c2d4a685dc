/*
 * Runs the save-state menu as a blocking loop inside the frame, so the guest stands still until
 * the menu closes or a stop is requested. Each pass drains host events, then reads player 1's pad,
 * presents the held frame and sleeps. Keyboard and pad meet in the same select and submit calls,
 * which work on the shared slot number and mirror it to the menu picture. Submitting only files a
 * request with the savestate layer or the netplay session; a refused request leaves the menu open.
 */
#include "frontend/frame/savestate_menu_loop.h"

#include <SDL2/SDL_gamecontroller.h>
#include <SDL2/SDL_keycode.h>

#include <cstdio>

#include "devices/pads/host_keymap.h"
#include "devices/pads/pad_devices.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/freeze/freeze_heartbeat.h"
#include "diagnostics/freeze/starvation.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/host_time.h"
#include "frontend/frame/pad_sampling.h"
#include "frontend/frame/vblank_frame.h"
#include "frontend/present/host_osd.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/session/psx_netplay.h"
#include "platform/host_clock.h"
#include "state/savestate/psx_savestate_menu.h"
#include "state/savestate/savestate.h"

bool savestate_menu_open;
int savestate_menu_slot;
int savestate_menu_open_key;
bool savestate_menu_ignore_toggle_release;

namespace {

constexpr int kKeyReturn = SDLK_RETURN, kKeyEscape = SDLK_ESCAPE, kKeyBackspace = SDLK_BACKSPACE,
              kKeySpace = SDLK_SPACE;
constexpr int kKeyRight = SDLK_RIGHT, kKeyLeft = SDLK_LEFT, kKeyDown = SDLK_DOWN, kKeyUp = SDLK_UP;
constexpr int kModShift = KMOD_SHIFT;
constexpr int kMenuStickThreshold = 16000;
constexpr int kToastClosedMs = 800, kToastEmptyMs = 1200, kToastHostOnlyMs = 1500;

// Button levels of the previous pass, kept so that a held button acts once, plus the direction
// being held and the time of its last step for the repeat.
struct PadNav {
    bool load = false, save = false, cancel = false, toggle = false;  // last pass
    int held_dir = 0;                                                 // -1, 0, +1
    uint32_t last_step_ms = 0;
};

PadNav s_nav;

void show() { psx_savestate_menu_set_state(savestate_menu_open ? 1 : 0, savestate_menu_slot); }

void close_menu() {
    savestate_menu_open = false;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
}

// Keys "1".."9", "0", "-" and "=" pick slots 0..11 directly.
int slot_of_key(int key) {
    if (key >= '1' && key <= '9') return key - '1';
    if (key == '0') return 9;
    if (key == '-') return 10;
    if (key == '=') return 11;
    return -1;
}

void submit_and_close(bool save) {
    // The open flag is tested again after the request so that a menu already closed is not closed
    // twice.
    if (savestate_menu_submit(save) && savestate_menu_open) close_menu();
}

void key_down(const FrameEvent &e) {
    // The key that opened the menu is ignored until its key-up clears savestate_menu_open_key, so
    // the opening press cannot also close it. A value of 0 means no key is being waited for.
    if (e.repeat || (savestate_menu_open_key && e.keycode == savestate_menu_open_key)) return;
    const int direct = slot_of_key(e.keycode);
    // Slot keys are tested first: a menu hotkey bound to "5" would select slot index 4 here
    // instead of closing the menu.
    if (direct >= 0) {
        savestate_menu_select(direct);
    } else if (host_keymap_match_event(kHostKeySaveStateMenu, e.keycode, e.scancode, e.mods) ||
               e.keycode == kKeyEscape || e.keycode == kKeyBackspace) {
        close_menu();
    } else if (e.keycode == kKeyLeft || e.keycode == kKeyUp) {
        savestate_menu_select(savestate_menu_slot - 1);
    } else if (e.keycode == kKeyRight || e.keycode == kKeyDown) {
        savestate_menu_select(savestate_menu_slot + 1);
    } else if (e.keycode == kKeyReturn || e.keycode == kKeySpace) {
        submit_and_close((e.mods & kModShift) != 0);
    } else if (e.keycode == SDLK_l) {
        submit_and_close(false);
    } else if (e.keycode == SDLK_s) {
        submit_and_close(true);
    }
}

// True only on the pass where the button goes down. The level is stored on each call, so a button
// must be polled every pass for its next press to count.
bool rising(bool down, bool *last) {
    const bool edge = down && !*last;
    *last = down;
    return edge;
}

void host_only_toast() { host_osd_push("Save states are host-only in netplay", kToastHostOnlyMs); }

}  // namespace

void savestate_menu_select(int slot) {
    // The second modulo handles negative values, since C++ keeps the sign of the dividend: with 12
    // slots, -1 gives -1, then 11, and stays 11; 12 gives 0.
    savestate_menu_slot = ((slot % kSavestateSlots) + kSavestateSlots) % kSavestateSlots;
    show();
}

bool savestate_menu_submit(bool save) {
    const int slot = savestate_menu_slot;
    const bool netplay = g_frame_services.np_active() != 0;
    // In netplay only the host may save or load. A client is turned away before the slot is looked
    // at, so it gets this toast even for an empty slot.
    if (netplay && !psx_netplay_is_host()) {
        host_only_toast();
        return false;
    }
    bool accepted;
    if (save) {
        accepted = netplay ? psx_netplay_request_save(slot) : savestate_request_save(slot);
    } else {
        // Only a load needs an existing state; a save may go to an empty slot.
        if (!savestate_slot_exists(slot)) {
            char text[32];
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
            host_osd_push(text, kToastEmptyMs);
            return false;
        }
        frame_arm_input_guard();
        accepted = netplay ? psx_netplay_request_load(slot) : savestate_request_load(slot);
    }
    return accepted;
}

void savestate_menu_on_event(const FrameEvent &e) {
    const FrameServices &s = g_frame_services;
    switch (e.kind) {
        case kFrameEventQuit:
            psx_crash_trace_set_exit_origin("sdl_window_close");
            s.exit_process(0);
            break;
        case kFrameEventKeyDown: key_down(e); break;
        case kFrameEventKeyUp:
            if (savestate_menu_open_key && e.keycode == savestate_menu_open_key) savestate_menu_open_key = 0;
            break;
        case kFrameEventPadAdded: refresh_player_devices(); break;
        case kFrameEventPadRemoved:
            close_player_gamepads();
            refresh_player_devices();
            break;
        default: break;
    }
}

void savestate_menu_poll_nav(int pad, bool toggle_down, uint32_t now_ms) {
    PadNav &n = s_nav;
    // The press that opened the menu does not close it: wait for its release.
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle_down) savestate_menu_ignore_toggle_release = false;
        // The level is still tracked while waiting for the release, so the pass that sees it
        // leaves false here and the next press counts as a new edge.
        n.toggle = toggle_down;
    } else if (rising(toggle_down, &n.toggle)) {
        close_menu();
        host_osd_push("Save states closed", kToastClosedMs);
    }
    if (rising(pad & kMenuPadLoad, &n.load)) submit_and_close(false);
    if (rising(pad & kMenuPadSave, &n.save)) submit_and_close(true);
    // The open test keeps a cancel from showing the closing toast again when the toggle or an
    // accepted request closed the menu earlier in this pass.
    if (rising(pad & kMenuPadCancel, &n.cancel) && savestate_menu_open) {
        close_menu();
        host_osd_push("Save states closed", kToastClosedMs);
    }
    // Previous wins when both directions are down.
    const int dir = (pad & kMenuPadPrev) ? -1 : (pad & kMenuPadNext) ? 1 : 0;
    if (!dir) {
        n.held_dir = 0;
        return;
    }
    // A new direction steps at once, a held one every 160 ms: pressed at 1000, it steps again on
    // the first pass at or after 1160. The unsigned difference stays right when the millisecond
    // counter wraps.
    if (dir != n.held_dir || now_ms - n.last_step_ms >= kMenuPadRepeatMs) {
        n.held_dir = dir;
        n.last_step_ms = now_ms;
        savestate_menu_select(savestate_menu_slot + dir);
    }
}

void savestate_menu_host_pause_loop() {
    const FrameServices &s = g_frame_services;
    freeze_heartbeat_set_paused(true);
    // A stop request (SIGINT, SIGTERM, SIGHUP) ends the pause, so the run ends in order.
    while (savestate_menu_open && !s.stop_requested()) {
        FrameEvent e;
        while (savestate_menu_open && s.poll_event(&e)) savestate_menu_on_event(e);
        // An event may have closed the menu; leaving here keeps the pad from acting on a closed
        // menu in the same pass.
        if (!savestate_menu_open) break;
        savestate_menu_poll_nav(savestate_menu_pad_player1(), s.pad_binding_down(g_hotkey_pad_save_state_menu) != 0,
                                uint32_t(psx_host_mono_ms()));
        rewind_pause_present();
        // No guest frames finish during the pause, so the loop itself must keep feeding the
        // watchdog.
        starvation_watchdog_heartbeat();
        psx_host_sleep_ms(kMenuPassMs);
    }
    freeze_heartbeat_set_paused(false);
    frame_arm_input_guard();
}

int savestate_menu_pad_bits(const MenuPadButtons &b) {
    int bits = 0;
    // Only the horizontal stick axis counts, and the limits are exclusive: -16000 is still
    // centred, -16001 is previous.
    if (b.left || b.up || b.stick_x < -kMenuStickThreshold) bits |= kMenuPadPrev;
    if (b.right || b.down || b.stick_x > kMenuStickThreshold) bits |= kMenuPadNext;
    if (b.south) bits |= kMenuPadLoad;
    if (b.west) bits |= kMenuPadSave;
    if (b.east) bits |= kMenuPadCancel;
    return bits;
}

int savestate_menu_pad_player1() {
    SDL_GameController *pad = g_player_devices[0].gamepad;
    if (!pad) return 0;
    auto down = [pad](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(pad, b) != 0; };
    MenuPadButtons b{};
    b.left = down(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    b.right = down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    b.up = down(SDL_CONTROLLER_BUTTON_DPAD_UP);
    b.down = down(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    b.south = down(SDL_CONTROLLER_BUTTON_A);
    b.west = down(SDL_CONTROLLER_BUTTON_X);
    b.east = down(SDL_CONTROLLER_BUTTON_B);
    b.stick_x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    return savestate_menu_pad_bits(b);
}

void savestate_menu_fill_osd_panels(OsdPanels *panels) {
    if (!panels) return;
    panels->savestate_menu_needs_present = psx_savestate_menu_needs_present;
    panels->savestate_menu_image = psx_savestate_menu_overlay_image;
}

// Clears only the pad edges and the repeat timer; the open flag, slot and opening key are cleared
// by frame_body_reset.
void savestate_menu_loop_reset() { s_nav = PadNav{}; }
