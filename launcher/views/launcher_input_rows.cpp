/*
 * Edits and reads the input settings held in a LauncherModel; nothing is kept here apart from one
 * static label buffer. Row numbers go through row_index before they touch an array. The calls that
 * change a row's source also run mode_follows_source, which pulls the pad mode along with keyboard
 * or gamepad, so a new way of setting the source has to do the same. Numbers are clamped as they
 * are stored, so readers find them in range.
 */
#include "launcher/views/launcher_input_rows.h"

#include <algorithm>
#include <cstring>

#include "launcher/model/launcher_ops_internal.h"

using namespace launcher_ops;

namespace {

int row_index(int row) { return clamp(row, 0, kLauncherRows - 1); }

// True means m.profile and its pad_modes array may be used without further null checks.
bool has_mode_list(const LauncherModel &m) {
    return m.profile && m.profile->pad_modes && m.profile->pad_mode_count > 0;
}

// Where the game lets the player choose and the console has no mode list, a
// keyboard row is digital and a gamepad row analog.
void mode_follows_source(LauncherModel &m, int r) {
    if (!m.pad_modes_offered || !m.analog_allowed || has_mode_list(m)) return;
    // Source 0 matches neither test, so a row set to none keeps the mode it had.
    if (m.settings.source[r] == 1)
        m.settings.pad_mode[r] = 2;
    else if (m.settings.source[r] == 2)
        m.settings.pad_mode[r] = 1;
}

// Drops the row's pad identity but not its source; the callers set that themselves.
void clear_pad(LauncherModel &m, int r) {
    m.pad_instance[r] = 0;
    m.pad_name[r][0] = '\0';
    m.settings.pad_guid[r][0] = '\0';
}

}  // namespace

int launcher_model_cycle_player_src(LauncherModel *m, int row) {
    if (!m) return 0;
    const int r = row_index(row);
    int32_t &src = m->settings.source[r];
    // The row's pad id, name and GUID are left alone, so a pad chosen earlier is still there when
    // the cycle comes back to 2.
    src = src == 0 ? 1 : src == 1 ? 2 : 0;
    mode_follows_source(*m, r);
    return src;
}

void launcher_model_set_source(LauncherModel *m, int row, int kind, int instance, const char *name, const char *guid) {
    if (!m) return;
    const int r = row_index(row);
    m->settings.source[r] = kind < 0 ? 0 : std::min(kind, 2);
    // Runs for every kind, so a keyboard row cannot keep the GUID of the pad it had before.
    clear_pad(*m, r);
    if (m->settings.source[r] == 2) {
        m->pad_instance[r] = instance;
        launcher_copy_text(m->pad_name[r], name ? name : "Gamepad");
        launcher_copy_text(m->settings.pad_guid[r], guid);
    }
    if (kind >= 0) mode_follows_source(*m, r);
}

const char *launcher_model_player_src_label(const LauncherModel *m, int row) {
    const LauncherModel &z = or_zero(m);
    const int r = row_index(row);
    switch (z.settings.source[r]) {
        case 0: return "None";
        case 1: return r == 0 && z.mouse_offered && z.settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
        default: break;
    }
    // One buffer serves all rows: a later call that formats a name or GUID overwrites the earlier
    // text.
    static char buf[64];
    if (z.pad_name[r][0] && std::strcmp(z.pad_name[r], "Gamepad") != 0) return format_into(buf, "%s", z.pad_name[r]);
    if (z.settings.pad_guid[r][0]) return format_into(buf, "%s", z.settings.pad_guid[r]);
    return "Gamepad";
}

void launcher_model_set_pad_mode(LauncherModel *m, int row, int mode) {
    if (!m || !m->pad_modes_offered || !m->analog_allowed) return;
    // Each row keeps its own mode: with more than two pads, player 3's choice
    // must not land on player 2.
    const int r = row_index(row);
    if (has_mode_list(*m)) {
        const SystemProfile &p = *m->profile;
        for (int i = 0; i < p.pad_mode_count; i++)
            if (p.pad_modes[i].id == mode) m->settings.pad_mode[r] = mode;
        return;
    }
    // A keyboard row takes only mode 2, the same rule mode_follows_source applies.
    if (m->settings.source[r] == 1 && mode != 2) return;
    m->settings.pad_mode[r] = clamp(mode, 1, 2);
}

int launcher_model_active_button_count(const LauncherModel *m, int row) {
    const LauncherModel &z = or_zero(m);
    if (!z.profile) return 12;
    // The profile's own count stands when the row's mode id is not in the list.
    int count = z.profile->button_count;
    if (has_mode_list(z)) {
        const int mode = z.settings.pad_mode[row_index(row)];
        for (int i = 0; i < z.profile->pad_mode_count; i++)
            if (z.profile->pad_modes[i].id == mode) count = z.profile->pad_modes[i].button_count;
    }
    return clamp(count, 0, kLauncherInputs);
}

void launcher_model_deadzone_delta(LauncherModel *m, int row, int delta) {
    if (!m) return;
    int32_t &dz = m->settings.deadzone[row_index(row)];
    // Summed in 64 bits: 100 plus a delta of 2147483647 would overflow an int, but here it clamps
    // to 100.
    dz = int32_t(std::clamp<int64_t>(int64_t(dz) + delta, 0, 100));
}

void launcher_model_set_mouse_source(LauncherModel *m, int on) {
    if (!m || !m->mouse_offered) return;
    // Turning the mouse off also makes row 0 a keyboard row and drops its pad.
    m->settings.source[0] = 1;
    clear_pad(*m, 0);
    mode_follows_source(*m, 0);
    m->settings.mouse_enabled = on ? 1 : 0;
}

float launcher_model_set_mouse_sensitivity(LauncherModel *m, float value) {
    if (!m) return 0.0f;
    // NaN compares false everywhere: it becomes the lower bound.
    m->settings.mouse_sensitivity = value > 0.01f ? std::min(value, 0.5f) : 0.01f;
    return m->settings.mouse_sensitivity;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *m) {
    if (m) flip(m->settings.mouse_invert_x);
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *m) {
    if (m) flip(m->settings.mouse_invert_y);
}

void launcher_model_set_mouse_bind(LauncherModel *m, int button, int input) {
    if (m && button >= 0 && button < 3) m->settings.mouse_bind[button] = input < 0 ? -1 : input;
}

void launcher_model_set_gyro_sensitivity(LauncherModel *m, float value) {
    // Written as "greater than" so that NaN ends at 0.25 here too.
    if (m && m->gyro_offered) m->settings.gyro_sensitivity = value > 0.25f ? std::min(value, 4.0f) : 0.25f;
}
