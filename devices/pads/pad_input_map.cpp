/*
 * Builds the gamepad maps that the pad code reads, from a built-in table and then input.ini.
 * Loading first resets the maps, then applies the file line by line: "[mapping]" lines edit
 * controller_map, while "[mapping.<guid>]" sections record only their differences in
 * controller_maps_by_guid. A per-device map is put together on its first lookup and cached until
 * one of its rows changes or the maps are reset. Section order matters, because a device section
 * starts from the default map as it stands at its header.
 */
#include "devices/pads/pad_input_map.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "devices/pads/controller_settings.h"
#include "devices/pads/ini_text.h"
#include "devices/pads/psx_keybinds.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"

namespace {

struct DefaultRow {
    const char *name;
    uint16_t primary;
    uint16_t secondary;
    const char *sources;
};

// Console pad bits (active-low word) and the default gamepad sources.
constexpr DefaultRow kDefaults[kPsxMapInputs] = {
    {"up", 0x0010, 0, "dpup"},          {"down", 0x0040, 0, "dpdown"},     {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},    {"cross", 0x4000, 0, "a"},         {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},         {"triangle", 0x1000, 0, "y"},      {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"}, {"l2", 0x0100, 0, "lefttrigger"},  {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},     {"r3", 0x0004, 0, "rightstick"},   {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},      {"ls_up", 0, 0x0010, "lefty-"},    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},   {"ls_right", 0, 0x0020, "leftx+"}, {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},       {"rs_left", 0, 0, "rightx-"},      {"rs_right", 0, 0, "rightx+"},
};

// Kinds 1 to 3 are the PadSourceKind values and are copied straight into the source.
struct NamedSource {
    const char *name;
    int32_t kind;  // 0: an axis that needs a "+" or "-"
    int32_t index;
};

// Names the launcher writes, SDL/Xbox style; triggers are positive unless "-".
constexpr NamedSource kNames[] = {
    {"a", 1, 0},
    {"b", 1, 1},
    {"x", 1, 2},
    {"y", 1, 3},
    {"back", 1, 4},
    {"view", 1, 4},
    {"select", 1, 4},
    {"guide", 1, 5},
    {"start", 1, 6},
    {"menu", 1, 6},
    {"leftstick", 1, 7},
    {"rightstick", 1, 8},
    {"leftshoulder", 1, 9},
    {"lb", 1, 9},
    {"l1", 1, 9},
    {"rightshoulder", 1, 10},
    {"rb", 1, 10},
    {"r1", 1, 10},
    {"dpup", 1, 11},
    {"dpadup", 1, 11},
    {"dpdown", 1, 12},
    {"dpaddown", 1, 12},
    {"dpleft", 1, 13},
    {"dpadleft", 1, 13},
    {"dpright", 1, 14},
    {"dpadright", 1, 14},
    {"lefttrigger", 2, 4},
    {"lt", 2, 4},
    {"l2", 2, 4},
    {"righttrigger", 2, 5},
    {"rt", 2, 5},
    {"r2", 2, 5},
    {"leftx", 0, 0},
    {"lefty", 0, 1},
    {"rightx", 0, 2},
    {"righty", 0, 3},
    {"lsright", 2, 0},
    {"lsleft", 3, 0},
    {"lsdown", 2, 1},
    {"lsup", 3, 1},
    {"rsright", 2, 2},
    {"rsleft", 3, 2},
    {"rsdown", 2, 3},
    {"rsup", 3, 3},
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void parse_item(std::string item, std::vector<PadSource> &out) {
    if (item.empty() || item == "none" || item == "disabled") return;
    char dir = 0;
    // A trailing sign is split off only after a word character, so "lefty-" becomes "lefty" with
    // direction '-', while a lone "+" stays as it is and matches no name.
    if (item.size() >= 2 && (item.back() == '+' || item.back() == '-') && word_char(item[item.size() - 2])) {
        dir = item.back();
        item.pop_back();
    }
    for (const NamedSource &n : kNames) {
        if (item != n.name) continue;
        if (n.kind == 0) {
            if (dir) out.push_back({dir == '-' ? kPadSourceAxisNeg : kPadSourceAxisPos, n.index});
        } else if (n.kind == kPadSourceAxisPos && dir == '-') {
            // Only a positive axis is turned round by "-": "lefttrigger-" becomes negative, while
            // "lsup" is already negative and keeps its kind with either sign. Buttons ignore the
            // sign.
            out.push_back({kPadSourceAxisNeg, n.index});
        } else {
            out.push_back({n.kind, n.index});
        }
        // Returns even when nothing was added. A bare "leftx" would otherwise reach SDL's axis
        // lookup below and be taken as the positive direction.
        return;
    }
    // Names missing from the table get a second chance with SDL's own spelling. An item that SDL
    // does not know either is dropped without a message.
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(item.c_str());
    if (b != SDL_CONTROLLER_BUTTON_INVALID) {
        out.push_back({kPadSourceButton, b});
        return;
    }
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(item.c_str());
    if (a != SDL_CONTROLLER_AXIS_INVALID) out.push_back({dir == '-' ? kPadSourceAxisNeg : kPadSourceAxisPos, a});
}

// Row i of the table becomes row i of the map, so the table order must agree with the kMapLs and
// kMapRs indices: "ls_up" has to stay at 16.
void reset_defaults() {
    for (int i = 0; i < kPsxMapInputs; ++i) {
        const DefaultRow &d = kDefaults[i];
        controller_map[i].name = d.name;
        controller_map[i].primary = d.primary;
        controller_map[i].secondary = d.secondary;
        controller_map[i].sources.clear();
        parse_pad_sources(d.sources, controller_map[i].sources);
    }
    controller_maps_by_guid.clear();
}

// The row of the input named `key`, or -1.
int row_of(const std::string &key) {
    for (int i = 0; i < kPsxMapInputs; ++i)
        if (key == kDefaults[i].name) return i;
    return -1;
}

// "1/true/yes/on" and "0/false/no/off"; anything else keeps the current value.
void apply_enabled(const std::string &value, bool &enabled) {
    const std::string v = ini_lower(value);
    if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
    if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
}

void read_config(std::istream &in) {
    bool enabled = true;
    std::string section;
    std::string guid;  // the section's GUID; empty outside "[mapping.<guid>]"
    // The default map as it stands, shared by the GUIDs that start from it;
    // made again only after a "[mapping]" line changed the map.
    std::shared_ptr<const PsxControllerMap> snapshot;
    std::string raw;
    while (std::getline(in, raw)) {
        // Everything from the first ';' or '#' is cut, wherever it stands, so a value cannot
        // contain either character.
        const std::string line = ini_trim(raw.substr(0, raw.find_first_of(";#")));
        if (line.empty()) continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // For "[mapping]" the bracket closes at index 8, so 7 characters are taken. Without a
            // closing bracket the rest of the line is the name.
            section = ini_lower(ini_trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            // "mapping." is 8 characters long. The section was lowered as a whole, which lets a
            // GUID typed in capitals match SDL's lower-case string.
            guid = section.compare(0, 8, "mapping.") == 0 ? section.substr(8) : std::string();
            if (!guid.empty()) {
                // This is a copy, so a "[mapping]" line further down does not reach device
                // sections already started.
                if (!snapshot) snapshot = std::make_shared<const PsxControllerMap>(controller_map);
                controller_maps_by_guid.start(guid, snapshot);
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = ini_lower(ini_trim(line.substr(0, eq)));
        const std::string value = ini_trim(line.substr(eq + 1));
        const int row = row_of(key);
        if (section == "controller") {
            if (key == "enabled") apply_enabled(value, enabled);
            if (key == "deadzone")
                controller_deadzone = static_cast<int>(std::clamp(std::atol(value.c_str()), 0L, 32767L));
        } else if (section == "mapping" && row >= 0) {
            // A line replaces the row's sources instead of adding to them, so an empty value or
            // "none" leaves the input unbound.
            controller_map[row].sources.clear();
            parse_pad_sources(value, controller_map[row].sources);
            // Dropping the snapshot does not disturb earlier device sections, which share
            // ownership of the old copy.
            snapshot.reset();
        } else if (!guid.empty() && row >= 0) {
            std::vector<PadSource> sources;
            parse_pad_sources(value, sources);
            controller_maps_by_guid.set_row(guid, row, std::move(sources));
        }
    }
    // Tested after the whole file is read, so "enabled = false" wins over mapping lines on either
    // side of it.
    if (enabled) return;
    // Gamepad input switched off: no source produces anything.
    for (PsxButtonMap &row : controller_map) row.sources.clear();
    // Device maps must be emptied too, since a pad whose GUID has an entry uses that instead of
    // controller_map.
    controller_maps_by_guid.reset_all(std::make_shared<const PsxControllerMap>(controller_map));
}

}  // namespace

PsxControllerMap controller_map;
PsxGuidMaps controller_maps_by_guid;

// Building happens inside a const lookup, which is why the cached map is mutable. The pointer
// stays valid until that GUID gets another row, all maps are reset or the store is cleared.
const PsxControllerMap *PsxGuidMaps::find(const std::string &guid) const {
    const auto it = entries_.find(guid);
    if (it == entries_.end()) return nullptr;
    const Entry &e = it->second;
    if (!e.built) {
        e.built = std::make_unique<PsxControllerMap>(*e.base);
        // Only the sources are replaced; names and pad bits come from the base. Rows are applied
        // in file order, so the last line for an input wins.
        for (const auto &[row, sources] : e.rows) (*e.built)[row].sources = sources;
    }
    return e.built.get();
}

void PsxGuidMaps::start(const std::string &guid, const std::shared_ptr<const PsxControllerMap> &base) {
    Entry &e = entries_[guid];
    if (!e.base) e.base = base;  // a later header of the same GUID goes on with its map
}

// Needs an earlier start() for the same GUID, because find() copies the entry's base and set_row
// does not supply one.
void PsxGuidMaps::set_row(const std::string &guid, int row, std::vector<PadSource> sources) {
    Entry &e = entries_[guid];
    e.rows.emplace_back(row, std::move(sources));
    // The cached map no longer matches the rows, so the next find() builds it again.
    e.built.reset();
}

void PsxGuidMaps::reset_all(const std::shared_ptr<const PsxControllerMap> &base) {
    for (auto &[guid, e] : entries_) {
        e.base = base;
        e.rows.clear();
        e.built.reset();
    }
}

void parse_pad_sources(std::string_view list, std::vector<PadSource> &out) {
    size_t start = 0;
    // The bound includes size() so that an empty list or trailing comma yields one empty item,
    // which parse_item ignores. For "a, lefty-", 9 characters long, start goes 0, 2, 10 and the
    // loop ends.
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        parse_item(ini_lower(ini_trim(list.substr(start, comma - start))), out);
        start = comma + 1;
    }
}

std::string input_config_default_text() {
    std::string out =
        "; PSXTovrel input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n";
    // The lines come from the same table as reset_defaults, so a freshly created file describes
    // the mapping already in force.
    for (const DefaultRow &d : kDefaults) out += std::string(d.name) + " = " + d.sources + "\n";
    return out;
}

void load_input_config_file(const std::filesystem::path &ini_path) {
    // Runs before the file is opened, so that a missing or unreadable file still leaves a complete
    // map.
    reset_defaults();
    std::string text, error;
    bool missing = false;
    if (psx_file_read_whole(ini_path, kPsxSettingsFileMaxBytes, text, &error, &missing)) {
        std::istringstream in(text);
        read_config(in);
    } else if (missing) {
        // The new file is not read back, as the defaults are already loaded. If writing fails, the
        // message is logged and loading goes on.
        if (!psx_write_file_atomic(ini_path, input_config_default_text(), &error))
            std::fprintf(stderr, "psxtovrel: %s\n", error.c_str());
    } else {
        std::fprintf(stderr, "psxtovrel: %s; the default gamepad mapping is used\n", error.c_str());
    }
    // Reached on all three outcomes above, so the keyboard bindings are set up even when the
    // gamepad mapping could not be read.
    psx_keybinds_init(ini_path.string().c_str());
}

void load_input_config(const std::filesystem::path &exe_dir) { load_input_config_file(exe_dir / "input.ini"); }
