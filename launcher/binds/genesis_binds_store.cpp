// The Genesis binding store: settings.ini sections [input.p1] and [input.p2]
// with "key.<Button> = <scancode>" and "pad.<Button> = button:n | axis:n:±"
// lines; a write replaces the player's 24 lines in place and keeps the rest
// of the file (other settings share it).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/console_binds_stores.h"
#include "launcher/binds/console_binds_text.h"

// Keeps a scancode and a gamepad binding for each of two players' 12 buttons and syncs them with
// two sections of an INI file. The first access loads both players, defaults first and the file's
// lines on top; the gets then answer from memory. A set or reset changes memory and writes that
// player's bindings out again. parse_pad and pad_text are the two directions of one text form and
// must change together. A button's index is its place in this name list, which the default tables
// follow.
const char *const kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};

namespace {

struct GenPad {
    int32_t kind, index, direction;
};

constexpr int kPlayers = 2, kButtons = 12;
const int kGenDefaultKey[kPlayers][kButtons] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                                {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
const int kGenDefaultPadButton[kButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

int s_key[kPlayers][kButtons];
GenPad s_pad[kPlayers][kButtons];
bool s_loaded = false;

const char *file_of(const char *path) { return path && path[0] ? path : "settings.ini"; }
bool in_range(int player, int button) { return player >= 0 && player < kPlayers && button >= 0 && button < kButtons; }

void set_defaults(int player) {
    for (int b = 0; b < kButtons; b++) {
        s_key[player][b] = kGenDefaultKey[player][b];
        s_pad[player][b] = {kGenPadButton, kGenDefaultPadButton[b], 0};
    }
}

int button_of(const std::string &name) {
    for (int b = 0; b < kButtons; b++)
        if (name == kGenKeyName[b]) return b;
    return -1;
}

// "button:6" gives index 6 with direction 0. "axis:4:-" takes the 4 before the second colon and
// the sign after the last one, giving direction -1; anything but '-' there, or no sign at all,
// gives 1. Text of another form is unbound.
GenPad parse_pad(const std::string &value) {
    int n = 0;
    if (value.compare(0, 7, "button:") == 0 && console_parse_int(value.substr(7), n)) return {kGenPadButton, n, 0};
    if (value.compare(0, 5, "axis:") == 0) {
        const std::string rest = value.substr(5);
        if (console_parse_int(rest.substr(0, rest.find(':')), n))
            return {kGenPadAxis, n, value[value.rfind(':') + 1] == '-' ? -1 : 1};
    }
    return {kGenPadNone, 0, 0};
}

void apply_line(int player, const std::string &line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = console_trim_blanks(line.substr(0, eq));
    const std::string value = console_trim_blanks(line.substr(eq + 1));
    const bool is_key = key.compare(0, 4, "key.") == 0, is_pad = key.compare(0, 4, "pad.") == 0;
    // The prefix test comes first because substr(4) would throw on a key shorter than four
    // characters.
    const int b = is_key || is_pad ? button_of(key.substr(4)) : -1;
    if (b < 0) return;
    // atoi gives 0, unbound, for text that is no number.
    if (is_key)
        s_key[player][b] = std::atoi(value.c_str());
    else
        s_pad[player][b] = parse_pad(value);
}

void ensure(const char *path) {
    if (!s_loaded) oxu_genesis_binds_init(path);
}

std::string pad_text(const GenPad &p) {
    if (p.kind == kGenPadButton) return "button:" + std::to_string(p.index);
    if (p.kind == kGenPadAxis) return "axis:" + std::to_string(p.index) + ":" + (p.direction < 0 ? "-" : "+");
    return "none";
}

bool starts_with_after_blanks(const std::string &line, const std::string &text) {
    const size_t at = line.find_first_not_of(" \t");
    return at != std::string::npos && line.compare(at, text.size(), text) == 0;
}

// Reads the file anew for each write, so changes made to other settings since the load survive.
void gen_write_player(const char *path, int player) {
    std::vector<std::string> lines = console_read_lines(file_of(path));
    std::vector<std::pair<std::string, std::string>> entries;  // key, whole line
    for (int b = 0; b < kButtons; b++) {
        const std::string k = std::string("key.") + kGenKeyName[b];
        entries.push_back({k, k + " = " + std::to_string(s_key[player][b])});
    }
    for (int b = 0; b < kButtons; b++) {
        const std::string k = std::string("pad.") + kGenKeyName[b];
        entries.push_back({k, k + " = " + pad_text(s_pad[player][b])});
    }
    const std::string head = "[input.p" + std::to_string(player + 1) + "]";
    size_t start = lines.size();
    for (size_t i = 0; i < lines.size() && start == lines.size(); i++)
        if (starts_with_after_blanks(lines[i], head)) start = i;
    if (start == lines.size()) {
        // A blank line sets the new section apart, unless the file is empty or already ends in
        // one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(head);
        for (const auto &e : entries) lines.push_back(e.second);
    } else {
        for (const auto &e : entries) {
            // The end is found again for each entry because an insertion moves it by one.
            size_t end = start + 1;
            while (end < lines.size() && !starts_with_after_blanks(lines[end], "[")) end++;
            const size_t at = console_find_key_line(lines, e.first, start + 1, end);
            if (at < end) {
                lines[at] = e.second;
                continue;
            }
            size_t last = start;  // the section's last non-blank line
            for (size_t i = start + 1; i < end; i++)
                if (lines[i].find_first_not_of(" \t") != std::string::npos) last = i;
            // With the header at 5, settings at 6 and 7, a blank at 8 and the next header at 9, a
            // missing key is inserted at 8, so the blank line stays between the sections.
            lines.insert(lines.begin() + long(last) + 1, e.second);
        }
    }
    console_write_lines(file_of(path), lines);
}

}  // namespace

void oxu_genesis_binds_init(const char *path) {
    for (int p = 0; p < kPlayers; p++) set_defaults(p);
    s_loaded = true;
    int player = -1;
    for (const std::string &raw : console_read_lines(file_of(path))) {
        std::string line = raw.substr(0, 511);
        line = console_trim_blanks(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // "[input.p1]" has its bracket at 9, so 8 characters, "input.p1", are taken. Without a
            // bracket the rest of the line is the name.
            const std::string name = line.substr(1, line.find(']') - 1);
            // Another section switches reading off, so equal key names there are not picked up.
            player = name == "input.p1" ? 0 : name == "input.p2" ? 1 : -1;
        } else if (player >= 0) {
            apply_line(player, line);
        }
    }
}

int oxu_genesis_binds_get_key(const char *path, int player, int button) {
    ensure(path);
    return in_range(player, button) ? s_key[player][button] : 0;
}

int oxu_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *index, int *direction) {
    ensure(path);
    // A player or button out of range reads as kind 0, index 0, direction 0; each out pointer may
    // be null.
    const GenPad p = in_range(player, button) ? s_pad[player][button] : GenPad{0, 0, 0};
    if (kind) *kind = p.kind;
    if (index) *index = p.index;
    if (direction) *direction = p.direction;
    return p.direction;
}

void oxu_genesis_binds_set_key(const char *path, int player, int button, int scancode) {
    // All 24 lines are written from memory, so the file must be loaded first; otherwise this one
    // change would overwrite the other bindings with zeros.
    ensure(path);
    if (!in_range(player, button)) return;
    s_key[player][button] = scancode;
    gen_write_player(path, player);
}

void oxu_genesis_binds_set_pad(const char *path, int player, int button, int kind, int index, int sign) {
    ensure(path);
    if (!in_range(player, button)) return;
    // Only an axis has a direction, held to -1 or 1; other kinds store 0.
    s_pad[player][button] = {kind, index, kind == kGenPadAxis ? (sign < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void oxu_genesis_binds_reset(const char *path, int player) {
    ensure(path);
    if (player < 0 || player >= kPlayers) return;
    set_defaults(player);
    gen_write_player(path, player);
}
