#pragma once
// The gamepads the launcher's controller screens poll: up to eight open
// pads, their identity, gyroscope, held buttons and whether they are at rest.
// SDL2's game controller API has buttons 0..20 only: bits 21..25 of the
// button mask (newer APIs' extra buttons) cannot occur and stay 0.
#include <cstdint>

// The launcher's pad ids are SDL's joystick instance ids plus one: 0 never
// names a pad (the rows keep 0 for "no pad connected"), while SDL2 numbers
// the first pad of a process 0.
inline int32_t launcher_input_id_from_sdl(int32_t sdl_instance_id) { return sdl_instance_id + 1; }

struct LauncherGamepadState {
    int32_t instance_id;  // launcher pad id (SDL's plus one)
    char name[64];        // "Gamepad" when SDL has none
    char guid[40];        // SDL's 32-hex-digit GUID text
    int32_t gyro_valid;
    float gyro;  // the third value of the gyroscope sample
};

// Fills at most min(capacity, 8) snapshots and returns their number; pads
// that vanished since the last poll are closed.
int launcher_input_poll(LauncherGamepadState *out, int capacity, int gyro);
uint32_t launcher_input_gamepad_button_mask(int instance_id);
// 1 when no button is down and every axis lies within -7999..7999, or the
// pad is not open.
int launcher_input_gamepad_at_rest(int instance_id);
void launcher_input_shutdown();

// The gyroscope calls the poll makes on an open pad (the pad is SDL's
// SDL_GameController). SDL's own sensor calls by default; a test or a host
// whose pads report motion elsewhere installs its own (null: back to SDL's).
struct LauncherGyroOps {
    int (*has_gyro)(void *pad);             // nonzero: the pad has a gyroscope
    int (*set_enabled)(void *pad, int on);  // 0 on success
    int (*read)(void *pad, float out[3]);   // 0 on success
};
void launcher_input_set_gyro_ops(const LauncherGyroOps *ops);
