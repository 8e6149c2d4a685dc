/*
 * Keeps up to four key combinations per action in s_actions and compares keyboard input with them.
 * host_keymap_load empties the table, passes the file's text through read_file, apply_line and
 * add_piece, then fills the actions still empty from kHostKeyDefaults. The matching functions look
 * an action up with action_at and compare modifiers with mods_match. The table starts out with the
 * defaults, so matching also works before a load.
 */
#include "devices/pads/host_keymap.h"

#include <SDL.h>

#include <strings.h>
#include <cstdio>
#include <sstream>
#include <string>

#include "platform/psx_file_read.h"

namespace {

// The key code follows the keyboard layout and the scancode the physical key. Key-down events may
// match by either one, while held keys are found by scancode alone, because SDL's keyboard state
// is indexed by it.
struct KeyBinding {
    int keycode;
    int scancode;
    int mods;
};

struct Action {
    KeyBinding bindings[4];
    int count;
};

// SDL's two-sided modifier masks; a binding holds a group whole or not at all.
constexpr int kShift = 0x0003;
constexpr int kCtrl = 0x00C0;
constexpr int kAlt = 0x0300;

// Indexed by HostKeyAction, so the order must follow the enum, as must that of the defaults.
constexpr const char *kHostKeyNames[kHostKeyActionCount] = {"Fullscreen",    "Turbo",       "VolumeUp",
                                                            "VolumeDown",    "DisplayPerf", "Rewind",
                                                            "SaveStateMenu", "Scanlines",   "TurboToggle"};

// SDL key codes and scancodes of the default keys.
constexpr Action kHostKeyDefaults[kHostKeyActionCount] = {
    {{{0x0D, 40, kAlt}, {0x66, 9, kCtrl}}, 2},  // Alt+Return, Ctrl+F
    {{{0x09, 43, 0}}, 1},                       // Tab
    {{{0x40000057, 87, 0}}, 1},                 // Keypad +
    {{{0x40000056, 86, 0}}, 1},                 // Keypad -
    {{{0x66, 9, 0}}, 1},                        // F
    {{{0x40000041, 65, 0}}, 1},                 // F8
    {{{0x40000040, 64, 0}}, 1},                 // F7
    {{{0x4000003F, 63, 0}}, 1},                 // F6
    {{{0x40000042, 66, 0}}, 1},                 // F9
};

Action s_actions[kHostKeyActionCount] = {kHostKeyDefaults[0], kHostKeyDefaults[1], kHostKeyDefaults[2],
                                         kHostKeyDefaults[3], kHostKeyDefaults[4], kHostKeyDefaults[5],
                                         kHostKeyDefaults[6], kHostKeyDefaults[7], kHostKeyDefaults[8]};

// Folds the left and right bits of a modifier into one bit per group, so either side counts, and
// drops others such as Caps Lock. Left Shift with left Ctrl, 0x0041, gives 1 | 2 = 3.
int groups(int mods) { return ((mods & kShift) ? 1 : 0) | ((mods & kCtrl) ? 2 : 0) | ((mods & kAlt) ? 4 : 0); }

// The groups must be equal, not merely included: this keeps F (DisplayPerf) from firing on Ctrl+F
// (Fullscreen).
bool mods_match(const KeyBinding &b, int mods) { return groups(b.mods) == groups(mods); }

// Gives null for an index out of range and for an action without bindings, so a caller with a
// non-null result may use bindings[0].
const Action *action_at(int action) {
    if (action < 0 || action >= kHostKeyActionCount || s_actions[action].count == 0) return nullptr;
    return &s_actions[action];
}

std::string trim(const std::string &s) {
    const char *ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool take_prefix(std::string &piece, const char *prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (piece.size() < n || strncasecmp(piece.c_str(), prefix, n) != 0) return false;
    piece.erase(0, n);
    return true;
}

void add_piece(Action &a, std::string piece) {
    if (piece.empty() || strcasecmp(piece.c_str(), "(unbound)") == 0 || strcasecmp(piece.c_str(), "None") == 0) return;
    int mods = 0;
    // Passes repeat until one removes nothing, so modifiers may come in any order. "Alt+Shift+F4"
    // loses "Alt+" in the first pass and "Shift+" in the second; the third ends the loop.
    for (bool more = true; more;) {
        more = false;
        if (take_prefix(piece, "Shift+")) mods |= kShift, more = true;
        if (take_prefix(piece, "Ctrl+")) mods |= kCtrl, more = true;
        if (take_prefix(piece, "Alt+")) mods |= kAlt, more = true;
    }
    // Allows a space after the last prefix, as in "Ctrl+ F".
    piece = trim(piece);
    if (piece.empty()) return;
    const SDL_Keycode key = SDL_GetKeyFromName(piece.c_str());
    // Only this piece is dropped; the other keys on the line still count.
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", piece.c_str());
        return;
    }
    // Combinations beyond the fourth are ignored without a message.
    if (a.count < 4) a.bindings[a.count++] = {key, SDL_GetScancodeFromName(piece.c_str()), mods};
}

void apply_line(const std::string &line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = trim(line.substr(0, eq));
    if (key.empty()) return;
    for (int i = 0; i < kHostKeyActionCount; ++i) {
        if (strcasecmp(key.c_str(), kHostKeyNames[i]) != 0) continue;
        Action &a = s_actions[i];
        a.count = 0;  // a later line replaces an earlier one
        const std::string value = trim(line.substr(eq + 1)).substr(0, 255);
        size_t start = 0;
        // After the last piece start becomes size + 1, which ends the loop. "Tab,F8" has size 6:
        // the pieces start at 0 and 4, then start is 7. The test must allow equality so that an
        // empty value or a trailing comma just yields an empty piece, which add_piece ignores.
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            add_piece(a, trim(value.substr(start, comma - start)));
            start = comma + 1;
        }
        return;
    }
}

void read_file(const char *path) {
    std::string text, error;
    bool missing = false;
    // A missing file is normal and stays silent, other failures are reported. In both cases the
    // table stays empty and host_keymap_load puts the defaults in.
    if (!psx_file_read_whole(path, kPsxSettingsFileMaxBytes, text, &error, &missing)) {
        if (!missing) std::fprintf(stderr, "host_keymap: %s; the built-in hotkeys are used\n", error.c_str());
        return;
    }
    std::istringstream in(text);
    bool in_keymap = false;
    std::string raw;
    while (std::getline(in, raw)) {
        // Characters past the 511th of a line are dropped, not carried over to the next one.
        raw = raw.substr(0, 511);
        const size_t b = raw.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        const std::string line = raw.substr(b);
        // The '\r' case is a blank line in a file with CRLF line ends.
        if (line[0] == '#' || line[0] == ';' || line[0] == '\r') continue;
        if (line[0] == '[') {
            // The name starts at position 1, so its length is close - 1: in "[KeyMap]" the bracket
            // is at 7 and the name has 6 characters. Without a closing bracket the rest of the
            // line is the name.
            const size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Any other section header switches reading off again, and a second [KeyMap] switches
            // it back on.
            in_keymap = strcasecmp(name.c_str(), "KeyMap") == 0;
        } else if (in_keymap) {
            apply_line(line);
        }
    }
}

// Punctuation keys get a word so overlay labels stay readable.
const char *punctuation_word(char c) {
    // Both characters of a US key, plain and shifted, give the same word; null means the name is
    // kept as it is.
    switch (c) {
        case '\'':
        case '"': return "APOS";
        case '+': return "PLUS";
        case ',':
        case '<': return "COMMA";
        case '-':
        case '_': return "MINUS";
        case '.':
        case '>': return "DOT";
        case '/':
        case '?': return "SLASH";
        case ':':
        case ';': return "SEMI";
        case '=': return "EQUAL";
        case '[':
        case '{': return "LBRK";
        case '\\':
        case '|': return "BSLH";
        case ']':
        case '}': return "RBRK";
        case '`':
        case '~': return "GRAVE";
        default: return nullptr;
    }
}

}  // namespace

void host_keymap_load(const char *path) {
    // Emptying first lets the last loop tell which actions the file gave no usable key. One
    // written as "None" also stays empty and so gets its default.
    for (Action &a : s_actions) a.count = 0;
    if (path && *path) read_file(path);
    for (int i = 0; i < kHostKeyActionCount; ++i)
        if (s_actions[i].count == 0) s_actions[i] = kHostKeyDefaults[i];
}

int host_keymap_match_event(int action, int keycode, int scancode, int mods) {
    const Action *a = action_at(action);
    if (!a) return 0;
    for (int i = 0; i < a->count; ++i) {
        const KeyBinding &b = a->bindings[i];
        // A scancode of 0 means unknown and must not match a binding whose own scancode is
        // unknown. host_keymap_match passes 0 to compare by key code alone.
        if (mods_match(b, mods) && (b.keycode == keycode || (scancode > 0 && b.scancode == scancode))) return 1;
    }
    return 0;
}

int host_keymap_match(int action, int keycode, int mods) { return host_keymap_match_event(action, keycode, 0, mods); }

int host_keymap_down(int action, const uint8_t *keystate, int mods) {
    const Action *a = action_at(action);
    if (!a || !keystate) return 0;
    for (int i = 0; i < a->count; ++i) {
        const KeyBinding &b = a->bindings[i];
        // The range keeps the index inside SDL's 512-entry keyboard state and skips bindings with
        // no known scancode.
        if (b.scancode >= 1 && b.scancode <= 511 && keystate[b.scancode] && mods_match(b, mods)) return 1;
    }
    return 0;
}

const char *host_keymap_label(int action, char *buffer, size_t size) {
    if (!buffer || size == 0) return "";
    std::string prefix;
    std::string key;
    const Action *a = action_at(action);
    if (!a) {
        if (action == kHostKeyRewind) prefix = "F8";
        if (action == kHostKeySaveStateMenu) prefix = "F7";
    } else {
        const KeyBinding &b = a->bindings[0];
        if (b.mods & kCtrl) prefix += "Ctrl+";
        if (b.mods & kAlt) prefix += "Alt+";
        if (b.mods & kShift) prefix += "Shift+";
        const char *name = SDL_GetKeyName(b.keycode);
        key = (name && *name) ? name : "?";
        // This must come before the loop below, which would turn '[' (0x5B) into '?' because it
        // lies past 'Z' (0x5A).
        if (key.size() == 1 && punctuation_word(key[0])) key = punctuation_word(key[0]);
        // Key names are shown upper-case, limited to printable ASCII.
        for (char &c : key) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (c < 0x20 || c > 0x5A)
                c = '?';
        }
    }
    const std::string text = prefix + key;
    // Copies at most size - 1 characters, so a long label is cut and the terminator still fits.
    const size_t n = text.copy(buffer, size - 1);
    buffer[n] = '\0';
    return buffer;
}
