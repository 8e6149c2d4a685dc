// The Game Boy binding store: "keyboard.<action>.0=key:<scancode>" lines of
// runtime_prefs.ini, a preferences file the game runtime shares with other
// settings, so a write replaces only these eight lines.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/console_binds_stores.h"
#include "launcher/binds/console_binds_text.h"

// Holds one scancode per action in memory, 0 meaning unbound, and mirrors the table to the
// preferences file. The first get, set or reset loads it through ensure; a change goes to memory
// first and then to the file. An action's index is its place in this name list, and the default
// table follows the same order, so the two must change together.
const char *const kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};

namespace {

constexpr int kActions = 8;
const int kGbDefaults[kActions] = {82, 81, 80, 79, 29, 27, 40, 42};
int s_gb_binds[kActions];
bool s_loaded = false;

std::string key_of(int action) { return std::string("keyboard.") + kGbActionName[action] + ".0"; }

// Key names must match exactly, case included. A value that is neither "none" nor "key:" with a
// whole number leaves the action as it was.
void apply_line(const std::string &raw) {
    std::string line = raw.substr(0, 255);
    line = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos) return;
    const std::string key = console_trim_blanks(line.substr(0, eq));
    const std::string value = console_trim_blanks(line.substr(eq + 1));
    for (int a = 0; a < kActions; a++) {
        if (key != key_of(a)) continue;
        int code = 0;
        if (value == "none")
            s_gb_binds[a] = 0;
        else if (value.compare(0, 4, "key:") == 0 && console_parse_int(value.substr(4), code))
            s_gb_binds[a] = code;
    }
}

void save(const char *path) {
    if (!path) return;
    std::vector<std::string> lines = console_read_lines(path);
    for (int a = 0; a < kActions; a++) {
        const std::string k = key_of(a);
        // Code 82 for action 0 gives "keyboard.up.0=key:82"; 0 is written as "none", which reads
        // back as 0.
        const std::string line = s_gb_binds[a] ? k + "=key:" + std::to_string(s_gb_binds[a]) : k + "=none";
        const size_t at = console_find_key_line(lines, k, 0, lines.size());
        if (at < lines.size())
            lines[at] = line;
        else
            lines.push_back(line);
    }
    console_write_lines(path, lines);
}

void ensure(const char *path) {
    if (!s_loaded) oxu_gb_binds_init(path);
}

}  // namespace

void oxu_gb_binds_init(const char *path) {
    // Defaults go in first so that actions the file omits, or a null path, still have a binding.
    std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
    s_loaded = true;
    if (path)
        for (const std::string &line : console_read_lines(path)) apply_line(line);
}

int oxu_gb_binds_get(const char *path, int action) {
    ensure(path);
    return action >= 0 && action < kActions ? s_gb_binds[action] : 0;
}

void oxu_gb_binds_set(const char *path, int action, int scancode) {
    // save writes all eight actions, so the table must be loaded before one changes; otherwise the
    // other seven would go out as "none".
    ensure(path);
    if (action < 0 || action >= kActions) return;
    s_gb_binds[action] = scancode;
    save(path);
}

void oxu_gb_binds_reset(const char *path) {
    ensure(path);
    std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
    save(path);
}
