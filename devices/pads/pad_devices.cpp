/*
 * Binds SDL game controllers to the four players and links them to the console port: connection
 * and mode go out to the sio code, motor values come back from it. The refresh opens a pad for
 * each gamepad player lacking one and writes its GUID into the player's device_name, which later
 * selects the button map. A second pool, s_extra_pads, holds pads opened only for the walk over
 * every gamepad. When a player's pad is removed all handles in both sets are closed, so the caller
 * has to refresh before players have pads again.
 */
#include "devices/pads/pad_devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/pads/controller_settings.h"
#include "devices/pads/pad_gamepad.h"
#include "devices/pads/pad_policy.h"
#include "devices/sio/sio.h"
#include "platform/env/psx_env.h"

PlayerDevice g_player_devices[4];

namespace {

constexpr uint8_t kCentre = 0x80;
// Length of one rumble request. The update renews it on each call while a motor runs, so the
// motors stop by themselves about 100 ms after the calls cease.
constexpr uint32_t kRumbleMs = 100;

// Gamepads opened for the every-gamepad checks (none of them a player's own
// request); kept open until SDL removes them.
constexpr int kMaxExtraPads = 16;
SDL_GameController *s_extra_pads[kMaxExtraPads];

void guid_string(int device_index, char *out, int size) {
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), out, size);
}

// Compares instance ids rather than GUIDs, because two pads of the same model can share a GUID;
// the second of them stays available to another player.
bool held_by_other(int index, SDL_JoystickID id) {
    for (int i = 0; i < 4; i++)
        if (i != index && g_player_devices[i].gamepad && g_player_devices[i].joystick_id == id) return true;
    return false;
}

// The SDL device index to open for a player, or -1.
int pick_device(int index) {
    const char *wanted = g_players[index].device_name;
    int first = -1;
    for (int j = 0; j < SDL_NumJoysticks(); j++) {
        if (!SDL_IsGameController(j) || held_by_other(index, SDL_JoystickGetDeviceInstanceID(j))) continue;
        char guid[40];
        guid_string(j, guid, sizeof guid);
        // An exact GUID match wins at once, even after other free pads were seen. SDL writes GUIDs
        // in lower-case hex, so a stored one must have that form to match.
        if (wanted[0] && std::strcmp(guid, wanted) == 0) return j;
        if (first < 0) first = j;
    }
    return first;
}

void open_for(int index) {
    const int j = pick_device(index);
    if (j < 0) return;
    SDL_GameController *pad = SDL_GameControllerOpen(j);
    if (!pad) return;
    PlayerDevice &d = g_player_devices[index];
    // Starting from a fresh record clears the last motor values and the refusal flag, so a newly
    // opened pad can log its own rumble refusal.
    d = PlayerDevice{};
    d.gamepad = pad;
    d.joystick_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    // When the wanted pad was absent and another was taken, this replaces the stored GUID. From
    // then on the map lookup and the next pick both follow the pad actually opened.
    guid_string(j, g_players[index].device_name, sizeof g_players[index].device_name);
    const char *name = SDL_GameControllerName(pad);
    std::printf("psxtovrel runtime: opened controller for slot: %s\n", name && name[0] ? name : "(unnamed)");
}

// Pads in the port: plugged in, analog or digital, configurable.
void tell_port(int index) {
    const PlayerInput &p = g_players[index];
    const PsxControllerPolicy &policy = g_mod_controller_policy[index];
    // The player's own mode is only a starting value: a policy callback overrides it, and without
    // one a keyboard, or a multitap not set to analog, forces digital.
    int mode = p.pad_mode;
    if (policy.callback)
        mode = policy.initial_mode;
    else if (p.source == kPlayerSourceKeyboard || (sio_pad_on_multitap(index) && !sio_get_multitap_analog()))
        mode = kPadModeDigital;
    // Player 1 listening to every gamepad is plugged in without a source of
    // its own, as at boot; otherwise a device refresh would unplug it.
    const bool connected = p.source != kPlayerSourceNone || (index == 0 && dev_any_input_enabled());
    sio_set_pad_connected(index, connected);
    sio_set_pad_analog(index, mode == kPadModeAnalog, kCentre, kCentre, kCentre, kCentre);
    sio_set_pad_config_capable(index, policy.callback ? policy.config_capable != 0 : mode != kPadModeDigital);
}

SDL_GameController *extra_pad(int device_index) {
    // SDL finds a pad that is already open, a player's or one from the pool, so it is neither
    // opened again nor given a second slot.
    SDL_GameController *pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(device_index));
    if (pad) return pad;
    for (SDL_GameController *&slot : s_extra_pads) {
        if (slot) continue;
        slot = SDL_GameControllerOpen(device_index);
        return slot;
    }
    return nullptr;  // more gamepads than anyone plays with: skip the rest
}

bool rumble_trace() { return psx_env_flag(PsxEnv::PSX_RUMBLE_TRACE) != 0; }

}  // namespace

int player_deadzone(const PlayerInput &player) { return player.deadzone >= 1 ? player.deadzone : controller_deadzone; }

// Players are served in index order, so when two want the same free pad the lower index gets it.
// Without set_port_flags the port's state is left untouched.
void refresh_player_devices_ports(bool set_port_flags) {
    for (int i = 0; i < 4; i++) {
        if (g_players[i].source == kPlayerSourceGamepad) {
            if (!g_player_devices[i].gamepad) open_for(i);
        } else {
            close_player_gamepad(i);
        }
        if (set_port_flags) tell_port(i);
    }
}

void close_player_gamepad(int index) {
    PlayerDevice &d = g_player_devices[index];
    if (d.gamepad) {
        if (d.rumble_on) SDL_GameControllerRumble(d.gamepad, 0, 0, 0);
        SDL_GameControllerClose(d.gamepad);
    }
    d = PlayerDevice{};
}

void close_player_gamepads() {
    for (int i = 0; i < 4; i++) close_player_gamepad(i);
    // The every-gamepad handles go too; the next walk reopens what is left.
    for (SDL_GameController *&pad : s_extra_pads) {
        // SDL counts opens of a device, so a pad held by both this pool and a player needs one
        // close for each.
        if (pad) SDL_GameControllerClose(pad);
        pad = nullptr;
    }
}

bool player_gamepad_removed(int32_t instance) {
    for (SDL_GameController *&pad : s_extra_pads) {
        if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == instance) {
            SDL_GameControllerClose(pad);
            pad = nullptr;
        }
    }
    bool mine = false;
    // Matches on the stored id, not the handle, so it doesn't depend on the pool's handle closed
    // just above.
    for (const PlayerDevice &d : g_player_devices) mine |= d.gamepad && d.joystick_id == instance;
    if (mine) close_player_gamepads();
    return mine;
}

const PsxControllerMap &controller_map_for_guid(const char *guid) {
    // The reference returned below points into the map store, so it should not be kept across a
    // reload of the mapping.
    const PsxControllerMap *own = guid && guid[0] ? controller_maps_by_guid.find(guid) : nullptr;
    return own ? *own : controller_map;
}

const PsxControllerMap &controller_map_for(int index) { return controller_map_for_guid(g_players[index].device_name); }

void pad_sticks_for(int index, uint8_t out[4]) {
    controller_pad_sticks(controller_map_for(index), g_player_devices[index].gamepad, player_deadzone(g_players[index]),
                          out);
}

void for_each_sdl_gamepad(PadVisit visit, void *user) {
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    for (int j = 0; j < SDL_NumJoysticks(); j++) {
        if (!SDL_IsGameController(j)) continue;
        // This may be a player's own handle, so the visitor must not close it.
        SDL_GameController *pad = extra_pad(j);
        if (!pad) continue;
        char guid[40];
        guid_string(j, guid, sizeof guid);
        visit(pad, guid, user);
    }
}

void update_controller_rumble() {
    for (int i = 0; i < 4; i++) {
        PlayerDevice &d = g_player_devices[i];
        if (!d.gamepad) continue;
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(i, &small, &large);
        const uint8_t small_on = small ? 1 : 0;
        const bool running = small_on || large;
        const bool changed = small_on != d.rumble_small || large != d.rumble_large;
        // Skips only a motor pair that was and still is at rest. A steady rumble passes, to be
        // renewed, and so does the change to zero, which stops the device.
        if (!changed && !running && !d.rumble_on) continue;
        if (changed && rumble_trace())
            std::printf("psxtovrel rumble: slot=%d small=%u large=%u\n", i + 1, small_on, large);
        d.rumble_small = small_on;
        d.rumble_large = large;
        d.rumble_on = running;
        // Multiplying by 257 spreads a byte over 16 bits exactly: 128 gives 32896 and 255 gives
        // 65535. The small motor has no strength, so it is either off or full.
        const uint16_t low = uint16_t(large * 257), high = small_on ? 0xFFFF : 0;
        if (SDL_GameControllerRumble(d.gamepad, low, high, running ? kRumbleMs : 0) != 0 && !d.rumble_refused) {
            d.rumble_refused = 1;
            std::fprintf(stderr, "psxtovrel runtime: controller for slot %d rejected rumble: %s\n", i + 1,
                         SDL_GetError());
        }
    }
}

namespace {
// Only the pointer is kept, so an injected array must outlive its use. It is indexed by SDL
// scancode, like SDL's own.
const uint8_t *s_keyboard_override;
}

const uint8_t *pad_keyboard_state() {
    return s_keyboard_override ? s_keyboard_override : SDL_GetKeyboardState(nullptr);
}

void pad_set_keyboard_state(const uint8_t *keys) { s_keyboard_override = keys; }
