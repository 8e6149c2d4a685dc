// settings.toml writer: a fixed layout of the keys whose flag is set, in the
// order of their rows.
#include <system_error>

#include "config/settings/setting_rows.h"
#include "config/settings/user_settings.h"
#include "config/text/config_helpers.h"
#include "config/text/config_text.h"
#include "platform/psx_atomic_file.h"

namespace PSXTovrelV4 {
namespace {

namespace fs = std::filesystem;

// "key = " with the key padded to its row's width.
std::string line_prefix(const std::string &key, size_t pad) {
    std::string out = key;
    if (out.size() < pad) out.resize(pad, ' ');
    return out + " = ";
}

std::string row_line(const SettingRow &r, const std::string &value) { return line_prefix(r.key, r.pad) + value + "\n"; }

// The shared dead zone line carries player 1's value when player 1 has one.
// On the next load it fills every player without a line of their own, so a
// player whose dead zone would change that way gets their own line too.
struct SharedDeadzone {
    bool written;
    int32_t value;
};

SharedDeadzone shared_deadzone(const UserSettings &s) {
    return {s.deadzone.set || s.pad_deadzone_set[0], s.pad_deadzone_set[0] ? s.pad_deadzone[0] : s.deadzone.value};
}

std::string player_lines(const UserSettings &s) {
    const SettingRow &device = setting_player_row("pad_device");
    const SettingRow &mode = setting_player_row("pad_mode");
    const SettingRow &deadzone = setting_player_row("pad_deadzone");
    const SharedDeadzone shared = shared_deadzone(s);
    std::string out;
    for (int i = 0; i < USER_SETTINGS_PLAYERS; ++i) {
        if (s.pad_device_set[i])
            out += line_prefix(setting_player_key(device, i), device.pad) + toml_basic_string(s.pad_device[i]) + "\n";
        if (s.pad_mode_set[i])
            out += line_prefix(setting_player_key(mode, i), mode.pad) +
                   toml_basic_string(pad_mode_to_string(s.pad_mode[i])) + "\n";
        const int32_t own = s.pad_deadzone_set[i] || !s.deadzone.set ? s.pad_deadzone[i] : s.deadzone.value;
        if (s.pad_deadzone_set[i] || (shared.written && own != shared.value))
            out += line_prefix(setting_player_key(deadzone, i), deadzone.pad) + std::to_string(own) + "\n";
    }
    return out;
}

bool written(const SettingRow &r, const UserSettings &s) {
    if (r.read_only || !setting_is_set(r, s)) return false;
    return !r.write_nonempty || !(s.*r.user.text).value.empty();
}

std::string section_body(const SettingSection &section, const UserSettings &s) {
    std::string body;
    bool players_written = false;
    for (const SettingRow *r : section.rows) {
        if (r->per_player()) {
            if (!players_written) body += player_lines(s);
            players_written = true;
        } else if (r->file_own_code) {  // the shared dead zone
            const SharedDeadzone shared = shared_deadzone(s);
            if (shared.written) body += row_line(*r, std::to_string(shared.value));
        } else if (written(*r, s)) {
            body += row_line(*r, setting_value_text(*r, s));
        }
    }
    return body;
}

}  // namespace

std::string format_user_settings(const UserSettings &s) {
    std::string out =
        "# psxtovrel user settings - written by the launcher. Safe to hand-edit.\n"
        "# Overrides the bundled game.toml; the command line overrides this file.\n";
    for (const SettingSection &section : setting_file_sections()) {
        const std::string body = section_body(section, s);
        // The [video] and [audio] headers are written even when nothing follows them.
        const std::string name = section.name;
        if (name == "video" || name == "audio" || !body.empty()) out += "\n[" + name + "]\n" + body;
    }
    return out;
}

bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings, std::string *error) {
    if (path.has_parent_path()) {
        std::error_code ec;  // a failure here shows as a failed write below
        fs::create_directories(path.parent_path(), ec);
    }
    return psx_write_file_atomic(path, format_user_settings(settings), error);
}

}  // namespace PSXTovrelV4
