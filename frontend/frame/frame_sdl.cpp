// The SDL side of the frame services: events, the window, the keyboard.
#include "frontend/frame/frame_sdl.h"

#include <SDL2/SDL.h>

#include <initializer_list>

#include "devices/pads/host_keymap.h"
#include "devices/pads/pad_devices.h"
#include "devices/pads/pad_gamepad.h"
#include "devices/pads/pad_policy.h"
#include "devices/pads/psx_keybinds.h"
#include "frontend/boot/host_bringup.h"

namespace {

// Pad word bits (active-low) that steer the rewind browser.
constexpr uint16_t kPadSelect = 1u << 0, kPadR3 = 1u << 2, kPadRight = 1u << 5, kPadLeft = 1u << 7;
constexpr uint16_t kPadCircle = 1u << 13, kPadCross = 1u << 14;
// A little under half of SDL's axis range of -32768..32767. The tests against it are strict, so a
// reading of exactly 16000 is still no direction.
constexpr int kStickPush = 16000;  // stick travel that counts as a direction

int keys_down(const Uint8 *k, std::initializer_list<SDL_Scancode> keys) {
    for (SDL_Scancode c : keys)
        if (k[c]) return 1;
    return 0;
}

}  // namespace

int frame_sdl_events_ready() { return SDL_WasInit(SDL_INIT_EVENTS) != 0; }

int frame_sdl_poll_event(FrameEvent *out) {
    if (!frame_sdl_events_ready()) return 0;
    SDL_Event e;
    // Events without a frame meaning are swallowed here, so a return of 0 means the queue is
    // empty, not that the next event was uninteresting. The output is cleared for each event
    // taken, so fields that its kind does not set read as zero.
    while (SDL_PollEvent(&e)) {
        *out = FrameEvent{};
        switch (e.type) {
            case SDL_QUIT: out->kind = kFrameEventQuit; return 1;
            case SDL_CONTROLLERDEVICEADDED:
                out->kind = kFrameEventPadAdded;
                out->instance = e.cdevice.which;
                return 1;
            case SDL_CONTROLLERDEVICEREMOVED:
                out->kind = kFrameEventPadRemoved;
                out->instance = e.cdevice.which;
                return 1;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                out->kind = e.type == SDL_KEYDOWN ? kFrameEventKeyDown : kFrameEventKeyUp;
                out->keycode = e.key.keysym.sym;
                out->scancode = e.key.keysym.scancode;
                out->mods = e.key.keysym.mod;
                out->repeat = e.key.repeat;
                return 1;
            default: break;  // other events mean nothing to the frame body
        }
    }
    return 0;
}

int frame_sdl_window_exists() { return sdl_window != nullptr; }

int frame_sdl_toggle_fullscreen() {
    if (!sdl_window) return 0;
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this one test
    // recognises both kinds of fullscreen. The flags are read before the switch, and the return
    // value is the opposite of what they showed.
    bool full = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(sdl_window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    return full ? 0 : 1;
}

int frame_sdl_turbo_key_held() {
    if (!frame_sdl_events_ready()) return 0;
    if (sdl_window && !(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS)) return 0;
    return host_keymap_down(kHostKeyTurbo, SDL_GetKeyboardState(nullptr), SDL_GetModState());
}

void frame_sdl_update_gamepads() {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerUpdate();
}

void frame_sdl_set_title(const char *title) {
    if (sdl_window) SDL_SetWindowTitle(sdl_window, title);
}
// The text belongs to SDL: a caller that needs it past the next title change must copy it.
const char *frame_sdl_title() { return sdl_window ? SDL_GetWindowTitle(sdl_window) : ""; }

// A cleared bit is a pressed button, so the idle word 0xFFFF gives 0. With Left and Circle held
// the word is 0xDF7F, which gives kNavLeft | kNavCancel, 9.
int rewind_nav_from_pad_word(uint16_t w) {
    int nav = 0;
    if (!(w & kPadLeft)) nav |= kNavLeft;
    if (!(w & kPadRight)) nav |= kNavRight;
    if (!(w & kPadCross)) nav |= kNavConfirm;
    // The masked bits equal the full mask 0x2005 only while all three buttons are up, so any one
    // of them cancels.
    if ((w & (kPadCircle | kPadSelect | kPadR3)) != (kPadCircle | kPadSelect | kPadR3)) nav |= kNavCancel;
    return nav;
}

namespace {

// Player 1's own gamepad, read directly: D-pad or left stick, South, East,
// Back or the right stick's click.
int gamepad_nav(SDL_GameController *pad) {
    int nav = 0;
    int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < -kStickPush) nav |= kNavLeft;
    if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x > kStickPush) nav |= kNavRight;
    if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_A)) nav |= kNavConfirm;
    if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_B) ||
        SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_BACK) ||
        SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK))
        nav |= kNavCancel;
    return nav;
}

}  // namespace

// ORs together three readings: fixed keys, player 1's bindings and the raw gamepad. Opposite
// directions can therefore be set at once, and the caller has to cope with that.
int frame_sdl_rewind_nav() {
    // The keyboard the pads read (tests give their own).
    const Uint8 *k = pad_keyboard_state();
    int nav = 0;
    // These keys work whatever source player 1 has and however its keys are bound.
    if (k[SDL_SCANCODE_LEFT]) nav |= kNavLeft;
    if (k[SDL_SCANCODE_RIGHT]) nav |= kNavRight;
    if (keys_down(k, {SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE, SDL_SCANCODE_Z, SDL_SCANCODE_A})) nav |= kNavConfirm;
    if (keys_down(k, {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_X, SDL_SCANCODE_B})) nav |= kNavCancel;
    // Player 1's own input, through its bindings.
    const PlayerInput &p1 = g_players[0];
    SDL_GameController *pad = g_player_devices[0].gamepad;
    if (p1.source == kPlayerSourceKeyboard) {
        int word = psx_keybinds_pad_word(k, 1);
        // A negative result is no pad word, so it is dropped before the cast could turn it into
        // button bits.
        if (word >= 0) nav |= rewind_nav_from_pad_word(uint16_t(word));
    } else if (p1.source == kPlayerSourceGamepad && pad) {
        nav |= rewind_nav_from_pad_word(
            controller_pad_buttons(controller_map_for(0), pad, p1.pad_mode == 1, player_deadzone(p1)));
    }
    // Outside the source branches on purpose of reach: a gamepad held in player 1's slot navigates
    // under any source, and by its physical buttons even if the mapping moves them.
    if (pad) nav |= gamepad_nav(pad);
    return nav;
}

void frame_sdl_pad_from_word(uint16_t buttons, PsxNetPad *out) {
    *out = kPsxNetPadNeutral;
    // The buttons come only from the caller's word; the device below supplies nothing but the
    // sticks.
    out->buttons = buttons;
    const PlayerInput &p1 = g_players[0];
    // 128 is the centre of a 0..255 axis and stays in place when neither branch below reads a
    // device.
    uint8_t sticks[4] = {128, 128, 128, 128};
    PadSources sources{};
    if (p1.source == kPlayerSourceGamepad) {
        pad_sticks_for(0, sticks);
        sources.own_device = 1;
    } else if (p1.source == kPlayerSourceKeyboard && frame_sdl_events_ready()) {
        psx_keybinds_sticks(pad_keyboard_state(), 1, sticks);
        sources.keyboard = 1;
    }
    // The policy takes the buttons, the sticks and the source flags, so it must run after the
    // branches that fill them.
    int mode = controller_policy_resolve_mode(0, 1, p1.pad_mode, sources, p1, buttons, sticks);
    // Any mode other than kPadModeAnalog reports 0 here, yet the stick bytes below are copied in
    // every mode.
    out->analog = mode == kPadModeAnalog ? 1 : 0;
    out->lx = sticks[0];
    out->ly = sticks[1];
    out->rx = sticks[2];
    out->ry = sticks[3];
}
