/*
 * Lets an optional callback per slot choose between analog and digital. Resolving collects stick
 * and d-pad activity from the permitted sources into a request, and the asking step calls the
 * callback and validates its answer. The callback table is the shared state that both steps
 * consult.
 */
#include "devices/pads/pad_policy.h"

#include <cmath>
#include <cstdio>

#include "devices/pads/controller_settings.h"
#include "devices/pads/pad_devices.h"
#include "devices/pads/pad_gamepad.h"
#include "devices/pads/psx_keybinds.h"

PsxControllerPolicy g_mod_controller_policy[4] = {{nullptr, kPadModeAnalog, 0},
                                                  {nullptr, kPadModeAnalog, 0},
                                                  {nullptr, kPadModeAnalog, 0},
                                                  {nullptr, kPadModeAnalog, 0}};

namespace {

// These are bits 4 to 7 of the active-low word. With Up held the word is 0xFFEF, the masked value
// 0xE0 differs from 0xF0, and the d-pad counts as pressed.
constexpr uint16_t kDpadBits = 0x00F0;

const PsxControllerPolicy kNoPolicy{nullptr, kPadModeAnalog, 0};

bool stick_off_centre(SDL_GameController *pad, int deadzone) {
    const double x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > deadzone;
}

bool dpad_pressed(uint16_t word) { return (word & kDpadBits) != kDpadBits; }

// The result is OR-ed into the flag, so one active gamepad is enough and a later idle one cannot
// clear it.
void any_stick(SDL_GameController *pad, const char *, void *user) {
    *static_cast<bool *>(user) |= stick_off_centre(pad, controller_deadzone);
}

void any_dpad(SDL_GameController *pad, const char *guid, void *user) {
    *static_cast<bool *>(user) |= dpad_pressed(controller_pad_buttons(controller_map_for_guid(guid), pad, true, 0));
}

}  // namespace

void controller_policy_reset() {
    for (PsxControllerPolicy &p : g_mod_controller_policy) p = kNoPolicy;
}

int controller_policy_resolve_mode(int slot, int player, int default_mode, PadSources sources,
                                   const PlayerInput &record, uint16_t buttons, const uint8_t sticks[4]) {
    if (slot < 0 || slot > 3 || !g_mod_controller_policy[slot].callback) return default_mode;
    // The request carries just 1 or 2: a default of 0 is presented as analog, while the fallback
    // below still returns the caller's 0.
    const int dflt = default_mode == kPadModeDigital ? kPadModeDigital : kPadModeAnalog;
    PsxPadPolicyRequest req{};
    req.size = sizeof req;
    req.player = uint32_t(player);
    req.slot = uint32_t(slot);
    req.default_mode = req.mode = uint32_t(dflt);
    req.buttons = buttons;
    req.lx = sticks[0], req.ly = sticks[1], req.rx = sticks[2], req.ry = sticks[3];

    const int index = player - 1;
    SDL_GameController *own = nullptr;
    if (sources.own_device && record.source == kPlayerSourceGamepad && index >= 0 && index < 4)
        own = g_player_devices[index].gamepad;
    // The player's own gamepad is tested first, with the player's dead zone; the wider scan runs
    // only when that found nothing. The keyboard can raise the d-pad flag but not the analog one.
    bool analog = own && stick_off_centre(own, player_deadzone(record));
    if (!analog && sources.every_gamepad) for_each_sdl_gamepad(any_stick, &analog);
    bool dpad = own && dpad_pressed(controller_pad_buttons(controller_map_for(index), own, true, record.deadzone));
    if (!dpad && sources.every_gamepad) for_each_sdl_gamepad(any_dpad, &dpad);
    if (!dpad && sources.keyboard) dpad = psx_keybinds_dpad_active(pad_keyboard_state(), player) != 0;
    req.analog_active = analog;
    req.dpad_active = dpad;

    return controller_policy_ask(slot, &req, default_mode);
}

int controller_policy_ask(int slot, PsxPadPolicyRequest *request, int default_mode) {
    if (slot < 0 || slot > 3 || !g_mod_controller_policy[slot].callback) return default_mode;
    // Only the return value counts; a change the callback makes to request->mode is not read back.
    const uint32_t mode = g_mod_controller_policy[slot].callback(request);
    if (mode == kPadModeAnalog || mode == kPadModeDigital) return int(mode);
    std::fprintf(stderr, "psxtovrel: mod controller policy returned invalid mode %u (player %u)\n", mode,
                 request->player);
    return default_mode;
}
