/*
 * Maps keyboard keys and mouse buttons to pad inputs through two tables, a primary and an
 * alternate code per player and input. Static initialisation fills the primaries with defaults,
 * psx_keybinds_init overlays the ini file, and the query functions test both tables against the
 * key state and mouse mask. Setters change memory only, so psx_keybinds_save has to follow if a
 * change is to last. The row order of s_buttons is shared by both tables, the file and the index
 * arguments.
 */
#include "devices/pads/psx_keybinds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "devices/pads/ini_text.h"
#include "devices/pads/key_names.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"

namespace {

// The name is the key in the ini file, matched in lower case, so renaming one orphans the lines
// users already have. The label is the text returned for display.
struct KeybindInput {
    const char *name;
    const char *label;
    uint16_t pad_bit;  // 0: a stick direction, no button of its own
};

// The console pad's active-low bit of each input (Up 0010h ... Select 0001h).
constexpr KeybindInput s_buttons[kPsxKeybindInputs] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},     {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},     {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

// SDL scancodes: arrows, X S Z A Q W E R T Y, Return, Right Shift; the left
// stick shares the arrow keys with the d-pad.
constexpr int s_default_binds[kPsxKeybindInputs] = {82, 81, 80, 79,  27, 22, 29, 4,  20, 26, 8, 21,
                                                    23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0, 0};

// Rows are indexed by player - 1 and columns follow s_buttons. Code 0 means unbound.
int s_binds[kPsxKeybindPlayers][kPsxKeybindInputs] = {};  // filled with the defaults below
int s_alt_binds[kPsxKeybindPlayers][kPsxKeybindInputs] = {};
std::string s_ini_path;
// A file that exists but could not be read holds the user's bindings: it is
// never written over in this run.
bool s_ini_unreadable = false;
int s_mouse_override = 0;
uint32_t s_mouse_mask = 0;

bool valid_player(int player) { return player >= 1 && player <= kPsxKeybindPlayers; }
bool valid_input(int i) { return i >= 0 && i < kPsxKeybindInputs; }

// The last path component decides: without a dot it is taken as a directory, with one as a file
// whose directory is used. "conf" and "conf/input.ini" both give "conf/keybinds.ini", while
// "input.ini" gives plain "keybinds.ini".
std::string derive_ini_path(const char *path) {
    if (!path || !*path) return "keybinds.ini";
    std::string p = path;
    const size_t sep = p.find_last_of("/\\");
    std::string dir;
    if (p.back() == '/' || p.back() == '\\') {
        dir = p;
    } else if (p.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos) {
        dir = p + "/";
    } else if (sep != std::string::npos) {
        dir = p.substr(0, sep + 1);
    }
    return (dir + "keybinds.ini").substr(0, 1023);
}

uint32_t mouse_buttons() {
    if (s_mouse_override) return s_mouse_mask;
    return SDL_GetMouseState(nullptr, nullptr);
}

// Mouse codes become a bit position: 514 minus 513 is 1, which tests mask 2. Codes 0 and 512 fall
// in neither range and so read as not held. The keystate array must have 512 entries.
bool code_held(int code, const uint8_t *keystate, uint32_t mouse) {
    if (code >= kPsxKbMouseFirst && code <= kPsxKbMouseLast) return (mouse & (1u << (code - kPsxKbMouseFirst))) != 0;
    return code >= 1 && code <= 511 && keystate[code] != 0;
}

// Callers must have validated player and i, because both index the tables unchecked.
bool held(const uint8_t *keystate, int player, int i, uint32_t mouse) {
    return code_held(s_binds[player - 1][i], keystate, mouse) || code_held(s_alt_binds[player - 1][i], keystate, mouse);
}

// Replaces the primary row only; alternates stay as they are.
void set_defaults(int player) { std::memcpy(s_binds[player - 1], s_default_binds, sizeof s_default_binds); }

// Every player starts with the default primary bindings.
const bool s_defaults_set = [] {
    // This runs before psx_keybinds_init can, so a file that lists only a few inputs changes just
    // those and the others keep their defaults.
    for (int p = 1; p <= kPsxKeybindPlayers; ++p) set_defaults(p);
    return true;
}();

// Applies one "name = primary, alternate" line. "Cross = X, Mouse1" gives the key "cross", the
// primary "X" and the alternate "Mouse1". Unknown names and lines without an equals sign are
// ignored.
void apply_line(int player, const std::string &line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = ini_lower(ini_trim(line.substr(0, eq)));
    const std::string value = ini_trim(line.substr(eq + 1));
    const size_t comma = value.find(',');
    // Without a comma the position is npos, and substr then takes the whole value.
    const std::string primary = ini_trim(value.substr(0, comma));
    for (int i = 0; i < kPsxKeybindInputs; ++i) {
        if (key != s_buttons[i].name) continue;
        s_binds[player - 1][i] = psx_kb_name_to_scancode(primary.c_str());
        // A line without a second binding clears the alternate instead of keeping the earlier one.
        s_alt_binds[player - 1][i] =
            comma == std::string::npos ? 0 : psx_kb_name_to_scancode(ini_trim(value.substr(comma + 1)).c_str());
        return;
    }
}

// "player" followed by a decimal number 1..5 selects that player; anything
// else (also "Player1") selects nothing.
int section_player(const std::string &line) {
    // The caller guarantees that the line starts with '['. A missing ']' is tolerated: the name
    // then runs to the end of the line.
    const size_t close = line.find(']');
    const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (name.compare(0, 6, "player") != 0 || name.size() == 6) return 0;
    const char *digits = name.c_str() + 6;
    char *end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    // If strtol consumed nothing, end still equals digits and the section is rejected. Result 0
    // tells apply_text to skip the lines that follow.
    return end != digits && n >= 1 && n <= kPsxKeybindPlayers ? static_cast<int>(n) : 0;
}

void apply_text(const std::string &text) {
    std::istringstream in(text);
    int player = 0;
    std::string raw;
    while (std::getline(in, raw)) {
        // Only the first 255 characters of a line are looked at.
        const std::string line = ini_trim(raw.substr(0, 255));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // An unrecognised section sets player to 0, so its lines are dropped until the next
            // valid header rather than landing on the previous player.
            player = section_player(line);
        } else if (player) {
            apply_line(player, line);
        }
    }
    // A player whose primaries are all unbound gets the default primaries back, even if alternates
    // are set. Unbinding everything therefore does not survive a reload.
    for (int p = 1; p <= kPsxKeybindPlayers; ++p) {
        bool any = false;
        for (int code : s_binds[p - 1]) any = any || code != 0;
        if (!any) set_defaults(p);
    }
}

// Each text line starts with '#', which apply_text skips, so the header can be read back without
// effect.
constexpr const char *kHeader =
    "# PSXTovrel Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

// Produces the format apply_text reads: the section names suit section_player and the input names
// come from the same table apply_line searches.
std::string file_text() {
    std::string out = kHeader;
    char line[160];
    for (int p = 1; p <= kPsxKeybindPlayers; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p);
        out += line;
        for (int i = 0; i < kPsxKeybindInputs; ++i) {
            const int alt = s_alt_binds[p - 1][i];
            const std::string primary = psx_kb_code_text(s_binds[p - 1][i]);
            // The comma appears only for a bound alternate, since reading a line without one gives
            // alternate 0 again.
            if (alt)
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", s_buttons[i].name, primary.c_str(),
                              psx_kb_code_text(alt).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", s_buttons[i].name, primary.c_str());
            out += line;
        }
        out += "\n";
    }
    return out;
}

bool write_file(const std::string &path) {
    std::string error;
    if (psx_write_file_atomic(path, file_text(), &error)) return true;
    std::fprintf(stderr, "[Keybinds] %s\n", error.c_str());
    return false;
}

}  // namespace

void psx_keybinds_init(const char *path) {
    s_ini_path = derive_ini_path(path);
    // Reset on each init, so a failure with an earlier path does not block saving to this one.
    s_ini_unreadable = false;
    std::string text, error;
    bool missing = false;
    // Three outcomes must stay apart: a file that was read is applied, one that exists but failed
    // blocks later saves, and only a missing one is created.
    if (psx_file_read_whole(s_ini_path, kPsxSettingsFileMaxBytes, text, &error, &missing)) {
        apply_text(text);
        std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
    } else if (!missing) {
        s_ini_unreadable = true;
        std::fprintf(stderr, "[Keybinds] %s; the file is left as it is and the default bindings are used\n",
                     error.c_str());
    } else if (write_file(s_ini_path)) {
        std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
    }
}

void psx_keybinds_save() {
    // Covers a save without a preceding init, using the working directory.
    if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
    if (s_ini_unreadable) {
        std::fprintf(stderr, "[Keybinds] not saved: %s could not be read, so it is left as it is\n",
                     s_ini_path.c_str());
        return;
    }
    write_file(s_ini_path);
}

// Starts with all bits set and clears one per held button: Up alone leaves 0xFFEF in the low 16
// bits. A result of -1 also occurs for valid arguments with nothing held, so it does not prove an
// error.
int psx_keybinds_pad_word(const uint8_t *keystate, int player) {
    if (!keystate || !valid_player(player)) return -1;
    const uint32_t mouse = mouse_buttons();
    int word = -1;
    for (int i = 0; i < kPsxKeybindInputs; ++i)
        if (s_buttons[i].pad_bit && held(keystate, player, i, mouse)) word &= ~s_buttons[i].pad_bit;
    return word;
}

// Only held directions write to out, so the caller must fill in centre values or a gamepad's
// position first.
void psx_keybinds_sticks(const uint8_t *keystate, int player, uint8_t out[4]) {
    if (!keystate || !out || !valid_player(player)) return;
    const uint32_t mouse = mouse_buttons();
    // Rows 16..23 in table order: ls_up, ls_down, ls_left, ls_right, rs_*.
    // Left/up write 0 before right/down write 255, so right and down win.
    for (int stick = 0; stick < 2; ++stick) {
        // Stick 0 uses rows 16 to 19 and out[0..1]; stick 1 uses rows 20 to 23 and out[2..3].
        // Reordering s_buttons would break this.
        const int row = 16 + stick * 4;
        uint8_t *x = &out[stick * 2];
        uint8_t *y = &out[stick * 2 + 1];
        if (held(keystate, player, row + 2, mouse)) *x = 0;
        if (held(keystate, player, row + 3, mouse)) *x = 255;
        if (held(keystate, player, row + 0, mouse)) *y = 0;
        if (held(keystate, player, row + 1, mouse)) *y = 255;
    }
}

int psx_keybinds_dpad_active(const uint8_t *keystate, int player) {
    if (!keystate || !valid_player(player)) return 0;
    const uint32_t mouse = mouse_buttons();
    // The first four rows of s_buttons are the d-pad directions.
    for (int i = 0; i < 4; ++i)
        if (held(keystate, player, i, mouse)) return 1;
    return 0;
}

// Hands out the live primary table, not a copy; row 0 is player 1.
const int (*psx_keybinds_get())[kPsxKeybindInputs] { return s_binds; }

int psx_keybinds_button_count() { return kPsxKeybindInputs; }

const char *psx_keybinds_button_name(int i) { return valid_input(i) ? s_buttons[i].name : "?"; }

const char *psx_keybinds_button_label(int i) { return valid_input(i) ? s_buttons[i].label : "?"; }

int psx_keybinds_get_button(int player, int i) {
    return valid_player(player) && valid_input(i) ? s_binds[player - 1][i] : 0;
}

// The code is stored unchecked; code_held treats one outside its ranges as not held.
void psx_keybinds_set_button(int player, int i, int code) {
    if (valid_player(player) && valid_input(i)) s_binds[player - 1][i] = code;
}

// A player outside 1..5 reads player 1's alternate row but never writes it.
int psx_keybinds_get_button_alt(int player, int i) {
    if (!valid_input(i)) return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][i];
}

void psx_keybinds_set_button_alt(int player, int i, int code) {
    if (valid_player(player) && valid_input(i)) s_alt_binds[player - 1][i] = code;
}

// Unlike set_defaults alone, this also removes the alternates.
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    set_defaults(player);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[player - 1]);
}

// While enabled is nonzero the mask replaces SDL's mouse state, even when the mask is 0.
void psx_keybinds_set_mouse_override(int enabled, uint32_t mask) {
    s_mouse_override = enabled;
    s_mouse_mask = mask;
}
