/*
 * Keeps the default gamepad mapping and the per-pad profiles in file-level tables and mirrors them
 * into one INI file. The public functions start with ensure_init, which fills the tables through
 * load_ini when needed, so a plain query can also create or repair the file. Functions that change
 * something then find or create the pad's profile, edit it in memory and call write_ini, which
 * rebuilds the managed sections from the tables and carries over the other sections' lines.
 * Pointers to profiles point into s_maps and hold only until a slot is cleared or the file is
 * loaded again.
 */
#include "launcher/binds/psx_pad_binds_store.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_ini_text.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/model/launcher_model.h"

const char *const kPsxPadDefaults[24] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+",
};

namespace {

using Sources = char[24][48];

// One slot of s_maps. A value-initialised slot is a free one, which is how loading and deleting
// clear it; the strings are NUL-terminated within their fixed sizes.
struct PadProfile {
    // Compared byte for byte. The loader lowers the GUIDs it reads, so a caller's GUID has to be
    // lower case to match a loaded profile.
    char guid[40];
    char name[64];
    int32_t name_custom;
    int32_t deadzone;
    // An empty source means the input is unbound; the file spells that "none".
    Sources sources;
    int32_t in_use;
};

constexpr int kGuidChars = int(sizeof PadProfile::guid) - 1;

PadProfile s_maps[kPsxPadProfiles];
// The [mapping] section. New profiles are seeded from it as it stands at that moment.
Sources s_global;
// Both the file that was loaded and the one write_ini replaces, so it changes only together with a
// load.
std::string s_path;
bool s_init = false;

constexpr const char *kTemplate =
    "; PSXTovrel input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

bool present(const char *s) { return s && s[0]; }

// Gives the index shared by the 24-entry tables, or -1 for an unknown key. The match is exact, so
// callers lower the key first.
int input_of(const std::string &key) {
    for (int i = 0; i < 24; i++)
        if (key == kPsxKbKeyName[i]) return i;
    return -1;
}

void default_sources(Sources &out) {
    for (int i = 0; i < 24; i++) launcher_copy_text(out[i], kPsxPadDefaults[i]);
}

PadProfile *find_map(const char *guid) {
    for (PadProfile &p : s_maps)
        if (p.in_use && std::strcmp(p.guid, guid) == 0) return &p;
    return nullptr;
}

// A new profile in the first free slot: the defaults overlaid by the default mapping.
PadProfile *alloc_map(const char *guid) {
    for (PadProfile &p : s_maps) {
        if (p.in_use) continue;
        p = PadProfile{};
        p.in_use = 1;
        // The same 10 that a query reports for an unknown pad and that saving a profile uses for a
        // negative deadzone.
        p.deadzone = 10;
        launcher_copy_text(p.guid, guid);
        default_sources(p.sources);
        // Empty entries are not copied: an input set to "none" in the default mapping starts with
        // its built-in source in a new profile.
        for (int i = 0; i < 24; i++)
            if (s_global[i][0]) launcher_copy_text(p.sources[i], s_global[i]);
        return &p;
    }
    // All 16 slots are taken. The public callers then return without changing or writing anything.
    return nullptr;
}

PadProfile *find_or_alloc(const char *guid) {
    PadProfile *p = find_map(guid);
    return p ? p : alloc_map(guid);
}

// A value as a field of `capacity` bytes keeps it: up to a NUL, cut to
// fit, and trimmed again, as the writer's line of it reads back.
std::string kept(const std::string &value, size_t capacity) {
    // find gives npos when there is no NUL, so the minimum falls to capacity - 1: a 48-byte source
    // keeps at most 47 characters. The cut can expose a blank at the end, hence the trim after it.
    return ini_trim(value.substr(0, std::min(value.find('\0'), capacity - 1)));
}

// One input line into a source table: the first source only, lower case.
void parse_mapping_line(const std::string &key, const std::string &value, Sources &table) {
    const int input = input_of(ini_lower(key.substr(0, 31)));
    if (input < 0) return;
    // "DpUp, lefty-" is stored as "dpup"; the next write puts back that one source.
    std::string src = kept(ini_lower(ini_trim(value.substr(0, value.find(',')))), sizeof table[0]);
    if (src == "none" || src == "disabled") src.clear();
    launcher_copy_text(table[input], src.c_str());
}

// An arrow input that reads another arrow's default, while that arrow holds
// its own, gets its own default back. True when anything changed.
bool heal_dpad_cardinal_collisions(Sources &t) {
    bool changed = false;
    for (int i = 0; i < 4; i++) {
        // An unbound arrow and one already on its own default have nothing to repair.
        if (!t[i][0] || std::strcmp(t[i], kPsxPadDefaults[i]) == 0) continue;
        for (int j = 0; j < 4; j++) {
            // With up and down both on "dpdown", up goes back to "dpup". With the two swapped,
            // neither holds its own default, so the swap is left alone.
            if (j != i && std::strcmp(t[i], kPsxPadDefaults[j]) == 0 && std::strcmp(t[j], kPsxPadDefaults[j]) == 0) {
                launcher_copy_text(t[i], kPsxPadDefaults[i]);
                changed = true;
                break;
            }
        }
    }
    // One pass can be too few. With up on "dpdown" and both down and left on "dpleft", the first
    // pass repairs down to "dpdown", and only then does up collide. Repeating ends, because a
    // repaired arrow holds its own default and is skipped from then on.
    return changed;
}

// A GUID the file names (as the store keeps it: up to a NUL) that the
// writer puts back as the same text: as a "[mapping.<guid>]" header and as a
// "<guid> = <name>" line, whose key is trimmed. Others are skipped: written
// back they would read as another pad, or as none.
bool guid_writes_back(const std::string &text) {
    const std::string guid = text.substr(0, text.find('\0'));
    const auto blank = [](char c) { return std::strchr(" \t\r\n", c) != nullptr; };
    // A "]" would end the header early, "=" would split the name line in the wrong place, and a
    // leading "#", ";" or "[" would make that line a comment or a header. The empty test must come
    // first, since back() needs a character.
    return !guid.empty() && guid.find_first_of("]=") == std::string::npos && guid[0] != '#' && guid[0] != ';' &&
           guid[0] != '[' && !blank(guid[0]) && !blank(guid.back());
}

// What ensure_init needs to know to decide whether the file must be written back after a load.
struct LoadResult {
    bool missing = true;
    bool healed = false;
    // Set by a line starting with "ls_" or "rs_" in whichever section. A file without one is
    // rewritten, which lists all 24 inputs.
    bool has_stick_lines = false;
};

LoadResult load_ini(const char *path) {
    LoadResult r;
    // The defaults go in before reading, so an input the file does not mention keeps its built-in
    // source and a missing file still yields a usable mapping.
    default_sources(s_global);
    for (PadProfile &p : s_maps) p = PadProfile{};
    std::string text;
    if (!ini_text_read(path, text)) return r;
    r.missing = false;
    enum { kNone, kGlobal, kProfile, kGamepads } section = kNone;
    PadProfile *profile = nullptr;
    for (const std::string &raw : ini_text_lines(text)) {
        // Only the first 255 characters of a line are interpreted; write_ini works from the uncut
        // lines.
        const std::string line = ini_trim(raw.substr(0, 255));
        if (line.compare(0, 3, "ls_") == 0 || line.compare(0, 3, "rs_") == 0) r.has_stick_lines = true;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // In "[Mapping]" the bracket is at index 8, so 7 characters from index 1 give
            // "mapping". Without a bracket, npos - 1 is still past the end and the rest of the
            // line is taken.
            const std::string name = ini_lower(line.substr(1, line.find(']') - 1).substr(0, 95));
            // An unknown section stays kNone, so its keys cannot land in a mapping.
            section = kNone;
            if (name == "mapping") {
                section = kGlobal;
            } else if (name.compare(0, 8, "mapping.") == 0 && name.size() > 8) {
                section = kProfile;
                const std::string guid = name.substr(8, 39);
                // Null for an unusable GUID or a full table; the section's lines are then ignored.
                // A repeated section for one GUID continues the same profile.
                profile = guid_writes_back(guid) ? find_or_alloc(guid.c_str()) : nullptr;
            } else if (name == "gamepads") {
                section = kGamepads;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section == kNone) continue;
        std::string key = ini_trim(line.substr(0, eq));
        const std::string value = ini_trim(line.substr(eq + 1));
        if (section == kGlobal) {
            parse_mapping_line(key, value, s_global);
        } else if (section == kProfile && profile) {
            key = ini_lower(key.substr(0, 31));
            // atoi gives 0 for text that is not a number, so such a deadzone becomes 0, not the
            // default 10.
            if (key == "deadzone")
                profile->deadzone = std::clamp(std::atoi(value.c_str()), 0, 100);
            else if (key == "name_custom")
                profile->name_custom = std::atoi(value.c_str()) != 0 ? 1 : 0;
            else if (key == "name" && !profile->name[0])
                launcher_copy_text(profile->name, kept(value, sizeof profile->name).c_str());
            else
                parse_mapping_line(key, value, profile->sources);
        } else if (section == kGamepads) {
            // A name here replaces the one held, while "name" in a profile section only fills an
            // empty one, so the [gamepads] name wins in either order of sections. A line here also
            // creates a profile for a pad that has none.
            const std::string guid = ini_lower(key.substr(0, 39));
            if (PadProfile *p = guid_writes_back(guid) ? find_or_alloc(guid.c_str()) : nullptr)
                launcher_copy_text(p->name, kept(value, sizeof p->name).c_str());
        }
    }
    // Until nothing changes: one repair can make another arrow's source a
    // collision, which the next read would repair.
    while (heal_dpad_cardinal_collisions(s_global)) r.healed = true;
    for (PadProfile &p : s_maps)
        while (p.in_use && heal_dpad_cardinal_collisions(p.sources)) r.healed = true;
    return r;
}

// The name of a header line (lower case, cut at "]"), or false for another line.
bool header_name(const std::string &line, std::string &name) {
    const size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] != '[') return false;
    // Applies the same lower-casing and bracket rule as the loader, so that the sections dropped
    // on writing are those the loader takes in.
    name = ini_lower(
        line.substr(b + 1, line.find(']', b) == std::string::npos ? std::string::npos : line.find(']', b) - b - 1));
    return true;
}

bool managed(const std::string &name) {
    return name == "mapping" || name.compare(0, 8, "mapping.") == 0 || name == "gamepads";
}

void append_inputs(std::string &out, const Sources &t) {
    char line[96];
    for (int i = 0; i < 24; i++) {
        // An unbound input is written as "none" instead of being left out, because a missing line
        // would bring the default back at the next load.
        std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[i], t[i][0] ? t[i] : "none");
        out += line;
    }
}

void write_ini() {
    // The file is read again on each write, so lines changed in unmanaged sections since the load
    // are kept. The managed sections are cut out and appended anew at the end.
    std::string old, out;
    ini_text_read(s_path.c_str(), old);
    bool dropping = false;
    for (std::string line : ini_text_lines(old)) {
        std::string name;
        // Dropping lasts from a managed header to the next unmanaged one, so comments inside
        // managed sections go too. Lines before the first header are kept.
        if (header_name(line, name)) dropping = managed(name);
        if (dropping) continue;
        // Kept lines go out with a plain LF, including a last line that had no line end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += line + "\n";
    }
    // Reached when the file is missing, empty or held nothing but managed sections.
    if (out.empty()) out = kTemplate;
    char line[160];
    bool named = false;
    for (const PadProfile &p : s_maps) named = named || (p.in_use && p.name[0]);
    if (named) {
        out += "[gamepads]\n";
        for (const PadProfile &p : s_maps) {
            if (p.in_use && p.name[0]) {
                // At most 39 + 3 + 63 + 1 = 106 characters, which fits. The name may contain "=",
                // since the loader splits at the first one.
                std::snprintf(line, sizeof line, "%s = %s\n", p.guid, p.name);
                out += line;
            }
        }
        out += "\n";
    }
    out += "[mapping]\n";
    append_inputs(out, s_global);
    out += "\n";
    for (const PadProfile &p : s_maps) {
        if (!p.in_use) continue;
        // A GUID holds at most sizeof guid - 1 characters: the line always fits.
        std::snprintf(line, sizeof line, "[mapping.%.*s]\n%-9s = %d\n%-9s = %d\n", kGuidChars, p.guid, "deadzone",
                      std::clamp(int(p.deadzone), 0, 100), "name_custom", p.name_custom ? 1 : 0);
        out += line;
        // All 24 inputs are listed even where they equal the defaults. The [gamepads] lines come
        // earlier and create profiles before [mapping] has been read, so these lines are what
        // restores the sources.
        append_inputs(out, p.sources);
        out += "\n";
    }
    // After a failed write the tables stay ahead of the file; the next change writes everything
    // again.
    ini_text_write(s_path.c_str(), out);
}

void ensure_init(const char *path) {
    const std::string want = present(path) ? std::string(path).substr(0, 1023) : "input.ini";
    // Changes made to the file by others go unnoticed while the path stays the same; only another
    // path or the init function causes a new load.
    if (s_init && want == s_path) return;
    s_path = want;
    s_init = true;
    const LoadResult r = load_ini(s_path.c_str());
    if (r.missing || r.healed || !r.has_stick_lines) write_ini();
}

// "Gamepad" counts as a generic label, not as a name worth storing or showing.
bool custom_name(const char *name) { return present(name) && std::strcmp(name, "Gamepad") != 0; }

// The profile of a pad, a new one made as a read of the file would leave it
// (its arrows repaired), so that what is written reads back the same.
PadProfile *profile_for(const char *guid) {
    if (PadProfile *p = find_map(guid)) return p;
    PadProfile *p = alloc_map(guid);
    // Seeding can create a collision that neither table had. If the default mapping has up unbound
    // and down on "dpup", the new profile gets "dpup" for both, and down is repaired to "dpdown".
    while (p && heal_dpad_cardinal_collisions(p->sources)) {}
    return p;
}

}  // namespace

void oxu_psx_pad_binds_init(const char *path) {
    // Forces a fresh read even for the path already loaded.
    s_init = false;
    ensure_init(path);
}

void oxu_psx_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone) {
    ensure_init(path);
    if (!present(guid)) return;
    PadProfile *p = profile_for(guid);
    if (!p) return;
    // A name the user chose is not replaced, unless it is empty.
    if (custom_name(name) && (!p->name_custom || !p->name[0])) launcher_copy_text(p->name, name);
    // A negative deadzone leaves the stored one as it is; saving a profile turns it into 10
    // instead.
    if (deadzone >= 0) p->deadzone = std::min(deadzone, 100);
    write_ini();
}

void oxu_psx_pad_binds_save_profile(const char *path, const char *guid, const char *name, int custom, int deadzone) {
    ensure_init(path);
    if (!present(guid)) return;
    PadProfile *p = profile_for(guid);
    if (!p) return;
    if (present(name)) launcher_copy_text(p->name, name);
    p->name_custom = custom ? 1 : 0;
    p->deadzone = deadzone < 0 ? 10 : std::min(deadzone, 100);
    write_ini();
}

void oxu_psx_pad_binds_rename(const char *path, const char *guid, const char *name) {
    ensure_init(path);
    if (!present(guid) || !present(name)) return;
    PadProfile *p = profile_for(guid);
    if (!p) return;
    launcher_copy_text(p->name, name);
    // Marks the name as chosen, so that remembering the pad later does not overwrite it.
    p->name_custom = 1;
    write_ini();
}

void oxu_psx_pad_binds_delete(const char *path, const char *guid) {
    ensure_init(path);
    // Uses find_map, so deleting an unknown pad neither creates a profile nor writes the file.
    PadProfile *p = present(guid) ? find_map(guid) : nullptr;
    if (!p) return;
    *p = PadProfile{};
    write_ini();
}

void oxu_psx_pad_binds_set(const char *path, const char *guid, int input, int kind, int code, int direction) {
    ensure_init(path);
    if (!present(guid) || input < 0 || input > 23) return;
    PadProfile *p = profile_for(guid);
    if (!p) return;
    // Stays empty for another kind or a button SDL does not know, which unbinds the input.
    std::string src;
    if (kind == 1) {
        const char *n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
        src = n ? n : "";
    } else if (kind == 2) {
        const char *n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
        // The left stick's vertical axis with direction -1 gives "lefty-", the form the default
        // table uses.
        src = std::string(n ? n : "axis") + (direction < 0 ? "-" : "+");
    }
    launcher_copy_text(p->sources[input], ini_lower(src).c_str());
    write_ini();
}

void oxu_psx_pad_binds_reset(const char *path, const char *guid) {
    ensure_init(path);
    if (!present(guid)) return;
    PadProfile *p = profile_for(guid);
    if (!p) return;
    // Goes back to the built-in sources, not to the default mapping; name and deadzone stay.
    default_sources(p->sources);
    write_ini();
}

void oxu_psx_pad_binds_label(const char *path, const char *guid, int input, char *out, int capacity) {
    ensure_init(path);
    if (!out || capacity < 1) return;
    const char *text = "(unbound)";
    if (input >= 0 && input <= 23) {
        const PadProfile *p = present(guid) ? find_map(guid) : nullptr;
        // Takes the first non-empty source of the pad's profile, the default mapping and the
        // built-in table.
        text = p && p->sources[input][0] ? p->sources[input]
               : s_global[input][0]      ? s_global[input]
                                         : kPsxPadDefaults[input];
    }
    launcher_copy_text(out, size_t(capacity), text);
}

int oxu_psx_pad_binds_known_count(const char *path) {
    ensure_init(path);
    int n = 0;
    for (const PadProfile &p : s_maps) n += p.in_use ? 1 : 0;
    return n;
}

int oxu_psx_pad_binds_known_at(const char *path, int index, char *guid, int guid_capacity, char *name,
                               int name_capacity) {
    ensure_init(path);
    if (index < 0) return 0;
    for (const PadProfile &p : s_maps) {
        // Only used slots count the index down. With slots 0 and 2 in use, index 1 drops to 0 at
        // slot 0, passes over slot 1 and stops at slot 2. Deleting a pad shifts the later indexes.
        if (!p.in_use || index-- > 0) continue;
        if (guid && guid_capacity > 0) launcher_copy_text(guid, size_t(guid_capacity), p.guid);
        if (name && name_capacity > 0) {
            // An unnamed pad is told apart by the last eight characters of its GUID.
            const size_t len = std::strlen(p.guid);
            std::string shown = custom_name(p.name) ? p.name
                                : len >= 8          ? "Controller \u2026" + std::string(p.guid + len - 8)
                                                    : "Controller";
            launcher_copy_text(name, size_t(name_capacity), shown.c_str());
        }
        return 1;
    }
    return 0;
}

void oxu_psx_pad_binds_name(const char *path, const char *guid, char *out, int capacity) {
    ensure_init(path);
    if (!out || capacity < 1) return;
    const PadProfile *p = present(guid) ? find_map(guid) : nullptr;
    launcher_copy_text(out, size_t(capacity), p ? p->name : "");
}

int oxu_psx_pad_binds_name_is_custom(const char *path, const char *guid) {
    ensure_init(path);
    const PadProfile *p = present(guid) ? find_map(guid) : nullptr;
    return p && p->name_custom ? 1 : 0;
}

int oxu_psx_pad_binds_deadzone(const char *path, const char *guid) {
    ensure_init(path);
    const PadProfile *p = present(guid) ? find_map(guid) : nullptr;
    return p ? std::clamp(int(p->deadzone), 0, 100) : 10;
}
