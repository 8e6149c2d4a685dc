// The bindings front's branches for the console profiles other than "psx":
// one row of operations per profile, each reaching its store with the kept
// keybinds path (or the profile's default file) and rebuilding the model's
// labels after a change. The SNES gamepad order lives here too, in
// config.ini [GamepadMap].
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/binds/console_binds_stores.h"
#include "launcher/binds/console_binds_text.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_ini_text.h"
#include "launcher/model/launcher_model.h"

// Picks a row of function pointers by the model's profile id and runs load, label, set and reset
// through it. A set or reset checks its player and input, changes the store and then refreshes the
// labels it affects. Players count from 1 in the front and in the generic keyboard store, but from
// 0 in the NES and Genesis stores and the SNES order functions, so the rows subtract one for
// those. The N64 field, NES camera and Zapper functions at the end reach their stores without the
// table.
const char *const kSnesGamepadDefaultControls[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                     "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Maps an input row of the launcher to its place in the order above: input 4 is place 6, "B" by
// default, and inputs 10 and 11 are places 5 and 4, "Start" and "Back".
const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Maps an input row to a button of the generic store: input 0 is button 8, "up", and input 4 is
// button 0, "a".
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Ten inputs: store buttons 2 and 3, "x" and "y", are left out, so input 6 is button 4, "l".
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

namespace {

std::string store_path(const char *fallback) { return launcher_binds_store_path(fallback); }
// `player` must already be within 1..kLauncherRows, as it indexes the row unchecked.
bool pad_row(const LauncherModel &m, int player) { return m.settings.source[player - 1] == 2; }
void put(char (&dst)[kLauncherLabel], const std::string &text) { launcher_copy_text(dst, text.c_str()); }

// --- N64 ---
std::string n64_path() { return store_path("input.cfg"); }

// This store is asked by device, not by player: 1 for a gamepad row, 0 for the others. Rows on the
// same device therefore show the same bindings, and a gamepad row's go into the key labels too.
void n64_labels(LauncherModel &m, int player) {
    const int row = player - 1, device = pad_row(m, player) ? 1 : 0;
    for (int i = 0; i < 18; i++) {
        int kind = 0, value = 0;
        oxu_n64_binds_get(n64_path().c_str(), device, i, 0, &kind, &value);
        oxu_n64_binds_label(kind, value, m.key_labels[row][i], kLauncherLabel);
        oxu_n64_binds_get(n64_path().c_str(), device, i, 1, &kind, &value);
        oxu_n64_binds_label(kind, value, m.alt_key_labels[row][i], kLauncherLabel);
    }
}

void all_labels(LauncherModel &m, void (*labels)(LauncherModel &, int)) {
    for (int p = 1; p <= kLauncherRows; p++) labels(m, p);
}

// --- NES ---
std::string nes_path() { return store_path("keybinds.ini"); }

void nes_labels(LauncherModel &m, int player) {
    for (int b = 0; b < 8; b++)
        put(m.key_labels[player - 1][b], launcher_key_label(oxu_nes_binds_get(nes_path().c_str(), player - 1, b)));
}

// --- Genesis ---
std::string genesis_path() { return store_path("settings.ini"); }

std::string genesis_pad_label(int kind, int index, int direction) {
    std::string label = "(unbound)";
    if (kind == kGenPadButton) {
        const char *n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(index));
        if (n && n[0]) label = n;
    } else if (kind == kGenPadAxis) {
        const char *n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(index));
        // Axis 0 with direction -1 reads "leftx-". An axis SDL cannot name still gets "axis" and
        // the sign, while such a button stays "(unbound)".
        label = std::string(n && n[0] ? n : "axis") + (direction < 0 ? "-" : "+");
    }
    return label.substr(0, 31);
}

void genesis_pad_label_into(LauncherModel &m, int player, int b) {
    int kind = 0, index = 0, direction = 0;
    oxu_genesis_binds_get_pad(genesis_path().c_str(), player - 1, b, &kind, &index, &direction);
    put(m.pad_labels[player - 1][b], genesis_pad_label(kind, index, direction));
}

void genesis_labels(LauncherModel &m, int player) {
    for (int b = 0; b < 12; b++) {
        // Rows past player 2 come out "(unbound)" here, because the store answers 0 for them.
        put(m.key_labels[player - 1][b],
            launcher_key_label(oxu_genesis_binds_get_key(genesis_path().c_str(), player - 1, b)));
        genesis_pad_label_into(m, player, b);
    }
}

// --- Game Boy ---
std::string gb_path() { return store_path("runtime_prefs.ini"); }

void gb_labels(LauncherModel &m, int player) {
    // The store has a single player; labels of the other rows are left as they are.
    if (player != 1) return;
    for (int a = 0; a < 8; a++) put(m.key_labels[0][a], launcher_key_label(oxu_gb_binds_get(gb_path().c_str(), a)));
}

// --- The generic store, viewed through an index table ---
template <int N>
void generic_labels(LauncherModel &m, int player, const int (&index)[N]) {
    // N comes from the index table, so one function serves 12 SNES inputs and 10 GBA inputs. Rows
    // past 2 are skipped because the store would answer them with player 1's keys.
    if (player != 1 && player != 2) return;
    for (int i = 0; i < N; i++)
        put(m.key_labels[player - 1][i], launcher_key_label(int(tovrelui_keybinds_get_button(player, index[i]))));
}

template <int N>
void generic_set(LauncherModel &m, int player, int input, int code, const int (&index)[N]) {
    if ((player != 1 && player != 2) || input < 0 || input >= N) return;
    tovrelui_keybinds_set_button(player, index[input], uint32_t(code));
    // Setting a button changes memory alone, so the change is lost without this save, which writes
    // both players.
    tovrelui_keybinds_save();
    generic_labels(m, player, index);
}

// Callers must have checked the player: the store takes any number but 2 as player 1 and would
// reset the wrong keys.
void generic_reset(int player) {
    tovrelui_keybinds_reset_player(player);
    tovrelui_keybinds_save();
}

// --- SNES gamepad order in config.ini [GamepadMap] ---
struct SnesOrder {
    std::string name[12];
};

// `player` counts from 0 here: 0 means "Controls", any other number "ControlsP2".
const char *snes_key(int player) { return player == 0 ? "Controls" : "ControlsP2"; }

SnesOrder snes_default_order() {
    SnesOrder o;
    for (int i = 0; i < 12; i++) o.name[i] = kSnesGamepadDefaultControls[i];
    return o;
}

SnesOrder snes_gamepad_read_config_order(int player) {
    // Starts from the defaults, so a missing file or line, or a line with fewer than 12 names,
    // still gives a full order.
    SnesOrder o = snes_default_order();
    std::string text;
    if (!ini_text_read(launcher_binds_config_path(), text)) return o;
    bool in_map = false;
    ini_walk(text, std::string::npos, "#", [&](const IniLine &l) {
        if (l.header) {
            in_map = ini_lower(l.name) == "gamepadmap";
            return true;
        }
        if (!in_map || ini_lower(l.key) != ini_lower(snes_key(player))) return true;
        const std::string value = l.value.substr(0, l.value.find('#'));
        int at = 0;
        size_t start = 0;
        while (at < 12 && start <= value.size()) {
            // The last piece has no comma and ends with the value; start then moves past the size
            // and the loop stops. For "A,B" start goes 0, 2, 4.
            const size_t comma = std::min(value.find(',', start), value.size());
            const std::string piece = ini_trim(value.substr(start, comma - start));
            // An empty piece takes no place: "A,,B" fills places 0 and 1. Names past the twelfth
            // are not read.
            if (!piece.empty()) o.name[at++] = piece.substr(0, 47);
            start = comma + 1;
        }
        return false;  // the first matching line counts
    });
    return o;
}

void snes_gamepad_write_config_order(int player, const SnesOrder &o) {
    std::string joined;
    for (int i = 0; i < 12; i++) joined += (i ? ", " : "") + o.name[i];
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", snes_key(player), joined.substr(0, 767).c_str());
}

std::string snes_gamepad_label(const std::string &name) {
    struct Alias {
        const char *name, *label;
    };
    // Both styles of shoulder name show one text: "Lb" and "L1" appear as "L1". Names not listed,
    // such as "A", are shown as written, up to 31 characters.
    static const Alias kAliases[] = {
        {"L1", "L1"},
        {"Lb", "L1"},
        {"R1", "R1"},
        {"Rb", "R1"},
        {"L2", "L2"},
        {"R2", "R2"},
        {"L3", "L3"},
        {"R3", "R3"},
        {"Back", "Back"},
        {"Guide", "Guide"},
        {"Start", "Start"},
        {"DpadUp", "D-Pad Up"},
        {"DpadDown", "D-Pad Down"},
        {"DpadLeft", "D-Pad Left"},
        {"DpadRight", "D-Pad Right"},
    };
    if (name.empty()) return "(unbound)";
    for (const Alias &a : kAliases)
        if (ini_lower(name) == ini_lower(a.name)) return a.label;
    return name.substr(0, 31);
}

void snes_pad_labels(LauncherModel &m, int player) {
    if (player != 1 && player != 2) return;
    const SnesOrder o = snes_gamepad_read_config_order(player - 1);
    for (int i = 0; i < 12; i++)
        put(m.pad_labels[player - 1][i], snes_gamepad_label(o.name[kSnesUiToGamepadConfig[i]]));
}

void snes_gamepad_set_button(LauncherModel &m, int player, int input, int kind, int index, int direction) {
    // In SDL's game controller button order, since `index` selects from it.
    static const char *const kButtonName[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                                "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
    // Stays null for input that has no name in this map. Buttons 0 to 14 count, and so do axes 4
    // and 5, the triggers, unless the direction is negative; a stick movement changes nothing.
    const char *name = nullptr;
    if (kind == 1 && index >= 0 && index < 15)
        name = kButtonName[index];
    else if (kind == 2 && direction >= 0 && (index == 4 || index == 5))
        name = index == 4 ? "L2" : "R2";
    if (!name || player < 0 || player > 1 || input < 0 || input >= 12) return;
    // Read again first so that the other eleven names are kept. For input 4 and button 9, place 6
    // becomes "Lb" and the label "L1".
    SnesOrder o = snes_gamepad_read_config_order(player);
    o.name[kSnesUiToGamepadConfig[input]] = name;
    snes_gamepad_write_config_order(player, o);
    put(m.pad_labels[player][input], snes_gamepad_label(name));
}

// --- The rows of the front ---
struct ConsoleBindsFront {
    const char *id;  // null: the generic row of "snes", unknown profiles and no profile
    // Fills the store only; console_binds_load builds the binding labels afterwards.
    void (*load)(LauncherModel &m);
    void (*labels)(LauncherModel &m, int player);
    void (*set_key)(LauncherModel &m, int player, int input, int code);
    // Null when the profile takes no gamepad binding by this route; console_binds_set_pad tests
    // for it.
    void (*set_pad)(LauncherModel &m, int player, int input, int kind, int index, int direction);
    void (*reset)(LauncherModel &m, int player);
};

bool first_two(int player) { return player == 1 || player == 2; }

// front_of falls back to the last entry when no id matches, so the row with the null id must stay
// last.
const ConsoleBindsFront kFronts[] = {
    {"n64", [](LauncherModel &) { oxu_n64_binds_init(n64_path().c_str()); }, n64_labels,
     [](LauncherModel &m, int p, int i, int code) { launcher_binds_set_field(&m, p, i, 0, kN64Key, code); }, nullptr,
     [](LauncherModel &m, int p) {
         if (p < 1 || p > kLauncherRows) return;
         oxu_n64_binds_reset_device(n64_path().c_str(), pad_row(m, p) ? 1 : 0);
         all_labels(m, n64_labels);
     }},
    {"nes",
     [](LauncherModel &m) {
         oxu_nes_binds_init(nes_path().c_str());
         // Both flags start as on, which is what shows if the store leaves them alone.
         int mouse = 1, crosshair = 1;
         oxu_nes_zapper_get(nes_path().c_str(), &mouse, &crosshair);
         m.zapper_mouse = mouse != 0;
         m.zapper_crosshair = crosshair != 0;
         launcher_binds_refresh_camera(&m);
     },
     nes_labels,
     [](LauncherModel &m, int p, int i, int code) {
         if (!first_two(p) || i < 0 || i >= 8) return;
         oxu_nes_binds_set(nes_path().c_str(), p - 1, i, code);
         nes_labels(m, p);
     },
     nullptr,
     [](LauncherModel &m, int p) {
         if (!first_two(p)) return;
         oxu_nes_binds_reset(nes_path().c_str(), p - 1);
         nes_labels(m, p);
     }},
    {"genesis", [](LauncherModel &) { oxu_genesis_binds_init(genesis_path().c_str()); }, genesis_labels,
     [](LauncherModel &m, int p, int i, int code) {
         if (!first_two(p) || i < 0 || i >= 12) return;
         oxu_genesis_binds_set_key(genesis_path().c_str(), p - 1, i, code);
         genesis_labels(m, p);
     },
     [](LauncherModel &m, int p, int i, int kind, int index, int direction) {
         if (!first_two(p) || i < 0 || i >= 12) return;
         oxu_genesis_binds_set_pad(genesis_path().c_str(), p - 1, i, kind, index, direction);
         // A pad change touches one label, so the key labels need no rebuild.
         genesis_pad_label_into(m, p, i);
     },
     [](LauncherModel &m, int p) {
         if (!first_two(p)) return;
         oxu_genesis_binds_reset(genesis_path().c_str(), p - 1);
         genesis_labels(m, p);
     }},
    {"gb", [](LauncherModel &) { oxu_gb_binds_init(gb_path().c_str()); }, gb_labels,
     [](LauncherModel &m, int p, int i, int code) {
         if (p != 1 || i < 0 || i >= 8) return;
         oxu_gb_binds_set(gb_path().c_str(), i, code);
         gb_labels(m, p);
     },
     nullptr,
     [](LauncherModel &m, int p) {
         // The bindings belong to player 1 alone, so a reset from another row must not clear them.
         if (p != 1) return;
         oxu_gb_binds_reset(gb_path().c_str());
         gb_labels(m, p);
     }},
    {"gba", [](LauncherModel &) { tovrelui_keybinds_init(nullptr); },
     [](LauncherModel &m, int p) { generic_labels(m, p, kGbaKbIndex); },
     [](LauncherModel &m, int p, int i, int code) { generic_set(m, p, i, code, kGbaKbIndex); }, nullptr,
     [](LauncherModel &m, int p) {
         if (!first_two(p)) return;
         generic_reset(p);
         generic_labels(m, p, kGbaKbIndex);
     }},
    {"snes", [](LauncherModel &) { tovrelui_keybinds_init(nullptr); },
     [](LauncherModel &m, int p) {
         generic_labels(m, p, kKbIndexSnes);
         snes_pad_labels(m, p);
     },
     [](LauncherModel &m, int p, int i, int code) { generic_set(m, p, i, code, kKbIndexSnes); },
     [](LauncherModel &m, int p, int i, int kind, int index, int direction) {
         if (first_two(p)) snes_gamepad_set_button(m, p - 1, i, kind, index, direction);
     },
     [](LauncherModel &m, int p) {
         if (!first_two(p)) return;
         generic_reset(p);
         // Has to be written before snes_pad_labels runs, which reads the order back from
         // config.ini.
         snes_gamepad_write_config_order(p - 1, snes_default_order());
         generic_labels(m, p, kKbIndexSnes);
         snes_pad_labels(m, p);
     }},
    {nullptr, [](LauncherModel &) { tovrelui_keybinds_init(nullptr); },
     [](LauncherModel &m, int p) { generic_labels(m, p, kKbIndexSnes); },
     [](LauncherModel &m, int p, int i, int code) { generic_set(m, p, i, code, kKbIndexSnes); }, nullptr,
     [](LauncherModel &m, int p) {
         if (!first_two(p)) return;
         generic_reset(p);
         generic_labels(m, p, kKbIndexSnes);
     }},
};

const ConsoleBindsFront &front_of(const LauncherModel &m) {
    // A missing profile or id becomes "", which matches no row and so gets the generic one.
    const char *id = m.profile && m.profile->id ? m.profile->id : "";
    // The "gbc" profile shares the "gb" row, and with it the same store and default file.
    if (std::strcmp(id, "gbc") == 0) id = "gb";
    for (const ConsoleBindsFront &f : kFronts)
        if (f.id && std::strcmp(f.id, id) == 0) return f;
    return kFronts[sizeof kFronts / sizeof kFronts[0] - 1];
}

}  // namespace

void console_binds_load(LauncherModel *m) {
    // The console_binds functions use `m` without a test, so callers must pass a model.
    const ConsoleBindsFront &f = front_of(*m);
    f.load(*m);
    all_labels(*m, f.labels);
}

void console_binds_labels(LauncherModel *m, int player) { front_of(*m).labels(*m, player); }

void console_binds_set_key(LauncherModel *m, int player, int input, int code) {
    front_of(*m).set_key(*m, player, input, code);
}

void console_binds_set_pad(LauncherModel *m, int player, int input, int kind, int index, int direction) {
    const ConsoleBindsFront &f = front_of(*m);
    if (f.set_pad) f.set_pad(*m, player, input, kind, index, direction);
}

void console_binds_reset(LauncherModel *m, int player) { front_of(*m).reset(*m, player); }

void launcher_binds_set_field(LauncherModel *m, int player, int input, int slot, int kind, int value) {
    if (!launcher_profile_is(m, "n64") || player < 1 || player > kLauncherRows || input < 0 || input >= 18) return;
    oxu_n64_binds_set(n64_path().c_str(), pad_row(*m, player) ? 1 : 0, input, slot, kind, value);
    all_labels(*m, n64_labels);
}

int launcher_binds_wants_pad_capture(const LauncherModel *m, int player) {
    // pad_row comes last so that it is reached only with a valid row number.
    return launcher_profile_is(m, "n64") && player >= 1 && player <= kLauncherRows && pad_row(*m, player) ? 1 : 0;
}

void launcher_binds_set_zapper(int mouse, int crosshair) { oxu_nes_zapper_set(nes_path().c_str(), mouse, crosshair); }

void launcher_binds_set_camera(LauncherModel *m, int action, int code) {
    if (!launcher_profile_is(m, "nes") || action < 0 || action >= kLauncherCameraActions) return;
    oxu_nes_camera_bind_set(nes_path().c_str(), action, code);
    // The label is read back from the store, so it shows what is held rather than what was asked
    // for.
    put(m->camera_labels[action], launcher_key_label(oxu_nes_camera_bind_get(nes_path().c_str(), action)));
}

void launcher_binds_reset_camera(LauncherModel *m) {
    if (!launcher_profile_is(m, "nes")) return;
    oxu_nes_camera_bind_reset(nes_path().c_str());
    launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel *m) {
    if (!launcher_profile_is(m, "nes")) return;
    for (int i = 0; i < kLauncherCameraActions; i++)
        put(m->camera_labels[i], launcher_key_label(oxu_nes_camera_bind_get(nes_path().c_str(), i)));
}
