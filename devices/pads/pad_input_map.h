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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/pads/controller_settings.h"

enum PadSourceKind : int32_t { kPadSourceButton = 1, kPadSourceAxisPos = 2, kPadSourceAxisNeg = 3 };

struct PadSource {
    int32_t kind;
    int32_t index;  // gamepad button or axis number
    bool operator==(const PadSource &) const = default;
};

struct PsxButtonMap {
    const char *name;
    uint16_t primary;  // console pad bit of the input
    std::vector<PadSource> sources;
    uint16_t secondary;  // pad bit it also presses in digital mode (left stick -> d-pad)
};

constexpr int kPsxMapInputs = 24;
using PsxControllerMap = std::array<PsxButtonMap, kPsxMapInputs>;

// Row indices of the stick directions in a map.
enum : int { kMapLsUp = 16, kMapLsDown, kMapLsLeft, kMapLsRight, kMapRsUp, kMapRsDown, kMapRsLeft, kMapRsRight };

// The per-GUID maps of input.ini. Each is kept as the default map it started
// from (shared by every GUID that started from the same one) and its own
// lines, so a section costs what it holds; its full map is built when first
// asked for. Main thread only.
class PsxGuidMaps {
public:
    // The GUID's map, or null when input.ini gives it none.
    const PsxControllerMap *find(const std::string &guid) const;
    size_t count(const std::string &guid) const { return entries_.count(guid); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

    // Reading input.ini: a "[mapping.<guid>]" header (the map starts as `base`
    // when the GUID is new), and one of its lines (row index, sources).
    void start(const std::string &guid, const std::shared_ptr<const PsxControllerMap> &base);
    void set_row(const std::string &guid, int row, std::vector<PadSource> sources);
    // Every map becomes `base` with nothing of its own.
    void reset_all(const std::shared_ptr<const PsxControllerMap> &base);

private:
    struct Entry {
        std::shared_ptr<const PsxControllerMap> base;
        std::vector<std::pair<int, std::vector<PadSource>>> rows;  // applied in order
        mutable std::unique_ptr<PsxControllerMap> built;
    };
    std::map<std::string, Entry> entries_;
};

extern PsxControllerMap controller_map;
extern PsxGuidMaps controller_maps_by_guid;

// Appends the sources of a comma-separated list ("a, lefty-, dpup").
void parse_pad_sources(std::string_view list, std::vector<PadSource> &out);

// Resets the maps to the defaults, reads `ini_path` (or creates it with the
// default text when it does not exist), then initialises the keyboard
// bindings beside it. A file that cannot be read (not a regular file, over
// 16 MiB, permissions) gets one line on stderr and leaves the defaults.
void load_input_config_file(const std::filesystem::path &ini_path);
// The same for input.ini in the program's folder.
void load_input_config(const std::filesystem::path &exe_dir);

// The text a missing input.ini is created with.
std::string input_config_default_text();
