/*
 * Decides for each SDL event whether the interface gets it or a running binding capture uses it
 * up. With no capture the event passes through; otherwise exactly one handler, chosen from the
 * model's capture flags, sees it, and events that do not fit are swallowed. A handler stores the
 * binding and then ends the capture or moves Map All on. launcher_poll_dpad_capture does the same
 * for D-pad inputs from the polled pad state.
 */
#include "launcher/platform/launcher_event_route.h"

#include <bitset>

#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"
#include "launcher/platform/launcher_capture.h"
#include "launcher/platform/launcher_platform.h"

namespace {

// The D-pad buttons the first four PlayStation inputs (Up, Down, Left, Right) take.
constexpr int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
// Used by the assist capture, which does not accept this button alone, so that it can be held
// while a second one completes a chord.
constexpr int kBackButton = SDL_CONTROLLER_BUTTON_BACK;

bool is_esc(const SDL_Event &e) { return e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE; }
bool is_pad_button(const SDL_Event &e) { return e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN; }
bool route_is_psx(const LauncherModel *m) { return launcher_profile_is(m, "psx"); }
// A row counted from 0. The launcher_binds calls take a player counted from 1, hence the added 1
// at each call.
int row(const LauncherModel *m) { return m->player < 0 ? 0 : m->player > 7 ? 7 : m->player; }

void end_all(LauncherModel *m) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

// Called after each accepted binding. Map All starts its next input here; a single capture simply
// ends.
void advance_or_end(LauncherModel *m) {
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// Stores the keycode with its modifiers. Escape cancels and so cannot be captured as a hotkey.
void hotkey_capture(LauncherModel *m, const SDL_Event &e) {
    if (e.type != SDL_KEYDOWN) return;
    if (is_esc(e)) {
        launcher_model_cancel_capture(m);
        launcher_model_cancel_hk_capture(m);
        return;
    }
    const int sc = e.key.keysym.scancode;
    // The eight modifier scancodes are consecutive from left Ctrl to right GUI, so one range test
    // covers them.
    if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return;  // a modifier alone: wait for the key it goes with
    launcher_binds_set_hotkey(m, m->hotkey_index, e.key.keysym.sym, e.key.keysym.mod);
    launcher_model_cancel_hk_capture(m);
}

void camera_capture(LauncherModel *m, const SDL_Event &e) {
    if (e.type != SDL_KEYDOWN) return;
    if (is_esc(e)) {
        end_all(m);
        return;
    }
    // Stores the scancode without modifiers, so a modifier key alone is accepted here, unlike in a
    // hotkey capture.
    launcher_binds_set_camera(m, m->camera_index, e.key.keysym.scancode);
    launcher_model_cancel_camera_capture(m);
}

void keyboard_capture(LauncherModel *m, const SDL_Event &e) {
    const int player = row(m) + 1;
    // Some rows take pad input even though the capture was not started as a pad capture; for
    // these, keys are ignored, except Escape, which is handled earlier.
    if (launcher_binds_wants_pad_capture(m, player)) {
        if (e.type == SDL_CONTROLLERBUTTONDOWN) {
            launcher_binds_set_field(m, player, m->capture_index, 0, 2, e.cbutton.button);
            launcher_model_cancel_capture(m);
        } else if (e.type == SDL_CONTROLLERAXISMOTION &&
                   (e.caxis.value > kLauncherAxisThreshold || e.caxis.value < -kLauncherAxisThreshold)) {
            // Field kind 3 is the positive half of an axis and 4 the negative half; kind 2 above
            // is a button.
            launcher_binds_set_field(m, player, m->capture_index, 0, e.caxis.value > 0 ? 3 : 4, e.caxis.axis);
            launcher_model_cancel_capture(m);
        }
        return;
    }
    const bool multi_slot = m->profile && m->profile->key_slots > 1;
    // While the mouse may be bound, its events end here. Movement, wheel and releases are
    // swallowed, and only a press of buttons 1 to 5 binds.
    if (multi_slot && m->capture_mouse_ok &&
        (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEMOTION ||
         e.type == SDL_MOUSEWHEEL)) {
        if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button >= 1 && e.button.button <= 5) {
            // Mouse buttons share the number space of the keys: the left button, 1, is stored as
            // 513, above SDL's scancode range.
            launcher_binds_set_button_slot(m, player, m->capture_index, m->capture_alt_slot, 512 + e.button.button);
            advance_or_end(m);
        }
        return;
    }
    // Key repeats are ignored during Map All, or one held key would fill input after input.
    if (e.type != SDL_KEYDOWN || (e.key.repeat && m->map_all_active)) return;
    const int sc = e.key.keysym.scancode;
    if (m->assist_capture && launcher_binds_shortcut_key(m, m->capture_index)) {
        // A [KeyMap] shortcut takes a key with its modifiers, as a hotkey does.
        if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return;
        launcher_binds_set_shortcut_key(m, m->capture_index, e.key.keysym.sym, e.key.keysym.mod);
    } else if (m->assist_capture)
        launcher_model_set_captured_key(m, sc);
    else if (route_is_psx(m))
        launcher_binds_set_button_slot(m, player, m->capture_index, m->capture_alt_slot, sc);
    else if (multi_slot)
        launcher_binds_set_field(m, player, m->capture_index, 0, 1, sc);
    else
        launcher_binds_set_button(m, player, m->capture_index, sc);
    advance_or_end(m);
}

// Packs the control into one number with separate ranges: 1 + button for a single button, 100 and
// up for an axis direction, 1000 + mask for a chord. Buttons 0 and 4 held together give mask 17
// and code 1017.
void assist_pad_capture(LauncherModel *m, const SDL_Event &e) {
    int code = -1;
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        // The button just pressed is added because the polled mask may not contain it yet.
        const uint32_t mask =
            launcher_input_gamepad_button_mask(launcher_input_id_from_sdl(e.cbutton.which)) | (1u << e.cbutton.button);
        if (std::bitset<32>(mask).count() > 1)
            code = 1000 + int(mask);
        else if (e.cbutton.button != kBackButton)  // Select alone starts a chord
            code = 1 + e.cbutton.button;
    } else if (e.type == SDL_CONTROLLERAXISMOTION &&
               (e.caxis.value >= kLauncherAxisThreshold || e.caxis.value <= -kLauncherAxisThreshold)) {
        // Each axis takes two codes, negative first: axis 1 gives 102 when pushed negative and 103
        // when positive.
        code = 100 + 2 * e.caxis.axis + (e.caxis.value > 0 ? 1 : 0);
    }
    if (code < 0) return;
    launcher_model_set_captured_pad(m, code);
    launcher_model_cancel_capture(m);
}

void pad_binding_capture(LauncherModel *m, const SDL_Event &e) {
    const bool button = e.type == SDL_CONTROLLERBUTTONDOWN, axis = e.type == SDL_CONTROLLERAXISMOTION;
    if (!button && !axis) return;
    const int32_t which = launcher_input_id_from_sdl(button ? e.cbutton.which : e.caxis.which);
    const int r = row(m), input = m->capture_index;
    // On the PlayStation profile only the selected player's own pad may bind; instance 0 means the
    // row has none. Other profiles accept any pad.
    if (route_is_psx(m) && (m->pad_instance[r] == 0 || m->pad_instance[r] != which)) return;
    // The event that finds the pad at rest only lifts the wait and is not bound itself.
    if (m->capture_wait_rest) {
        if (launcher_input_gamepad_at_rest(which)) m->capture_wait_rest = false;
        return;
    }
    if (button) {
        const int b = e.cbutton.button;
        // The range test relies on SDL numbering the four D-pad buttons consecutively in the order
        // of kExpect.
        const bool dpad = b >= kExpect[0] && b <= kExpect[3];
        // The first four inputs accept only their own D-pad direction, and the others refuse the
        // D-pad. Input 0 takes Up and ignores a press of Down.
        if (route_is_psx(m) && ((input >= 0 && input < 4) ? b != kExpect[input] : dpad)) return;
        launcher_binds_set_pad_button(m, r + 1, input, 1, b, 0);
    } else {
        const int v = e.caxis.value, a = e.caxis.axis;
        // Small stick movement below the threshold is ignored, so drift does not bind an axis.
        if (v < kLauncherAxisThreshold && v > -kLauncherAxisThreshold) return;
        if (route_is_psx(m) && !(input >= 16 && input <= 23) && a <= 3)
            return;  // the sticks bind only the stick directions; the triggers bind anything
        // Kind 2 is an axis with its direction as 1 or -1; kind 1 above is a button, which has no
        // direction.
        launcher_binds_set_pad_button(m, r + 1, input, 2, a, v > 0 ? 1 : -1);
    }
    advance_or_end(m);
}

}  // namespace

bool launcher_any_capture(const LauncherModel *m) {
    return m && (m->capture_active || m->hotkey_capture_active || m->camera_capture_active);
}

// Returns true when the event should go on to the interface and false when a capture has used it
// up.
bool launcher_route_event(LauncherModel *m, LauncherPlatform *p, LauncherRouteState *state, const SDL_Event &e) {
    // Recorded before any capture is looked at, so the window can be closed while one is waiting.
    if (p && (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)))
        p->quit_requested = 1;
    if (!m || !launcher_any_capture(m)) {
        if (state && is_pad_button(e)) state->pad_nav_armed = true;
        return true;
    }
    // capture_active wins over the hotkey and camera flags, so each of these runs only when no
    // input capture is active.
    if (m->hotkey_capture_active && !m->capture_active) {
        hotkey_capture(m, e);
        return false;
    }
    if (m->camera_capture_active && !m->capture_active) {
        camera_capture(m, e);
        return false;
    }
    // Escape is taken before the device is considered, so it also ends pad captures and Map All,
    // and cannot be bound to an input.
    if (is_esc(e)) {
        end_all(m);
        return false;
    }
    if (!m->capture_pad)
        keyboard_capture(m, e);
    else if (m->assist_capture)
        assist_pad_capture(m, e);
    else
        pad_binding_capture(m, e);
    return false;
}

// Covers PlayStation inputs 0 to 3 only, for a D-pad press that shows in the polled state. If an
// event already bound the press, Map All's next capture waits for rest, so the same press is not
// bound twice.
void launcher_poll_dpad_capture(LauncherModel *m) {
    if (!m || !m->capture_active || !m->capture_pad || m->assist_capture || !route_is_psx(m)) return;
    const int r = row(m), id = m->pad_instance[r];
    if (id == 0) return;
    if (m->capture_wait_rest && launcher_input_gamepad_at_rest(id)) m->capture_wait_rest = false;
    const int input = m->capture_index;
    // Only the direction that belongs to the input counts: for Up, button 11, the tested bit is 1
    // << 11, or 2048.
    if (m->capture_wait_rest || input < 0 || input > 3 ||
        !(launcher_input_gamepad_button_mask(id) & (1u << kExpect[input])))
        return;
    launcher_binds_set_pad_button(m, r + 1, input, 1, kExpect[input], 0);
    advance_or_end(m);
}
