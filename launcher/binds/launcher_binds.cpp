/*
 * Routes binding changes to the store that serves the model's profile and refreshes the labels
 * they affect. launcher_binds_load comes first: it keeps the two paths that later calls use, loads
 * the stores and fills the labels; while a path is empty, a default file name serves. A "psx"
 * model then goes to the keyboard and gamepad stores from here, and another profile is handed to
 * the console_binds functions. Hotkeys and host shortcuts take a separate path: their text is
 * built, written to config.ini and copied to the labels that show the same entry.
 */
#include "launcher/binds/launcher_binds.h"

#include <SDL.h>

#include <cstring>
#include <string>

#include "launcher/binds/launcher_ini_text.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/binds/psx_pad_binds_store.h"
#include "launcher/model/launcher_model.h"

// Names and default texts share one index, which is also the hotkey index callers pass. The two
// tables must change together, and the loops here count on 16 entries.
const char *const kHotkeyKey[16] = {"Fullscreen",  "Reset",        "Pause",          "PauseDimmed",
                                    "Turbo",       "WindowBigger", "WindowSmaller",  "VolumeUp",
                                    "VolumeDown",  "DisplayPerf",  "ToggleRenderer", "SolarBrighter",
                                    "SolarDimmer", "SolarLive",    "Rewind",         "SaveStateMenu"};
const char *const kHotkeyDef[16] = {"Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "",   "Keypad +",
                                    "Keypad -",   "F",      "R",       "",  "",    "", "F8", "F7"};

// The game runtime reads these host shortcuts from config.ini [KeyMap]
// (the descriptor's shortcut rows in this order); TurboToggle is no launcher
// hotkey, so its default (the runtime's F9) is kept here.
const char *const kPsxShortcutKeyMap[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};

namespace {

constexpr const char *kTurboToggleDefault = "F9";

std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;

// Points into the kept string, so the result is valid only until the next load replaces the path.
const char *config_path() { return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str(); }
const char *keybinds_path() {
    return g_launcher_keybinds_path.empty() ? "keybinds.ini" : g_launcher_keybinds_path.c_str();
}

std::string input_ini() { return psx_input_ini_path(keybinds_path()); }

bool is_psx(const LauncherModel *m) { return launcher_profile_is(m, "psx"); }
bool valid_player(int player) { return player >= 1 && player <= kLauncherRows; }
// "Gamepad" counts as no name, so that a more telling one can replace it.
bool pad_named(const char *name) { return name && name[0] && std::strcmp(name, "Gamepad") != 0; }

// Every label that shows [KeyMap] entry `key` becomes `text`: the hotkey's
// and the host shortcut's of the same entry.
void show_keymap_entry(LauncherModel &m, const std::string &key, const char *text) {
    // `key` must already be lower case, since only the table side is lowered here.
    for (int i = 0; i < 16; i++)
        if (key == ini_lower(kHotkeyKey[i])) launcher_copy_text(m.hotkey_labels[i], text);
    // Turbo, for one, is both hotkey 4 and shortcut row 2, so one change updates two labels.
    for (int r = 0; r < kLauncherAssist; r++)
        if (const char *entry = launcher_binds_shortcut_key(&m, r); entry && key == ini_lower(entry))
            launcher_copy_text(m.shortcut_key_labels[r], text);
}

// The hotkey and shortcut labels from config.ini [KeyMap]; the defaults
// where it has none.
void load_hotkey_labels(LauncherModel &m) {
    std::memset(m.shortcut_key_labels, 0, sizeof m.shortcut_key_labels);
    for (int i = 0; i < 16; i++) show_keymap_entry(m, ini_lower(kHotkeyKey[i]), kHotkeyDef[i]);
    // TurboToggle is not in the hotkey table, so the loop above cannot supply its default.
    show_keymap_entry(m, "turbotoggle", kTurboToggleDefault);
    std::string text;
    if (!ini_text_read(config_path(), text)) return;
    bool in_keymap = false;
    ini_walk(text, std::string::npos, "#", [&](const IniLine &l) {
        if (l.header) {
            in_keymap = ini_lower(l.name) == "keymap";
            return true;
        }
        // A trailing "# note" on the line is not part of the key text.
        const std::string value = ini_trim(l.value.substr(0, l.value.find('#')));
        if (in_keymap) show_keymap_entry(m, ini_lower(l.key), value.c_str());
        return true;
    });
}

// A [KeyMap] text: "Ctrl+", "Alt+", "Shift+" as held, then SDL's key name;
// empty for key code 0 or a key without a name.
std::string keymap_text(int key_code, int modifiers) {
    std::string text;
    if (key_code != 0) {
        const char *name = SDL_GetKeyName(SDL_Keycode(key_code));
        if (name && name[0]) {
            // Each mask joins SDL's left and right bit of one modifier, so either side counts.
            // Modifiers 0x0041 with the R key give "Ctrl+Shift+R"; bits outside the three masks
            // are dropped.
            if (modifiers & 0x00C0) text += "Ctrl+";
            if (modifiers & 0x0300) text += "Alt+";
            if (modifiers & 0x0003) text += "Shift+";
            text += name;
        }
    }
    return text.substr(0, 63);
}

void set_keymap_entry(LauncherModel *m, const char *key, const std::string &text) {
    launcher_ini_kv_write(config_path(), "KeyMap", key, text.c_str());
    // The file gets the empty text itself; "(unbound)" is for display. Without a model the file is
    // still written.
    if (m) show_keymap_entry(*m, ini_lower(key), text.empty() ? "(unbound)" : text.c_str());
}

// The default text of a [KeyMap] entry (the hotkey table's, or TurboToggle's).
const char *keymap_default(const char *key) {
    for (int i = 0; i < 16; i++)
        if (ini_lower(key) == ini_lower(kHotkeyKey[i])) return kHotkeyDef[i];
    // Of the shortcut entries only TurboToggle gets here: Rewind, SaveStateMenu and Turbo are
    // found in the hotkey table.
    return kTurboToggleDefault;
}

}  // namespace

std::string psx_input_ini_path(const char *keybinds) {
    if (!keybinds || !keybinds[0]) return "input.ini";
    const std::string p = keybinds;
    const size_t sep = p.find_last_of("/\\");
    if (sep == std::string::npos) return "input.ini";
    // "cfg/keybinds.ini" gives "cfg/input.ini"; the result is cut to 1023 characters.
    return (p.substr(0, sep + 1) + "input.ini").substr(0, 1023);
}

std::string launcher_binds_input_ini_path() { return input_ini(); }

// Tests the kept path itself rather than keybinds_path(), whose own default would hide the
// caller's fallback.
std::string launcher_binds_store_path(const char *fallback) {
    return g_launcher_keybinds_path.empty() ? fallback : g_launcher_keybinds_path;
}

const char *launcher_binds_config_path() { return config_path(); }

std::string psx_fallback_pad_label(const char *guid) {
    if (!guid || !guid[0]) return "Controller";
    const size_t n = std::strlen(guid);
    return n > 7 ? "Controller \u2026" + std::string(guid + n - 8) : "Controller " + std::string(guid);
}

std::string launcher_key_label(int code) {
    // Mouse buttons are coded above SDL's 512 scancodes: 514 is "Mouse2". Code 0, a negative code
    // or a key SDL cannot name gives "(unbound)".
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    const char *n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return n && n[0] ? std::string(n).substr(0, 31) : "(unbound)";
}

void launcher_binds_load(LauncherModel *m, const char *config, const char *keybinds) {
    // Both paths are kept even without a model. They are set before anything else because the
    // store and label calls below read them.
    g_launcher_config_path = config ? config : "";
    g_launcher_keybinds_path = keybinds ? keybinds : "";
    if (!m) return;
    if (is_psx(m)) {
        oxu_psx_binds_init(keybinds_path());
        oxu_psx_pad_binds_init(input_ini().c_str());
        launcher_binds_hydrate_psx_pad_names(m);
        launcher_binds_refresh(m);
    } else {
        console_binds_load(m);
    }
    load_hotkey_labels(*m);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel *m) {
    if (!is_psx(m)) return;
    for (int r = 0; r < kLauncherRows; r++) {
        const char *guid = m->settings.pad_guid[r];
        // Source 2 is a gamepad row. Rows without a GUID, or with a proper name already, are left
        // alone.
        if (m->settings.source[r] != 2 || !guid[0] || pad_named(m->pad_name[r])) continue;
        char name[64];
        oxu_psx_pad_binds_name(input_ini().c_str(), guid, name, sizeof name);
        // When the store has no proper name either, part of the GUID stands in for it.
        launcher_copy_text(m->pad_name[r], pad_named(name) ? name : psx_fallback_pad_label(guid).c_str());
    }
}

void launcher_binds_refresh(LauncherModel *m) {
    for (int p = 1; p <= kLauncherRows; p++) reload_player_display(m, p);
}

void reload_player_display(LauncherModel *m, int player) {
    // The two branches exclude each other: this one serves the other profiles, the rest of the
    // method "psx" alone.
    if (m && !is_psx(m)) console_binds_labels(m, player);
    if (!is_psx(m) || !valid_player(player)) return;
    const int row = player - 1;
    const std::string ini = input_ini();
    for (int i = 0; i < kLauncherInputs; i++) {
        launcher_copy_text(m->key_labels[row][i],
                           launcher_key_label(int(oxu_psx_binds_get_slot(keybinds_path(), row, i, 0))).c_str());
        launcher_copy_text(m->alt_key_labels[row][i],
                           launcher_key_label(int(oxu_psx_binds_get_slot(keybinds_path(), row, i, 1))).c_str());
        oxu_psx_pad_binds_label(ini.c_str(), m->settings.pad_guid[row], i, m->pad_labels[row][i], kLauncherLabel);
    }
}

void launcher_binds_set_button(LauncherModel *m, int player, int input, int code) {
    launcher_binds_set_button_slot(m, player, input, 0, code);
}

void launcher_binds_set_button_slot(LauncherModel *m, int player, int input, int slot, int code) {
    // Other profiles take only slot 0 here; a change to another slot is ignored.
    if (m && !is_psx(m) && slot == 0) console_binds_set_key(m, player, input, code);
    if (!is_psx(m) || !valid_player(player) || input < 0 || input >= kLauncherInputs) return;
    const int row = player - 1;
    oxu_psx_binds_set_slot(keybinds_path(), row, input, slot, uint32_t(code));
    // The store keeps five players: rows 6..8 show what it holds.
    const int held = int(oxu_psx_binds_get_slot(keybinds_path(), row, input, slot));
    launcher_copy_text(slot == 1 ? m->alt_key_labels[row][input] : m->key_labels[row][input],
                       launcher_key_label(held).c_str());
}

void launcher_binds_set_pad_button(LauncherModel *m, int player, int input, int kind, int code, int direction) {
    if (m && !is_psx(m)) console_binds_set_pad(m, player, input, kind, code, direction);
    if (!is_psx(m) || !valid_player(player) || input < 0 || input >= kLauncherInputs) return;
    const int row = player - 1;
    const char *guid = m->settings.pad_guid[row];
    // Pad bindings are filed under the GUID, so a row without one has nowhere to store them.
    if (!guid[0]) return;
    const std::string ini = input_ini();
    oxu_psx_pad_binds_set(ini.c_str(), guid, input, kind, code, direction);
    oxu_psx_pad_binds_remember(ini.c_str(), guid, m->pad_name[row], -1);
    oxu_psx_pad_binds_label(ini.c_str(), guid, input, m->pad_labels[row][input], kLauncherLabel);
}

void launcher_binds_reset_player(LauncherModel *m, int player) {
    if (m && !is_psx(m)) console_binds_reset(m, player);
    if (!is_psx(m) || !valid_player(player)) return;
    const int row = player - 1;
    // Only one device is reset: with a pad GUID on the row the pad's bindings go back to default
    // and the keyboard's stay.
    if (m->settings.pad_guid[row][0])
        oxu_psx_pad_binds_reset(input_ini().c_str(), m->settings.pad_guid[row]);
    else
        oxu_psx_binds_reset(keybinds_path(), row);
    reload_player_display(m, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel *m, int player) {
    if (!is_psx(m) || !valid_player(player)) return;
    oxu_psx_binds_save(keybinds_path());
    reload_player_display(m, player);
}

void launcher_binds_set_hotkey(LauncherModel *m, int index, int key_code, int modifiers) {
    if (index < 0 || index > 15) return;
    // Key code 0 clears the hotkey: an empty text is written and "(unbound)" is shown.
    set_keymap_entry(m, kHotkeyKey[index], keymap_text(key_code, modifiers));
}

const char *launcher_binds_shortcut_key(const LauncherModel *m, int row) {
    // A model with fewer shortcuts than table rows gets null for the rest, so the loops over
    // kLauncherAssist skip them.
    if (!is_psx(m) || row < 0 || row >= 4 || row >= m->assist_count) return nullptr;
    return kPsxShortcutKeyMap[row];
}

void launcher_binds_set_shortcut_key(LauncherModel *m, int row, int key_code, int modifiers) {
    if (const char *key = launcher_binds_shortcut_key(m, row))
        set_keymap_entry(m, key, keymap_text(key_code, modifiers));
}

void launcher_binds_reset_shortcut_keys(LauncherModel *m) {
    for (int r = 0; r < kLauncherAssist; r++)
        if (const char *key = launcher_binds_shortcut_key(m, r)) set_keymap_entry(m, key, keymap_default(key));
}
