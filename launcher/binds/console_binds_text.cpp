/*
 * Text helpers for binding files: key names to SDL scancodes and back, key lookup in a file held
 * as lines, and strict number parsing. A caller reads the lines, finds or edits one, and writes
 * the whole list back.
 */
#include "launcher/binds/console_binds_text.h"

#include <SDL.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "launcher/binds/launcher_ini_text.h"

namespace {

struct KeyAlias {
    const char *name;
    int code;
};

constexpr KeyAlias kKeyAliases[] = {
    {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225}, {"rshift", 229},
    {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},     {"backspace", 42},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int console_scancode_from_name(const std::string &name) {
    if (name.empty()) return 0;
    const int sc = SDL_GetScancodeFromName(name.c_str());
    // SDL's own names win; the aliases only catch spellings SDL does not know, such as "lshift"
    // for its "Left Shift".
    if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    const std::string l = ini_lower(name.substr(0, 31));
    for (const KeyAlias &a : kKeyAliases)
        if (l == a.name) return a.code;
    return 0;
}

std::string console_scancode_name(int code) {
    const char *n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    // SDL gives an empty string for a code without a name, so that case and an out-of-range code
    // both read "None", which console_scancode_from_name turns back into 0.
    return n && n[0] ? n : "None";
}

// Only blanks may stand between key and equals sign, so key "A" matches "  A = 4" but not "AB=4".
// Case matters.
bool console_line_sets_key(const std::string &line, const std::string &key) {
    size_t at = 0;
    while (at < line.size() && blank(line[at])) at++;
    if (line.compare(at, key.size(), key) != 0) return false;
    at += key.size();
    while (at < line.size() && blank(line[at])) at++;
    return at < line.size() && line[at] == '=';
}

// Searches from up to but not including to, which must not exceed the line count; returning to
// itself means not found.
size_t console_find_key_line(const std::vector<std::string> &lines, const std::string &key, size_t from, size_t to) {
    for (size_t i = from; i < to; i++)
        if (console_line_sets_key(lines[i], key)) return i;
    return to;
}

std::vector<std::string> console_read_lines(const char *path) {
    std::string text;
    if (!ini_text_read(path, text)) return {};
    std::vector<std::string> lines = ini_text_lines(text);
    for (std::string &l : lines) {
        std::string kept;
        // Carriage returns go, so files with CRLF endings compare like LF ones.
        for (char c : l)
            if (c != '\r') kept += c;
        l = kept;
    }
    return lines;
}

bool console_write_lines(const char *path, const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return ini_text_write(path, out);
}

std::string console_trim_blanks(const std::string &s) { return ini_trim_chars(s, " \t"); }

bool console_parse_int(const std::string &text, int &out) {
    // strtol would skip leading whitespace by itself, so it is refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be the number: "-5" passes, "12x" does not, and out stays untouched on
    // failure.
    if (*end != '\0' || !(std::isdigit(static_cast<unsigned char>(text.back()))) || v < INT_MIN || v > INT_MAX)
        return false;
    out = int(v);
    return true;
}
