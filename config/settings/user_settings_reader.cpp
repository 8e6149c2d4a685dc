// settings.toml reader: every key is optional and a key of the wrong type or
// out of range is skipped (or clamped or snapped, as its row says), so one bad
// line never costs the user the others.
#include <system_error>

#include <toml.hpp>

#include "config/settings/setting_rows.h"
#include "config/settings/user_settings.h"
#include "config/text/config_helpers.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

namespace fs = std::filesystem;

// One section of the file. A section name holding a non-table value is
// treated as an absent section.
class Section {
public:
    Section(const toml::value &root, const char *name) {
        if (root.is_table() && root.contains(name) && toml::find(root, name).is_table())
            table_ = &toml::find(root, name);
    }
    bool get(const char *key, bool &out) const {
        const toml::value *v = find(key);
        return v && v->is_boolean() && (out = v->as_boolean(), true);
    }
    bool get(const char *key, int64_t &out) const {
        const toml::value *v = find(key);
        return v && v->is_integer() && (out = v->as_integer(), true);
    }
    bool get(const char *key, double &out) const {
        const toml::value *v = find(key);
        return v && v->is_floating() && (out = v->as_floating(), true);
    }
    bool get(const char *key, std::string &out) const {
        const toml::value *v = find(key);
        return v && v->is_string() && (out = v->as_string().str, true);
    }

private:
    const toml::value *find(const char *key) const {
        if (!table_ || !table_->contains(key)) return nullptr;
        return &toml::find(*table_, key);
    }
    const toml::value *table_ = nullptr;
};

// An integer row: the file's test, and its rule for a value that fails it.
void read_integer(const Section &sec, const SettingRow &r, UserSetting<int32_t> &field) {
    int64_t n = 0;
    bool flag = false;
    if (!sec.get(r.key, n)) {
        if (!r.accepts_bool || !sec.get(r.key, flag)) return;
        n = flag ? 1 : 0;
    }
    const bool ok = setting_int_ok(r, n, true);
    const int32_t v = static_cast<int32_t>(n);
    switch (r.file_rule) {
        case FileRule::skip:
            if (ok) field = {true, v};
            break;
        case FileRule::clamp: field = {true, v < r.lo ? int32_t(r.lo) : v > r.hi ? int32_t(r.hi) : v}; break;
        case FileRule::snap: field = {true, setting_snap(r, n)}; break;
        case FileRule::keep_unset: field = {ok, v}; break;
        case FileRule::to_default: field = {true, ok ? v : static_cast<int32_t>(r.user_default.number)}; break;
    }
}

void read_row(const Section &sec, const SettingRow &r, UserSettings &s) {
    const SettingUserField &f = r.user;
    bool flag = false;
    double real = 0;
    std::string text;
    switch (r.type) {
        case SettingType::flag:
            if (sec.get(r.key, flag)) s.*f.flag = {true, flag};
            break;
        case SettingType::integer: read_integer(sec, r, s.*f.number); break;
        case SettingType::real:
            if (sec.get(r.key, real) && (r.file_rule == FileRule::clamp || setting_real_ok(r, real)))
                s.*f.real = {true, setting_real_clamp(r, real)};
            break;
        case SettingType::word: {
            int32_t value = 0;
            if (sec.get(r.key, text) && setting_word_value(r, text, value)) s.*f.number = {true, value};
            break;
        }
        case SettingType::text:
            if (sec.get(r.key, text) && setting_text_ok(r, text)) s.*f.text = {true, text};
            break;
        case SettingType::path:
            if (sec.get(r.key, text) && !text.empty()) s.*f.path = {true, fs::path(text)};
            break;
        case SettingType::aspect: {
            int w = 0, h = 0;
            if (sec.get(r.key, text) && parse_aspect_ratio(text, w, h)) s.*f.aspect = {true, {w, h}};
            break;
        }
    }
}

// The players' keys, player by player: a device, the analog switch and the
// mode word (a mode overrides the same player's switch), a dead zone.
void read_players(const Section &c, UserSettings &s) {
    const SettingRow &device = setting_player_row("pad_device");
    const SettingRow &analog = setting_player_row("pad_analog");
    const SettingRow &mode = setting_player_row("pad_mode");
    const SettingRow &deadzone = setting_player_row("pad_deadzone");
    for (int i = 0; i < USER_SETTINGS_PLAYERS; ++i) {
        std::string text;
        bool on = false;
        int64_t n = 0;
        if (c.get(setting_player_key(device, i).c_str(), text) && !text.empty()) {
            s.pad_device[i] = text;
            s.pad_device_set[i] = true;
        }
        if (c.get(setting_player_key(analog, i).c_str(), on)) {
            s.pad_mode[i] = on ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
            s.pad_mode_set[i] = true;
        }
        if (c.get(setting_player_key(mode, i).c_str(), text)) {
            s.pad_mode[i] = pad_mode_from_settings_string(text, PAD_MODE_ANALOG);
            s.pad_mode_set[i] = true;
        }
        if (c.get(setting_player_key(deadzone, i).c_str(), n) && setting_int_ok(deadzone, n, true)) {
            s.pad_deadzone[i] = static_cast<int32_t>(n);
            s.pad_deadzone_set[i] = true;
        }
    }
}

void read_section(const toml::value &root, const SettingSection &section, UserSettings &s) {
    const Section sec(root, section.name);
    bool players_read = false;
    for (const SettingRow *r : section.rows) {
        if (!r->per_player()) {
            read_row(sec, *r, s);
        } else if (!players_read) {
            read_players(sec, s);
            players_read = true;
        }
    }
}

// The shared dead zone fills the players that gave none of their own.
void fill_players_with_shared_deadzone(UserSettings &s) {
    if (!s.deadzone.set) return;
    for (int i = 0; i < USER_SETTINGS_PLAYERS; ++i) {
        if (!s.pad_deadzone_set[i]) {
            s.pad_deadzone[i] = s.deadzone.value;
            s.pad_deadzone_set[i] = true;
        }
    }
}

}  // namespace

UserSettings load_user_settings(const std::filesystem::path &path) {
    UserSettings s;
    if (path.empty()) return s;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return s;
    // A file that cannot be read is not a broken file: it is flagged apart so
    // that nobody sets it aside or writes over it.
    std::string text;
    if (!read_text_file(path, text, &s.error)) {
        s.parse_error = true;
        s.unreadable = true;
        return s;
    }
    toml::value root;
    try {
        root = parse_toml_text(text, path.string());
    } catch (const toml::syntax_error &e) {
        s.parse_error = true;
        s.error = toml_syntax_error_line(e);
        return s;
    } catch (const ConfigTextError &e) {
        s.parse_error = true;
        s.error = e.reason;
        return s;
    } catch (const std::exception &e) {
        s.parse_error = true;
        s.error = e.what();
        return s;
    }
    for (const SettingSection &section : setting_file_sections()) read_section(root, section, s);
    fill_players_with_shared_deadzone(s);
    return s;
}

}  // namespace PSXTovrelV4
