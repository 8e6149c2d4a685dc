/*
 * Turns the local players' devices into a button word, four stick bytes and a pad type once per
 * frame, and puts them behind the serial port. Normal sampling walks the slots and merges the
 * player's own device, the keyboard bindings and, for the developer slot, every gamepad; the
 * override path derives the same values from a given word. Both end in write_port, which also
 * notes the pad for the self-check. Button words are active low, a clear bit meaning pressed, so
 * sources are combined with AND.
 */
#include "frontend/frame/pad_sampling.h"

#include <algorithm>

#include "devices/pads/controller_settings.h"
#include "devices/pads/pad_capture.h"
#include "devices/pads/pad_devices.h"
#include "devices/pads/pad_gamepad.h"
#include "devices/pads/psx_keybinds.h"
#include "devices/pads/psx_stick.h"
#include "devices/sio/sio.h"
#include "frontend/frame/host_time.h"
#include "frontend/frame/input_guard.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/session/psx_netplay.h"
#include "state/selfcheck/psx_selfcheck.h"

namespace {

constexpr uint16_t kReleased = 0xFFFF;
constexpr uint8_t kCentre = 0x80;
constexpr uint16_t kUp = 0x0010, kRight = 0x0020, kDown = 0x0040, kLeft = 0x0080;
// Confirm keys that must be let go before a guard ends: Return, keypad Enter,
// Space and L.
constexpr int kGuardKeys[] = {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE, SDL_SCANCODE_L};

// Only ever sets the flag, so one held button on any gamepad survives the visits to the others.
void any_button(SDL_GameController *pad, const char *, void *user) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++)
        if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b))) *static_cast<bool *>(user) = true;
}

// A null keyboard state skips both keyboard checks, and only gamepad buttons can then report a
// press.
bool anything_pressed() {
    if (const uint8_t *keys = pad_keyboard_state()) {
        for (int sc : kGuardKeys)
            if (keys[sc]) return true;
        if (pad_keyboard_word(1) != kReleased) return true;
    }
    bool held = false;
    for_each_sdl_gamepad(any_button, &held);
    return held;
}

// The savestate input guard: true while this frame's input is held back.
bool guard_holds() {
    // Tested first so that the devices are scanned only while a guard is armed.
    if (!host_input_guard_armed()) return false;
    return host_input_guard_active(psx_host_mono_ms(), anything_pressed());
}

// State handed through the gamepad callbacks' void pointer. `sticks` points at the caller's four
// bytes, which are changed in place.
struct DevMerge {
    bool analog;
    uint16_t word;
    uint8_t *sticks;
};

void merge_buttons(SDL_GameController *pad, const char *guid, void *user) {
    DevMerge &m = *static_cast<DevMerge *>(user);
    // AND keeps the presses of all pads: 0xFFEF from one and 0xBFFF from another give 0xBFEF.
    m.word &= controller_pad_buttons(controller_map_for_guid(guid), pad, m.analog, 0);
}

// The last off-centre stick of any gamepad wins.
void merge_sticks(SDL_GameController *pad, const char *, void *user) {
    DevMerge &m = *static_cast<DevMerge *>(user);
    for (int stick = 0; stick < 2; stick++) {
        uint8_t x, y;
        // Stick 0 reads SDL axes 0 and 1, stick 1 axes 2 and 3, and the same indices serve for the
        // output bytes: left x, left y, right x, right y.
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(stick * 2)),
                               SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(stick * 2 + 1)),
                               controller_deadzone, controller_anti_deadzone, &x, &y);
        // A stick at rest writes nothing, so an idle gamepad does not cancel the deflection of
        // another.
        if (x != kCentre || y != kCentre) m.sticks[stick * 2] = x, m.sticks[stick * 2 + 1] = y;
    }
}

// The offline frame the pads of this sampling belong to (the Start
// consumer's tick offline).
uint32_t s_offline_frame;

// The frame's pad goes into the port and is noted for the self-check's recording.
void write_port(int slot, uint16_t word, const uint8_t sticks[4], bool analog) {
    psx_start_consumer_note(slot, s_offline_frame, word);
    sio_set_pad_state_slot(slot, word);
    sio_set_pad_sticks(slot, sticks[0], sticks[1], sticks[2], sticks[3]);
    sio_request_pad_type(slot, analog);
    psx_selfcheck_note_pad(slot, word, sticks[0], sticks[1], sticks[2], sticks[3], analog);
}

// Slots count from 0, while the keyboard and policy calls take players from 1. The pad type is
// settled before anything is merged because the gamepad button mapping depends on it.
void sample_slot(int slot, bool dev) {
    const PlayerInput &p = g_players[slot];
    const int player = slot + 1;
    const PadSources sources{uint8_t(p.source != kPlayerSourceNone), 1, uint8_t(dev)};
    PadFirstLook look = pad_first_look(slot);
    const bool analog = controller_policy_resolve_mode(slot, player, look.default_mode, sources, p, look.buttons,
                                                       look.sticks) == kPadModeAnalog;
    // The guard changes buttons and sticks only; the resolved pad type is still written, so the
    // game does not see a different controller. The first slot whose check ends the guard ends it
    // for the slots after it too.
    if (guard_holds()) {
        const uint8_t centred[4] = {kCentre, kCentre, kCentre, kCentre};
        write_port(slot, kReleased, centred, analog);
        return;
    }
    uint16_t device = kReleased;
    if (p.source == kPlayerSourceKeyboard)
        device = pad_keyboard_word(player);
    else if (p.source == kPlayerSourceGamepad)
        device = pad_device_buttons(slot, analog);
    // The player's key bindings count whatever the source is, so a gamepad player can press keys
    // as well. For a keyboard player the AND is of two equal readings and changes nothing.
    DevMerge merge{analog, uint16_t(pad_keyboard_word(player) & device), look.sticks};
    if (dev) for_each_sdl_gamepad(merge_buttons, &merge);
    if (!analog) {
        std::fill(look.sticks, look.sticks + 4, kCentre);
    } else {
        // The keyboard goes first: an off-centre developer gamepad merged afterwards overrides it.
        psx_keybinds_sticks(pad_keyboard_state(), player, look.sticks);
        if (dev) for_each_sdl_gamepad(merge_sticks, &merge);
    }
    write_port(slot, merge.word, look.sticks, analog);
}

}  // namespace

void sample_pad_into_sio() {
    // Taken once before the loop, so all slots of this sampling are noted under the same frame.
    if (psx_start_consumer_enabled()) s_offline_frame = psx_start_consumer_offline_frame();
    // A count of 0 still samples slot 0, and 6 stops at the four slots there are.
    const int n = std::clamp(g_offline_pad_count, 1, 4);
    const bool dev = dev_any_input_enabled() != 0;
    for (int slot = 0; slot < n; slot++) {
        const bool dev_slot = dev && slot == 0;
        if (g_players[slot].source == kPlayerSourceNone && !dev_slot) continue;
        sample_slot(slot, dev_slot);
    }
}

// No device is read here. The pad type comes from player 1's settings: a keyboard means digital,
// no source with developer input on means analog, and a registered policy callback has the final
// say.
void apply_input_override_to_sio(uint16_t word) {
    const PlayerInput &p = g_players[0];
    int mode = p.pad_mode;
    if (p.source == kPlayerSourceKeyboard)
        mode = kPadModeDigital;
    else if (p.source == kPlayerSourceNone && dev_any_input_enabled())
        mode = kPadModeAnalog;
    bool analog;
    if (g_mod_controller_policy[0].callback) {
        const int dflt = mode == kPadModeDigital ? kPadModeDigital : kPadModeAnalog;
        PsxPadPolicyRequest req{};
        req.size = sizeof req;
        req.player = 1;
        req.default_mode = req.mode = uint32_t(dflt);
        // With no direction held all four bits are set, 0x00F0. Up held leaves 0x00E0 of word
        // 0xFFEF, which differs, so the d-pad counts as active.
        req.dpad_active = (word & (kUp | kRight | kDown | kLeft)) != (kUp | kRight | kDown | kLeft);
        req.buttons = word;
        req.lx = req.ly = req.rx = req.ry = kCentre;
        analog = controller_policy_ask(0, &req, dflt) == kPadModeAnalog;
    } else {
        analog = p.source != kPlayerSourceKeyboard && mode == kPadModeAnalog;
    }
    uint8_t sticks[4] = {kCentre, kCentre, kCentre, kCentre};
    if (analog) {
        // Opposite directions do not cancel: right wins over left, and down over up below. Word
        // 0xFFDF has right held and gives x = 0xFF.
        sticks[0] = !(word & kRight) ? 0xFF : !(word & kLeft) ? 0x00 : kCentre;
        sticks[1] = !(word & kDown) ? 0xFF : !(word & kUp) ? 0x00 : kCentre;
    }
    write_port(0, word, sticks, analog);
}

void set_pad_word_noted(int slot, uint16_t word) {
    sio_set_pad_state_slot(slot, word);
    uint8_t sticks[4];
    // The sticks are read back from the port so that the self-check's note describes the whole pad
    // although only the word changed.
    sio_get_pad_sticks(slot, sticks);
    psx_selfcheck_note_pad(slot, word, sticks[0], sticks[1], sticks[2], sticks[3], sio_get_pad_analog(slot));
}

void refresh_player_devices() { refresh_player_devices_ports(!psx_netplay_active()); }

void player_gamepad_gone(int32_t instance) {
    if (player_gamepad_removed(instance)) refresh_player_devices();
}
