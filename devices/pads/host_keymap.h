#pragma once
// Host hotkeys: nine actions bound to keyboard combinations in the [KeyMap]
// section of config.ini. Main thread only; loaded once at start-up.
#include <cstddef>
#include <cstdint>

enum HostKeyAction : int {
    kHostKeyFullscreen,
    kHostKeyTurbo,
    kHostKeyVolumeUp,
    kHostKeyVolumeDown,
    kHostKeyDisplayPerf,
    kHostKeyRewind,
    kHostKeySaveStateMenu,
    kHostKeyScanlines,
    kHostKeyTurboToggle,
    kHostKeyActionCount
};

// Reads [KeyMap] from `path`; actions left without bindings get their defaults.
void host_keymap_load(const char *path);
// 1 when a key-down event (SDL key code, scancode, modifier state) matches one
// of the action's bindings. Edge-triggered use: call once per key-down event.
int host_keymap_match_event(int action, int keycode, int scancode, int mods);
int host_keymap_match(int action, int keycode, int mods);
// 1 while one of the action's keys is held in keystate (SDL's keyboard state)
// with matching modifiers; for actions that act while held (Turbo).
int host_keymap_down(int action, const uint8_t *keystate, int mods);
// Short upper-case label of the action's first binding ("ALT+RETURN").
const char *host_keymap_label(int action, char *buffer, size_t size);
