// The NES binding store: keybinds.ini with [player1], [player2], [zapper] and
// [camera]; keys are written one at a time in place, so the [gamepadN]
// sections the game runtime reads survive every change.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/console_binds_stores.h"
#include "launcher/binds/console_binds_text.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_ini_text.h"

// The position here is the button index of the callers, of kNesDefaults and of s_nes_binds. The
// same words are the keys in the file, and they must stay lower case because read_file lowers a
// key before looking it up.
const char *const kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char *const kNesCameraKeyName[12] = {"look_up",        "look_down",     "look_left", "look_right",
                                           "roll_left",      "roll_right",    "zoom_in",   "zoom_out",
                                           "sprite_smaller", "sprite_larger", "reset",     "toggle"};

namespace {

constexpr int kPlayers = 2, kButtons = 8, kCamera = 12;
// One row per player, in the order of kNesKbKeyName; the numbers are scancodes, turned into names
// when written.
const int kNesDefaults[kPlayers][kButtons] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
// Same order as kNesCameraKeyName.
const int kNesCameraDefaults[kCamera] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// The order a new file lists a player's keys in: a, b, select, start, up, down, left, right.
const int kRunnerOrder[kButtons] = {4, 5, 7, 6, 0, 1, 2, 3};

int s_nes_binds[kPlayers][kButtons];
int s_nes_camera_binds[kCamera];
// Marks the camera keys that the last load found in the file; init uses it to add the others.
bool s_nes_camera_seen[kCamera];
bool s_nes_zapper_mouse = true, s_nes_zapper_crosshair = true;
bool s_loaded = false;

const char *file_of(const char *path) { return path && path[0] ? path : "keybinds.ini"; }

int index_of(const char *const *names, int count, const std::string &name) {
    for (int i = 0; i < count; i++)
        if (name == names[i]) return i;
    return -1;
}

// Case does not matter: "Yes" and "TRUE" count as true. Any other text, such as "on" or an empty
// value, is false.
bool truthy(const std::string &value) {
    const std::string v = ini_lower(value.substr(0, 15));
    return v == "true" || v == "1" || v == "yes";
}

void write_key(const char *path, const char *section, const char *key, const std::string &value) {
    launcher_ini_kv_write(file_of(path), section, key, value.c_str());
}

// Players count from 0 in memory and from 1 in the file, so player 0 is written to [player1]. The
// scancode comes from the table, which must be updated before this call.
void write_player_key(const char *path, int player, int button) {
    const std::string section = "player" + std::to_string(player + 1);
    write_key(path, section.c_str(), kNesKbKeyName[button], console_scancode_name(s_nes_binds[player][button]));
}

// Writes the camera keys whose flag in `which` is set, in table order, at once.
void write_camera_keys(const char *path, const bool (&which)[kCamera]) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < kCamera; i++)
        if (which[i]) entries.push_back({kNesCameraKeyName[i], console_scancode_name(s_nes_camera_binds[i])});
    // With no key selected the file is not touched, so loading a file that already names every
    // camera key causes no write.
    if (!entries.empty()) launcher_ini_kv_write_many(file_of(path), "camera", entries);
}

// Collects the eight keys for a single write, where write_player_key would rewrite the file for
// each one.
void write_player_keys(const char *path, int player) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int b = 0; b < kButtons; b++)
        entries.push_back({kNesKbKeyName[b], console_scancode_name(s_nes_binds[player][b])});
    launcher_ini_kv_write_many(file_of(path), ("player" + std::to_string(player + 1)).c_str(), entries);
}

void read_file(const std::string &text) {
    // 0 and 1 are left for the two players, so the section number can serve directly as the row in
    // s_nes_binds.
    enum { kNoSection = -1, kZapper = 2, kCameraSection = 3 };
    int section = kNoSection;
    // The section variable is captured by reference and holds from one line to the next, which is
    // how a key line knows its header. Keys before the first known header are ignored.
    ini_walk(text, 255, "#;", [&](const IniLine &l) {
        const std::string key = ini_lower(l.key);
        if (l.header) {
            // Names are compared exactly. Any other header, such as [gamepad1], switches to
            // kNoSection, so its "a" and "b" keys cannot overwrite a player's bindings.
            section = l.name == "player1"   ? 0
                      : l.name == "player2" ? 1
                      : l.name == "zapper"  ? kZapper
                      : l.name == "camera"  ? kCameraSection
                                            : kNoSection;
        } else if (section == kZapper) {
            if (key == "mouse")
                s_nes_zapper_mouse = truthy(l.value);
            else if (key == "crosshair")
                s_nes_zapper_crosshair = truthy(l.value);
        } else if (section == kCameraSection) {
            const int i = index_of(kNesCameraKeyName, kCamera, key);
            if (i >= 0) {
                // If a key occurs twice, the later line wins.
                s_nes_camera_binds[i] = console_scancode_from_name(l.value);
                s_nes_camera_seen[i] = true;
            }
        } else if (section != kNoSection) {
            const int b = index_of(kNesKbKeyName, kButtons, key);
            if (b >= 0) s_nes_binds[section][b] = console_scancode_from_name(l.value);
        }
        // The walk never stops early, because a section may turn up anywhere in the file.
        return true;
    });
}

// Prints the tables as they stand, so they must hold their defaults before this is called.
std::string template_text() {
    std::string t =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    for (int p = 0; p < kPlayers; p++) {
        t += "[player" + std::to_string(p + 1) + "]\n";
        for (int b : kRunnerOrder)
            t += std::string(kNesKbKeyName[b]) + " = " + console_scancode_name(s_nes_binds[p][b]) + "\n";
        t += "\n";
    }
    t += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n"
         "mouse = " +
         std::string(s_nes_zapper_mouse ? "true" : "false") +
         "\n"
         "# Show a crosshair at the aim point (and hide the OS cursor).\n"
         "crosshair = " +
         std::string(s_nes_zapper_crosshair ? "true" : "false") +
         "\n\n"
         "[camera]\n"
         "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int i = 0; i < kCamera; i++)
        t += std::string(kNesCameraKeyName[i]) + " = " + console_scancode_name(s_nes_camera_binds[i]) + "\n";
    t += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a,b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
         "\n";
    // These sections are fixed text: the store keeps no gamepad values of its own and read_file
    // passes over them.
    for (int p = 1; p <= 2; p++)
        t += "[gamepad" + std::to_string(p) +
             "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
             "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return t;
}

// Loads on first use only; after that the path just says where changes are written.
void ensure(const char *path) {
    if (!s_loaded) oxu_nes_binds_init(path);
}

bool player_ok(int player, int button) { return player >= 0 && player < kPlayers && button >= 0 && button < kButtons; }

}  // namespace

void oxu_nes_binds_init(const char *path) {
    // Everything goes back to its default before the file is read, so a key missing from the file
    // does not keep a value from an earlier load.
    std::memcpy(s_nes_binds, kNesDefaults, sizeof s_nes_binds);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
    std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
    s_nes_zapper_mouse = s_nes_zapper_crosshair = true;
    s_loaded = true;
    std::string text;
    if (ini_text_read(file_of(path), text)) {
        read_file(text);
        // An older file gains the camera keys it does not name yet.
        bool unseen[kCamera];
        // If [camera] names only "reset", the other eleven flags are set; if the section is
        // absent, all twelve are, and the writer creates it. The values added are the defaults,
        // since nothing has replaced them.
        for (int i = 0; i < kCamera; i++) unseen[i] = !s_nes_camera_seen[i];
        write_camera_keys(path, unseen);
    } else {
        // The new file receives the defaults just set, so memory and file start out alike.
        ini_text_write(file_of(path), template_text());
    }
}

int oxu_nes_binds_get(const char *path, int player, int button) {
    ensure(path);
    // An index out of range gives 0.
    return player_ok(player, button) ? s_nes_binds[player][button] : 0;
}

void oxu_nes_binds_set(const char *path, int player, int button, int scancode) {
    // Loading first matters, because a load after the change would put the file's old scancode
    // back in the table.
    ensure(path);
    if (!player_ok(player, button)) return;
    s_nes_binds[player][button] = scancode;
    write_player_key(path, player, button);
}

void oxu_nes_binds_reset(const char *path, int player) {
    ensure(path);
    if (player < 0 || player >= kPlayers) return;
    // The row is restored in memory first, as write_player_keys takes its values from there; the
    // other player is not affected.
    std::memcpy(s_nes_binds[player], kNesDefaults[player], sizeof s_nes_binds[player]);
    write_player_keys(path, player);
}

void oxu_nes_zapper_get(const char *path, int *mouse, int *crosshair) {
    ensure(path);
    // Either pointer may be null if the caller wants only one of the flags.
    if (mouse) *mouse = s_nes_zapper_mouse ? 1 : 0;
    if (crosshair) *crosshair = s_nes_zapper_crosshair ? 1 : 0;
}

void oxu_nes_zapper_set(const char *path, int mouse, int crosshair) {
    // Both flags are replaced, so nothing has to be loaded first; any non-zero argument counts as
    // on.
    s_nes_zapper_mouse = mouse != 0;
    s_nes_zapper_crosshair = crosshair != 0;
    launcher_ini_kv_write_many(
        file_of(path), "zapper",
        {{"mouse", s_nes_zapper_mouse ? "true" : "false"}, {"crosshair", s_nes_zapper_crosshair ? "true" : "false"}});
}

int oxu_nes_camera_bind_get(const char *path, int index) {
    ensure(path);
    return index >= 0 && index < kCamera ? s_nes_camera_binds[index] : 0;
}

void oxu_nes_camera_bind_set(const char *path, int index, int scancode) {
    ensure(path);
    if (index < 0 || index >= kCamera) return;
    s_nes_camera_binds[index] = scancode;
    // Starts with every flag false and sets one, so the shared writer changes a single key.
    bool one[kCamera] = {};
    one[index] = true;
    write_camera_keys(path, one);
}

void oxu_nes_camera_bind_reset(const char *path) {
    ensure(path);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
    // With every flag set, all twelve keys go out in one write.
    bool all[kCamera];
    std::fill(all, all + kCamera, true);
    write_camera_keys(path, all);
}
