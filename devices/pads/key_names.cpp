/*
 * Translates between the key names of a bindings file and integer codes. Names are tried with SDL
 * first, then as aliases, mouse buttons and spelt-out commas, so SDL's own meaning wins; the
 * reverse direction produces spellings this lookup handles.
 */
#include "devices/pads/key_names.h"

#include <SDL.h>

#include <cctype>
#include <cstring>

namespace {

struct Alias {
    const char *name;
    int code;
};

// Names people write that SDL's scancode table does not know.
constexpr Alias kAliases[] = {
    {"enter", 40},        {"return", 40},      {"tab", 43},       {"space", 44},         {"lshift", 225},
    {"rshift", 229},      {"lctrl", 224},      {"rctrl", 228},    {"lalt", 226},         {"ralt", 230},
    {"backslash", 49},    {"escape", 41},      {"esc", 41},       {"backspace", 42},     {"none", 0},
    {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
    {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
};

}  // namespace

int psx_kb_name_to_scancode(const char *name) {
    if (!name || !*name) return 0;
    const int sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    std::string l(name, strnlen(name, 31));
    for (char &c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Alias &a : kAliases)
        if (l == a.name) return a.code;
    // "Mouse3" gives 513 + 2 = 515.
    if (l.size() == 6 && l.compare(0, 5, "mouse") == 0 && l[5] >= '1' && l[5] <= '5')
        return kPsxKbMouseFirst + (l[5] - '1');
    // The comma keys are written "Comma" and "Keypad Comma" (see psx_kb_code_text).
    if (const size_t at = l.find("comma"); at != std::string::npos) {
        // SDL names these keys with the character itself, so "keypad comma" is looked up again as
        // "keypad ,"; its lookup ignores case.
        const int comma = SDL_GetScancodeFromName((l.substr(0, at) + "," + l.substr(at + 5)).c_str());
        if (comma != SDL_SCANCODE_UNKNOWN) return comma;
    }
    return 0;
}

std::string psx_kb_code_text(int code) {
    // Mouse codes lie above SDL's scancodes, so the ranges cannot collide: 515 gives "Mouse3".
    if (code >= kPsxKbMouseFirst && code <= kPsxKbMouseLast) return "Mouse" + std::to_string(code - 512);
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
    const char *n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    if (!n || !*n) return "None";
    std::string text = n;
    // The loop ends because the inserted word contains no ',' itself.
    for (size_t at; (at = text.find(',')) != std::string::npos;) text.replace(at, 1, "Comma");
    return text;
}
