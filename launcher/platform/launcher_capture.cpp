/*
 * Keeps the state of the binding captures: what is waiting for input, on which device and for
 * which index. The begin functions check their index and set flags in the model, the set functions
 * write a code into the selected player's row or the assist arrays, and the cancel functions clear
 * flags. Storing a code does not end a capture, so the caller must follow with a cancel or a Map
 * All advance. Map All is a step counter over kPsxGamepadBindOrder that starts an ordinary capture
 * for each input.
 */
#include "launcher/platform/launcher_capture.h"

#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_ops_internal.h"
#include "launcher/views/launcher_input_rows.h"

using namespace launcher_ops;

// Up, Down, Left, Right, the left stick, Cross, Circle, Square, Triangle, the
// right stick, L1, L2, R1, R2, Start, Select, L3, R3.
const int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                      20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

namespace {

// Clamps because m.player indexes the per-row settings arrays directly.
int player_row(const LauncherModel &m) { return clamp(m.player, 0, kLauncherRows - 1); }

// Also clears the camera, assist and hotkey captures, since event routing picks its handler from
// these flags. A slot other than 1 falls back to 0.
void start_capture(LauncherModel &m, int input, int slot, bool pad) {
    m.capture_active = true;
    m.capture_index = input;
    m.capture_alt_slot = slot == 1 ? 1 : 0;
    m.capture_pad = pad;
    // A pad must first be seen at rest, otherwise the button still held from opening the capture,
    // or from the previous Map All step, would be bound at once. Keys need no such wait.
    m.capture_wait_rest = pad;
    m.capture_mouse_ok = true;
    m.camera_capture_active = false;
    m.assist_capture = false;
    m.hotkey_capture_active = false;
}

// The selected player's row uses a gamepad it knows by GUID.
bool row_has_pad(const LauncherModel &m) {
    const int r = player_row(m);
    return m.settings.source[r] == 2 && m.settings.pad_guid[r][0];
}

}  // namespace

int launcher_model_begin_capture(LauncherModel *m, int input) { return launcher_model_begin_capture_slot(m, input, 0); }

// Returns 1 on a start, otherwise the input limit, and in that case leaves any running capture as
// it was.
int launcher_model_begin_capture_slot(LauncherModel *m, int input, int slot) {
    const int limit = launcher_profile_button_count(m);
    if (!m || input < 0 || input >= limit) return limit;
    start_capture(*m, input, slot, false);
    return 1;
}

// An input outside the profile's range starts nothing new, but turns a capture already running
// into a pad capture for its current input.
void launcher_model_begin_pad_capture(LauncherModel *m, int input) {
    if (!m) return;
    if (input >= 0 && input < launcher_profile_button_count(m))
        start_capture(*m, input, 0, true);
    else if (m->capture_active)
        m->capture_pad = true;
}

// Works only for the "psx" profile with at least one button. Step 0 is started here; later steps
// come from launcher_model_map_all_advance after each accepted binding.
void launcher_model_begin_map_all(LauncherModel *m) {
    if (!launcher_profile_is(m, "psx") || launcher_profile_button_count(m) == 0) return;
    m->map_all_active = true;
    m->map_all_pad = false;
    m->map_all_step = 0;
    if (row_has_pad(*m)) {
        m->map_all_pad = true;
        launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[0]);
    } else {
        launcher_model_begin_capture(m, kPsxGamepadBindOrder[0]);
    }
}

void launcher_model_map_all_advance(LauncherModel *m) {
    if (!m || !m->map_all_active) return;
    // Steps run from 0 to 23. Finishing step 23 makes the counter 24, which ends the walk and the
    // capture together, so events reach the interface again.
    if (++m->map_all_step > 23) {
        m->map_all_active = m->map_all_pad = m->capture_active = m->capture_pad = false;
        m->map_all_step = 0;
        return;
    }
    const int input = kPsxGamepadBindOrder[m->map_all_step];
    // The device is decided anew at each step, so a change of the row's source during the walk
    // takes effect at the next input. Step 4, for example, asks for input 16.
    m->map_all_pad = row_has_pad(*m);
    if (m->map_all_pad)
        launcher_model_begin_pad_capture(m, input);
    else if (input < launcher_profile_button_count(m))
        launcher_model_begin_capture(m, input);
}

// capture_index here counts assist shortcuts, not player inputs; assist_capture tells the two
// meanings apart.
void launcher_model_begin_assist_capture(LauncherModel *m, int shortcut, int pad) {
    if (!m || !m->block_binds_offered || shortcut < 0 || shortcut >= m->assist_count) return;
    m->capture_active = true;
    m->assist_capture = true;
    m->capture_pad = pad != 0;
    m->capture_index = shortcut;
}

namespace {

void set_captured(LauncherModel *m, int code, bool pad) {
    // A code is dropped unless it comes from the device the capture waits for, so a key code
    // cannot land in a pad array.
    if (!m || !m->capture_active || m->capture_pad != pad) return;
    const int i = m->capture_index;
    if (m->assist_capture) {
        // Checked against both the model's shortcut count and the array size, as the index goes
        // straight into a fixed array.
        if (i >= 0 && i < m->assist_count && i < kLauncherAssist)
            (pad ? m->settings.assist_pads : m->settings.assist_keys)[i] = code;
        return;
    }
    const int r = player_row(*m);
    if (i >= 0 && i < launcher_model_active_button_count(m, r))
        (pad ? m->settings.pad_binds : m->settings.key_binds)[r][i] = code;
}

}  // namespace

void launcher_model_set_captured_key(LauncherModel *m, int code) { set_captured(m, code, false); }
void launcher_model_set_captured_pad(LauncherModel *m, int code) { set_captured(m, code, true); }

// Stops Map All as well, leaving the bindings already stored in place. Hotkey and camera captures
// have their own cancels.
void launcher_model_cancel_capture(LauncherModel *m) {
    if (!m) return;
    m->capture_active = m->assist_capture = m->capture_pad = m->map_all_active = m->map_all_pad = false;
    m->map_all_step = 0;
}

// Accepts hotkeys 0 to 15. The other captures are cleared because routing prefers capture_active
// over the hotkey flag.
void launcher_model_begin_hk_capture(LauncherModel *m, int hotkey) {
    if (!m || hotkey < 0 || hotkey > 15) return;
    m->capture_active = m->capture_pad = m->assist_capture = false;
    m->map_all_active = m->map_all_pad = false;
    m->camera_capture_active = false;
    m->hotkey_capture_active = true;
    m->hotkey_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) {
    if (m) m->hotkey_capture_active = false;
}

void launcher_model_begin_camera_capture(LauncherModel *m, int action) {
    if (!m || action < 0 || action >= kLauncherCameraActions) return;
    m->capture_active = m->capture_pad = m->hotkey_capture_active = false;
    m->camera_capture_active = true;
    m->camera_index = action;
}

void launcher_model_cancel_camera_capture(LauncherModel *m) {
    if (m) m->camera_capture_active = false;
}

// Copies one row of both key and pad bindings from the defaults, and does nothing until the model
// has defaults. The row is clamped, so -1 resets row 0.
void launcher_model_reset_player_bindings(LauncherModel *m, int row) {
    if (!m || !m->block_binds_offered || !m->has_defaults) return;
    const int r = clamp(row, 0, kLauncherRows - 1);
    std::memcpy(m->settings.key_binds[r], m->defaults.key_binds[r], sizeof m->settings.key_binds[r]);
    std::memcpy(m->settings.pad_binds[r], m->defaults.pad_binds[r], sizeof m->settings.pad_binds[r]);
}

// Shortcut keys kept outside these two arrays are reset by the last call, so all three steps are
// needed for a full reset.
void launcher_model_reset_assist_bindings(LauncherModel *m) {
    if (!m || !m->block_binds_offered) return;
    std::memcpy(m->settings.assist_keys, m->assist_default_keys, sizeof m->settings.assist_keys);
    std::memcpy(m->settings.assist_pads, m->assist_default_pads, sizeof m->settings.assist_pads);
    launcher_binds_reset_shortcut_keys(m);
}
