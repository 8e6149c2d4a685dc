#include "config/text/config_helpers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "config/text/config_text.h"
#include "config/text/toml_read.h"
#include "platform/psx_atomic_file.h"

namespace PSXTovrelV4 {
namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// Index of the first character that is not a space or a tab (npos when none).
size_t first_non_blank(const std::string &line) {
    for (size_t i = 0; i < line.size(); ++i)
        if (!is_blank_char(line[i])) return i;
    return std::string::npos;
}

bool is_blank_line(const std::string &line) { return first_non_blank(line) == std::string::npos; }

bool starts_table(const std::string &line) {
    size_t i = first_non_blank(line);
    return i != std::string::npos && line[i] == '[';
}

// The text between a header line's first '[' and its first ']'.
std::string header_name(const std::string &line) {
    size_t open = line.find('[');
    size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1) return {};
    return line.substr(open + 1, close - open - 1);
}

bool is_key_line(const std::string &line, const std::string &key) {
    size_t i = first_non_blank(line);
    if (i == std::string::npos || line[i] == '#') return false;
    if (line.compare(i, key.size(), key) != 0) return false;
    // Any run of blanks may stand before '=' (TOML allows it).
    size_t after = i + key.size();
    while (after < line.size() && is_blank_char(line[after])) ++after;
    return after < line.size() && line[after] == '=';
}

// A line of the file without its line end, and that line end ("\r\n",
// "\n", or nothing after the last line): an edit keeps the file's own.
struct Line {
    std::string text;
    std::string end;
};

std::vector<Line> split_lines(const std::string &text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        Line line;
        if (end == std::string::npos) {
            line.text = text.substr(start);
            end = text.size();
        } else {
            const bool crlf = end > start && text[end - 1] == '\r';
            line.text = text.substr(start, end - start - (crlf ? 1 : 0));
            line.end = crlf ? "\r\n" : "\n";
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The file's first line end; LF for a file without one.
std::string file_line_end(const std::vector<Line> &lines) {
    return !lines.empty() && !lines.front().end.empty() ? lines.front().end : "\n";
}

// What follows the value on a key line from the first blank before its
// comment ("  # note"), or empty when no comment follows. The value is a
// bare word or a one-line quoted string; anything else (a multi-line string,
// an array) makes no faithful edit, which the parse check then refuses.
std::string trailing_comment(const std::string &line) {
    size_t at = line.find('=');
    if (at == std::string::npos) return {};
    ++at;
    while (at < line.size() && is_blank_char(line[at])) ++at;
    if (at < line.size() && (line[at] == '"' || line[at] == '\'')) {
        const char quote = line[at++];
        while (at < line.size() && line[at] != quote) at += quote == '"' && line[at] == '\\' ? 2 : 1;
        ++at;
    }
    const size_t hash = line.find('#', std::min(at, line.size()));
    if (hash == std::string::npos) return {};
    size_t from = hash;
    while (from > at && is_blank_char(line[from - 1])) --from;
    return line.substr(from);
}

std::string join_lines(const std::vector<Line> &lines) {
    std::string out;
    for (const Line &line : lines) out += line.text + line.end;
    return out;
}

std::string edit_controller_text(const std::string &text, const std::string &key_line, const std::string &key) {
    std::vector<Line> lines = split_lines(text);
    const std::string eol = file_line_end(lines);
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (starts_table(lines[i].text) && header_name(lines[i].text) == "controller") {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        std::string out = text;
        if (!out.empty() && out.back() != '\n') out += eol;
        return out + eol + "[controller]" + eol + key_line + eol;
    }
    size_t body_end = header + 1;
    while (body_end < lines.size() && !starts_table(lines[body_end].text)) ++body_end;
    for (size_t i = header + 1; i < body_end; ++i) {
        if (is_key_line(lines[i].text, key)) {
            lines[i].text = key_line + trailing_comment(lines[i].text);
            return join_lines(lines);
        }
    }
    size_t insert_at = body_end;
    while (insert_at > header + 1 && is_blank_line(lines[insert_at - 1].text)) --insert_at;
    // The new line takes the line end of the one before it; after a last
    // line without one, that line gets the file's and the new one none.
    Line added{key_line, lines[insert_at - 1].end};
    if (added.end.empty()) lines[insert_at - 1].end = eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), added);
    return join_lines(lines);
}

// The line edit knows only plain `[controller]` headers and bare keys. It is
// kept only when the edited text parses to exactly the original document
// with [controller].key set; quoted keys, inline or array tables, dotted keys
// and look-alike lines inside multi-line strings all fail that test.
bool edit_is_faithful(const std::string &before, const std::string &after, const std::string &key, bool value) {
    try {
        toml::value expected = parse_toml_text(before, "game.toml");
        const toml::value result = parse_toml_text(after, "game.toml");
        if (!expected.is_table()) return false;
        toml::table &root = expected.as_table();
        const auto found = root.find("controller");
        if (found == root.end())
            root["controller"] = toml::table{};
        else if (!found->second.is_table())
            return false;
        root["controller"].as_table()[key] = value;
        return result == expected;
    } catch (const std::exception &) {
        return false;
    }
}

// std::stoi's rules: leading white space and a sign, at least one digit, and
// the whole text used up.
bool parse_whole_int(const std::string &text, long &value) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    return true;
}

}  // namespace

bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value) {
    if (key == nullptr || *key == '\0') return false;
    std::string text;
    // Only an existing, readable game.toml is edited: a missing one is never
    // created and an unreadable one is never replaced by a stub.
    if (!read_text_file(path, text)) return false;
    const std::string key_line = std::string(key) + " = " + (value ? "true" : "false");
    const std::string edited = edit_controller_text(text, key_line, key);
    if (!edit_is_faithful(text, edited, key, value)) return false;
    return psx_write_file_atomic(path, edited);
}

int pad_mode_from_string(const std::string &text, int fallback) {
    const std::string word = lower_ascii(text);
    if (word == "analog") return PAD_MODE_ANALOG;
    if (word == "digital") return PAD_MODE_DIGITAL;
    if (word == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
            "not a game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

int pad_mode_from_settings_string(const std::string &text, int fallback) {
    const std::string word = lower_ascii(text);
    if (word == "analog" || word == "hybrid") return PAD_MODE_ANALOG;
    if (word == "digital") return PAD_MODE_DIGITAL;
    return fallback;
}

const char *pad_mode_to_string(int mode) { return mode == PAD_MODE_DIGITAL ? "digital" : "analog"; }

bool parse_aspect_ratio(const std::string &text, int &width, int &height) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    long w = 0, h = 0;
    if (!parse_whole_int(text.substr(0, colon), w) || !parse_whole_int(text.substr(colon + 1), h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    if (w * 3 < h * 4 || w * 9 > h * 32) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

std::filesystem::path find_project_root(const std::filesystem::path &file) {
    namespace fs = std::filesystem;
    static const char *const markers[] = {".gitignore", ".git", "CMakeLists.txt"};
    const fs::path fallback = fs::absolute(file).parent_path();
    fs::path dir = fallback;
    for (int level = 0; level < 8; ++level) {
        for (const char *marker : markers)
            if (fs::exists(dir / marker)) return dir;
        fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    return fallback;
}

}  // namespace PSXTovrelV4
