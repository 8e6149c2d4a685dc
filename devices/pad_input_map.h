#pragma once
// Gamepad-to-console input mapping read from input.ini: 24 console inputs,
// each fed by a list of gamepad sources, with per-device overrides keyed by the
// device's GUID. Main thread only.
//
// Button and axis numbers are SDL2's GameController enumerations, which equal
// the gamepad numbering of 0..20 used by the mapping file; the five extra
// buttons 21..25 that newer gamepad APIs define cannot occur here.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "devices/controller_settings.h"

enum PadSourceKind : int32_t { kPadSourceButton = 1, kPadSourceAxisPos = 2, kPadSourceAxisNeg = 3 };

struct PadSource {
    int32_t kind;
    int32_t index;  // gamepad button or axis number
    bool operator==(const PadSource &) const = default;
};

struct PsxButtonMap {
    const char *name;
    uint16_t primary;    // console pad bit of the input
    std::vector<PadSource> sources;
    uint16_t secondary;  // pad bit it also presses in digital mode (left stick -> d-pad)
};

constexpr int kPsxMapInputs = 24;
using PsxControllerMap = std::array<PsxButtonMap, kPsxMapInputs>;

// Row indices of the stick directions in a map.
enum : int { kMapLsUp = 16, kMapLsDown, kMapLsLeft, kMapLsRight, kMapRsUp, kMapRsDown, kMapRsLeft, kMapRsRight };

extern PsxControllerMap controller_map;
extern std::map<std::string, PsxControllerMap> controller_maps_by_guid;

// Appends the sources of a comma-separated list ("a, lefty-, dpup").
void parse_pad_sources(std::string_view list, std::vector<PadSource> &out);

// Resets the maps to the defaults, reads `ini_path` (or creates it with the
// default text when it does not exist), then initialises the keyboard
// bindings beside it.
void load_input_config_file(const std::filesystem::path &ini_path);
// The same for input.ini in the program's folder.
void load_input_config(const std::filesystem::path &exe_dir);

// The text a missing input.ini is created with.
std::string input_config_default_text();
