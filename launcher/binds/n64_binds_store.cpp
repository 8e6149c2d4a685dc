// The N64 binding store: input.cfg, one "dev.input.slot=field" line per bound
// slot, keyboard first, then the pad shared by all gamepads.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/console_binds_stores.h"
#include "launcher/binds/console_binds_text.h"

// The position in this table is the input index used by the callers, the defaults and the binding
// table, so reordering it changes what each index means. The names are also the middle part of the
// keys in the file.
const char *const kN64InputKey[18] = {"A",         "B",          "Z",        "START",      "DPAD_UP",    "DPAD_DOWN",
                                      "DPAD_LEFT", "DPAD_RIGHT", "L",        "R",          "C_UP",       "C_DOWN",
                                      "C_LEFT",    "C_RIGHT",    "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

namespace {

struct N64Bind {
    int32_t kind, value;
};

constexpr int kDevices = 2, kInputs = 18, kSlots = 2;
// The value is -1 so that an empty slot cannot be taken for button, axis or key 0.
constexpr N64Bind kNone = {kN64None, -1};
const char *const kDeviceName[kDevices] = {"kb", "pad"};
// The index is the kind number itself: parse_field turns a word into its index and field_text goes
// the other way. Entry 0 is null because an empty slot is spelled "none" and has no number after
// it.
const char *const kKindWord[8] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr N64Bind key(int code) { return {kN64Key, code}; }
constexpr N64Bind btn(int n) { return {kN64Button, n}; }
constexpr N64Bind pos(int n) { return {kN64AxisPos, n}; }
constexpr N64Bind neg(int n) { return {kN64AxisNeg, n}; }

// [device][input][slot]
const N64Bind kN64Defaults[kDevices][kInputs][kSlots] = {
    {{key(27), kNone},
     {key(29), kNone},
     {key(225), key(44)},
     {key(40), key(88)},
     {key(82), kNone},
     {key(81), kNone},
     {key(80), kNone},
     {key(79), kNone},
     {key(20), kNone},
     {key(8), kNone},
     {key(12), kNone},
     {key(14), kNone},
     {key(13), kNone},
     {key(15), kNone},
     {key(26), kNone},
     {key(22), kNone},
     {key(4), kNone},
     {key(7), kNone}},
    {{btn(0), kNone},
     {btn(1), kNone},
     {pos(4), pos(5)},
     {btn(6), kNone},
     {btn(11), kNone},
     {btn(12), kNone},
     {btn(13), kNone},
     {btn(14), kNone},
     {btn(9), kNone},
     {btn(10), kNone},
     {neg(3), kNone},
     {pos(3), kNone},
     {neg(2), kNone},
     {pos(2), kNone},
     {neg(1), kNone},
     {pos(1), kNone},
     {neg(0), kNone},
     {pos(0), kNone}},
};

// The one table in memory for all callers; the getter reads it, and the setters change it and then
// save it.
N64Bind s_binds[kDevices][kInputs][kSlots];
bool s_loaded = false;

const char *file_of(const char *path) { return path && path[0] ? path : "input.cfg"; }
bool in_range(int device, int input, int slot) {
    return device >= 0 && device < kDevices && input >= 0 && input < kInputs && slot >= 0 && slot < kSlots;
}

int index_of(const char *const *names, int count, const std::string &name) {
    // Null entries are skipped, since comparing a string with a null pointer is undefined.
    for (int i = 0; i < count; i++)
        if (names[i] && name == names[i]) return i;
    return -1;
}

// Leaves `out` untouched when it returns false. "axis-:3" splits at the colon into word 4 of
// kKindWord and the value 3.
bool parse_field(const std::string &field, N64Bind &out) {
    if (field == "none") {
        out = kNone;
        return true;
    }
    const size_t colon = field.find(':');
    const int kind = colon == std::string::npos ? -1 : index_of(kKindWord, 8, field.substr(0, colon));
    int value = 0;
    if (kind < 1 || !console_parse_int(field.substr(colon + 1), value)) return false;
    out = {kind, value};
    return true;
}

void apply_line(const std::string &line) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) return;
    const std::string k = line.substr(0, eq);
    // The first and last dots frame the input name: in "pad.Z.1=axis+:5" they are at 3 and 5,
    // giving device "pad", input "Z" and slot 1. A key with fewer than two dots is ignored.
    const size_t first = k.find('.'), last = k.rfind('.');
    if (first == std::string::npos || first == last) return;
    const int device = index_of(kDeviceName, kDevices, k.substr(0, first));
    const int input = index_of(kN64InputKey, kInputs, k.substr(first + 1, last - first - 1));
    int slot = -1;
    N64Bind b;
    // All parts are checked before the table is touched, so a malformed line leaves the earlier
    // binding in place.
    if (device < 0 || input < 0 || !console_parse_int(k.substr(last + 1), slot) || slot < 0 || slot >= kSlots ||
        !parse_field(line.substr(eq + 1), b))
        return;
    // For example, "pad.Z.0=button:3" also removes the default second binding of Z, and a
    // "pad.Z.1" line further down can then fill it. A slot 1 line placed before its slot 0 line is
    // lost.
    s_binds[device][input][slot] = b;
    // The writer puts slot 1 after slot 0: a slot-0 line starts the pair afresh.
    if (slot == 0) s_binds[device][input][1] = kNone;
}

void load(const char *path) {
    // The defaults go in first and the file is laid over them, so an input the file does not
    // mention keeps its default.
    std::memcpy(s_binds, kN64Defaults, sizeof s_binds);
    s_loaded = true;
    for (const std::string &raw : console_read_lines(file_of(path))) apply_line(raw.substr(0, 255));
}

// The path counts only for the first load. Once the table is filled, a call with another path
// still works on the same bindings.
void ensure(const char *path) {
    if (!s_loaded) load(path);
}

std::string field_text(const N64Bind &b) {
    // The range check keeps the null word at index 0 and anything past the table from being used.
    if (b.kind < 1 || b.kind > 7) return "none";
    return std::string(kKindWord[b.kind]) + ":" + std::to_string(b.value);
}

void save(const char *path) {
    // The lines are built from the table alone, so hand-written comments and lines the loader
    // ignored are not carried over.
    std::vector<std::string> lines = {
        "# TrendaloTovrel input bindings - managed by the launcher's",
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>",
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)",
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none",
    };
    // Slot is the innermost loop, so slot 0 is listed before slot 1, the order apply_line depends
    // on.
    for (int d = 0; d < kDevices; d++)
        for (int i = 0; i < kInputs; i++)
            for (int s = 0; s < kSlots; s++)
                if (s_binds[d][i][s].kind != kN64None)
                    lines.push_back(std::string(kDeviceName[d]) + "." + kN64InputKey[i] + "." + std::to_string(s) +
                                    "=" + field_text(s_binds[d][i][s]));
    console_write_lines(file_of(path), lines);
}

// N is deduced from the array, so the bounds check follows the table's real size.
template <int N>
const char *name_in(const char *const (&table)[N], int index, const char *other) {
    return index >= 0 && index < N ? table[index] : other;
}

const char *const kButtonLabel[15] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                      "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
// Both axis tables are indexed by axis number. Entries 4 and 5 read the same in each, as the
// triggers have one label for either direction.
const char *const kAxisPosLabel[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
const char *const kAxisNegLabel[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};

}  // namespace

// Loads even when a table is already in memory, which makes it the way to pick up a file changed
// from outside.
void oxu_n64_binds_init(const char *path) { load(path); }

void oxu_n64_binds_get(const char *path, int device, int input, int slot, int *kind, int *value) {
    ensure(path);
    // An index out of range reads as an empty slot, so the outputs are still set; either pointer
    // may be null.
    const N64Bind b = in_range(device, input, slot) ? s_binds[device][input][slot] : kNone;
    if (kind) *kind = b.kind;
    if (value) *value = b.value;
}

void oxu_n64_binds_set(const char *path, int device, int input, int slot, int kind, int value) {
    // The load has to come before the change: save writes the whole table, and a first call would
    // otherwise write one that was never filled.
    ensure(path);
    if (!in_range(device, input, slot)) return;
    // An empty kind is stored as kNone, whatever value came with it.
    s_binds[device][input][slot] = kind == kN64None ? kNone : N64Bind{kind, value};
    save(path);
}

void oxu_n64_binds_reset_device(const char *path, int device) {
    ensure(path);
    if (device < 0 || device >= kDevices) return;
    // Copies one device's full block of inputs and slots; the other device keeps its bindings but
    // is saved along with it.
    std::memcpy(s_binds[device], kN64Defaults[device], sizeof s_binds[device]);
    save(path);
}

void oxu_n64_binds_label(int kind, int value, char *out, size_t size) {
    if (!out || size == 0) return;
    std::string label;
    switch (kind) {
        case kN64Key: {
            // SDL gives an empty string for a scancode without a name, so both that and a number
            // outside the range fall back to the form "Key 0".
            const char *n = value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(value)) : nullptr;
            label = n && n[0] ? n : "Key " + std::to_string(value);
            break;
        }
        case kN64Button: label = name_in(kButtonLabel, value, "Button"); break;
        case kN64AxisPos: label = name_in(kAxisPosLabel, value, "Axis+"); break;
        case kN64AxisNeg: label = name_in(kAxisNegLabel, value, "Axis-"); break;
        case kN64JoyBtn: label = "Btn " + std::to_string(value); break;
        case kN64JoyAxisPos: label = "Axis " + std::to_string(value) + "+"; break;
        case kN64JoyAxisNeg: label = "Axis " + std::to_string(value) + "-"; break;
        default: label = "\u2014"; break;
    }
    // A label too long for the buffer is cut, and the result is still terminated.
    std::snprintf(out, size, "%s", label.c_str());
}
