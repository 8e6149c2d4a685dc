/*
 * Polls SDL's game controllers into snapshots and keeps up to eight of them open between polls, in
 * one static table keyed by launcher pad id. A poll opens new pads, reads their gyroscope through
 * a replaceable set of calls and closes pads missing from its own output. The button and rest
 * queries look pads up in that table, so they see a pad only after a poll has opened it. Shutdown
 * closes whatever is still open.
 */
#include "launcher/model/launcher_gamepads.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "launcher/model/launcher_model.h"

namespace {

struct OpenPad {
    int32_t instance_id;
    SDL_GameController *pad;
    int32_t gyro_enabled;
};

// A slot is free when its pad pointer is null.
OpenPad s_open[8];

SDL_GameController *pad_of(void *pad) { return static_cast<SDL_GameController *>(pad); }

const LauncherGyroOps kSdlGyro = {
    [](void *pad) { return int(SDL_GameControllerHasSensor(pad_of(pad), SDL_SENSOR_GYRO)); },
    [](void *pad, int on) {
        return SDL_GameControllerSetSensorEnabled(pad_of(pad), SDL_SENSOR_GYRO, on ? SDL_TRUE : SDL_FALSE);
    },
    [](void *pad, float out[3]) { return SDL_GameControllerGetSensorData(pad_of(pad), SDL_SENSOR_GYRO, out, 3); },
};
const LauncherGyroOps *s_gyro = &kSdlGyro;

OpenPad *find_open(int instance_id) {
    for (OpenPad &s : s_open)
        if (s.pad && s.instance_id == instance_id) return &s;
    return nullptr;
}

void close_slot(OpenPad &s) {
    // The sensor is switched off while the pad is still open; after the close the pointer is dead,
    // and the reset frees the slot.
    if (s.gyro_enabled) s_gyro->set_enabled(s.pad, 0);
    SDL_GameControllerClose(s.pad);
    s = OpenPad{};
}

void read_gyro(OpenPad &slot, bool want, LauncherGamepadState &snap) {
    if (!want) {
        if (slot.gyro_enabled) {
            s_gyro->set_enabled(slot.pad, 0);
            slot.gyro_enabled = 0;
        }
        return;
    }
    // The flag is set only on success, so a pad that failed to enable is tried again at the next
    // poll.
    if (!slot.gyro_enabled && s_gyro->has_gyro(slot.pad) && s_gyro->set_enabled(slot.pad, 1) == 0)
        slot.gyro_enabled = 1;
    float v[3] = {};
    if (slot.gyro_enabled && s_gyro->read(slot.pad, v) == 0) {
        snap.gyro_valid = 1;
        snap.gyro = v[2];
    }
}

}  // namespace

int launcher_input_poll(LauncherGamepadState *out, int capacity, int gyro) {
    if (!out || capacity < 1) return 0;
    const int n = std::min(capacity, 8);
    std::memset(out, 0, sizeof *out * size_t(n));
    // Brings SDL's pad state up to date; the reads that follow report the state as of this call.
    SDL_GameControllerUpdate();
    int written = 0;
    const int joysticks = SDL_NumJoysticks();
    for (int i = 0; i < joysticks && written < n; i++) {
        if (!SDL_IsGameController(i)) continue;
        // Device indexes count plain joysticks too, so the output has its own counter: a pad at
        // index 1 behind a joystick at 0 lands in out[0].
        LauncherGamepadState &snap = out[written++];
        snap.instance_id = launcher_input_id_from_sdl(SDL_JoystickGetDeviceInstanceID(i));
        const char *name = SDL_GameControllerNameForIndex(i);
        launcher_copy_text(snap.name, name && name[0] ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), snap.guid, sizeof snap.guid);
        OpenPad *slot = find_open(snap.instance_id);
        if (!slot) {
            for (OpenPad &s : s_open) {
                if (s.pad) continue;
                // If opening fails, the pad is still listed, without gyroscope data, and the next
                // poll tries again.
                if (SDL_GameController *pad = SDL_GameControllerOpen(i)) {
                    s = {snap.instance_id, pad, 0};
                    slot = &s;
                }
                break;
            }
        }
        if (slot) read_gyro(*slot, gyro != 0, snap);
    }
    for (OpenPad &s : s_open) {
        if (!s.pad) continue;
        bool listed = false;
        for (int i = 0; i < written; i++) listed = listed || out[i].instance_id == s.instance_id;
        if (!listed) close_slot(s);
    }
    return written;
}

uint32_t launcher_input_gamepad_button_mask(int instance_id) {
    const OpenPad *s = find_open(instance_id);
    if (!s) return 0;
    // SDL's buttons, at most the first 26 of them.
    constexpr int kMaskButtons = std::min(int(SDL_CONTROLLER_BUTTON_MAX), 26);
    // Bit numbers are SDL's button numbers: A (0) and B (1) held together give 3.
    uint32_t mask = 0;
    for (int b = 0; b < kMaskButtons; b++)
        if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) mask |= 1u << b;
    return mask;
}

int launcher_input_gamepad_at_rest(int instance_id) {
    const OpenPad *s = find_open(instance_id);
    if (!s) return 1;
    if (launcher_input_gamepad_button_mask(instance_id)) return 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
        // The loop covers every axis, so a pulled trigger also counts as movement.
        const int v = SDL_GameControllerGetAxis(s->pad, SDL_GameControllerAxis(a));
        if (v < -7999 || v > 7999) return 0;
    }
    return 1;
}

// Only the pointer is kept, so the caller's table must outlive its use here.
void launcher_input_set_gyro_ops(const LauncherGyroOps *ops) { s_gyro = ops ? ops : &kSdlGyro; }

void launcher_input_shutdown() {
    for (OpenPad &s : s_open)
        if (s.pad) close_slot(s);
}
