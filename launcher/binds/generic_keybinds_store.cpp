// The generic keybinds.ini: two keyboard players of 16 buttons for the SNES,
// the GBA and any profile without a store of its own.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/console_binds_stores.h"
#include "launcher/binds/console_binds_text.h"
#include "launcher/binds/launcher_ini_text.h"

namespace {

// Keeps two rows of 16 scancodes in one static table and turns a row into a pad word from a
// keyboard state array. Init picks the file, then reads it over the table, or writes the table out
// when the file cannot be read. Setting a button or resetting a player changes memory alone, so
// the caller must save afterwards to keep it. A button's index is its place in the name list,
// which the defaults follow.
constexpr int kButtons = 16;
const char *const s_buttons[kButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                         "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
struct BindTable {
    uint32_t v[2][kButtons];
};
// Player 2 is unbound by default.
constexpr BindTable s_default_binds = {{{27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}, {}}};

BindTable s_table = s_default_binds;
uint32_t (&s_binds)[2][kButtons] = s_table.v;
std::string s_ini_path = "keybinds.ini";

// Player numbers start at 1; any number but 2 selects player 1's row.
int table_of(int player) { return player == 2 ? 1 : 0; }

// Swaps the file name: "cfg/game.ini" gives "cfg/keybinds.ini". A null path, one without a folder,
// or a result over 510 characters gives the bare name, relative to the working directory.
std::string path_beside(const char *given) {
    const std::string p = given ? given : "";
    const size_t sep = p.find_last_of("/\\");
    if (sep == std::string::npos) return "keybinds.ini";
    const std::string joined = p.substr(0, sep + 1) + "keybinds.ini";
    return joined.size() <= 510 ? joined : "keybinds.ini";
}

void read_file(const std::string &text) {
    // While this is -1, before a player header or under another one, assignments are ignored.
    int player = -1;
    ini_walk(text, 255, "#;", [&](const IniLine &l) {
        if (l.header) player = l.name == "player1" ? 0 : l.name == "player2" ? 1 : -1;
        // Buttons the file does not name keep their table value; an unknown key name, "None"
        // included, unbinds.
        for (int b = 0; player >= 0 && !l.header && b < kButtons; b++)
            if (ini_lower(l.key) == s_buttons[b]) s_binds[player][b] = uint32_t(console_scancode_from_name(l.value));
        return true;
    });
}

}  // namespace

void tovrelui_keybinds_init(const char *path) {
    // Set before the read, since the save below writes to this path too.
    s_ini_path = path_beside(path);
    std::string text;
    if (!ini_text_read(s_ini_path.c_str(), text)) {
        tovrelui_keybinds_save();
        return;
    }
    read_file(text);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

void tovrelui_keybinds_save() {
    std::string t =
        "# Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
        "#\n"
        "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
        "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
        "#\n"
        "# Player 2 is unbound by default \u2014 fill in keys to enable a second\n"
        "# keyboard player.\n"
        "\n";
    char line[128];
    for (int p = 0; p < 2; p++) {
        t += p == 0 ? "[player1]\n" : "[player2]\n";
        for (int b = 0; b < kButtons; b++) {
            std::snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[b],
                          console_scancode_name(int(s_binds[p][b])).c_str());
            t += line;
        }
        t += "\n";
    }
    if (ini_text_write(s_ini_path.c_str(), t)) std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
}

// Returns the live table, not a copy: row 0 is player 1, and later changes show through the
// pointer.
const uint32_t (*tovrelui_keybinds_get())[16] { return s_binds; }
int tovrelui_keybinds_button_count() { return kButtons; }
const char *tovrelui_keybinds_button_name(int index) { return index >= 0 && index < kButtons ? s_buttons[index] : "?"; }

uint32_t tovrelui_keybinds_get_button(int player, int button) {
    return button >= 0 && button < kButtons ? s_binds[table_of(player)][button] : 0;
}

void tovrelui_keybinds_set_button(int player, int button, uint32_t code) {
    if (button >= 0 && button < kButtons) s_binds[table_of(player)][button] = code;
}

void tovrelui_keybinds_reset_player(int player) {
    std::memcpy(s_binds[table_of(player)], s_default_binds.v[table_of(player)], sizeof s_binds[0]);
}

// `state` is indexed by scancode and must hold 512 entries. Only the first 12 buttons have a pad
// bit; l2 to r3 are left out. With "a" (bit 3) and "start" (bit 8) held, the word is 0x0108.
uint16_t tovrelui_keybinds_read_player(const uint8_t *state, int player) {
    if (!state) return 0;
    // Pad word bit of each button index (a b x y l r start select up down left right).
    static const int kBit[12] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};
    uint16_t word = 0;
    for (int b = 0; b < 12; b++) {
        const uint32_t code = s_binds[table_of(player)][b];
        if (code != 0 && code < 512 && state[code]) word |= uint16_t(1u << kBit[b]);
    }
    return word;
}
