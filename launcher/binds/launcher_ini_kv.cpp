// The INI writer that sets one key of one section in place.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_ini_text.h"

namespace {

// Returns s.size() when nothing but blanks is left, so a caller compares the result with the size
// before indexing.
size_t skip_blanks(const std::string &s, size_t at = 0) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) at++;
    return at;
}

bool blank_line(const std::string &s) { return skip_blanks(s) == s.size(); }

bool same_ignoring_case(const std::string &a, size_t at, const char *b, size_t n) {
    // The length test comes first so the loop cannot read past the end of `a`.
    if (a.size() < at + n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(a[at + i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A header line's name (to "]" or the end), or false.
bool header(const std::string &line, std::string &name) {
    const size_t b = skip_blanks(line);
    if (b >= line.size() || line[b] != '[') return false;
    const size_t close = line.find(']', b);
    // For "[camera]" b is 0 and close is 7, which gives a length of 6; without a "]" the rest of
    // the line is the name.
    name = line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1);
    return true;
}

// The key's assignment, live or commented out with one "#".
bool assigns(const std::string &line, const char *key) {
    size_t at = skip_blanks(line);
    if (at < line.size() && line[at] == '#') at = skip_blanks(line, at + 1);
    const size_t n = std::strlen(key);
    if (!same_ignoring_case(line, at, key, n)) return false;
    at = skip_blanks(line, at + n);
    // An "=" has to follow the key, with blanks allowed between. For the key "mouse", "# Mouse =
    // x" matches, but "# Mouse as the light gun" and "mouse_x = 1" do not.
    return at < line.size() && line[at] == '=';
}

}  // namespace

namespace {

// Sets one key in the file's lines (see launcher_ini_kv_write).
void set_key_line(std::vector<std::string> &lines, const char *section, const char *key, const char *value) {
    char entry[800], head[104];
    std::snprintf(entry, sizeof entry, "%s = %.*s", key, 767, value ? value : "");
    // Cuts the finished line, key included, to at most 767 bytes.
    entry[767] = '\0';
    std::snprintf(head, sizeof head, "[%.95s]", section);
    if (lines.empty()) {
        lines = {head, entry};
        return;
    }
    // A start equal to lines.size() means the section has not been found; end becomes the first
    // header after it, or stays at the end of the file.
    size_t start = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        std::string name;
        if (!header(lines[i], name)) continue;
        if (start == lines.size()) {
            if (name.size() == std::strlen(section) && same_ignoring_case(name, 0, section, name.size())) start = i;
        } else {
            end = i;
            break;
        }
    }
    if (start == lines.size()) {
        if (!lines.back().empty()) lines.emplace_back();
        lines.emplace_back(head);
        lines.emplace_back(entry);
        return;
    }
    // match == end stands for no match. last begins at the header, so a section without entries
    // gets its key directly below it.
    size_t match = end, last = start;
    for (size_t i = start + 1; i < end; i++) {
        if (match == end && assigns(lines[i], key)) match = i;
        if (!blank_line(lines[i])) last = i;
    }
    if (match != end)
        lines[match] = entry;
    else
        lines.insert(lines.begin() + long(last) + 1, entry);
}

}  // namespace

bool launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value) {
    if (!key) return false;
    return launcher_ini_kv_write_many(path, section, {{key, value ? value : ""}});
}

bool launcher_ini_kv_write_many(const char *path, const char *section,
                                const std::vector<std::pair<std::string, std::string>> &entries) {
    if (!path || !section) return false;
    std::string text;
    // A missing file leaves the text empty and the work goes on, so the write creates it.
    if (!ini_text_read(path, text)) {
        FILE *f = std::fopen(path, "rb");
        if (f) {  // it exists but could not be read: keep it as it is
            std::fclose(f);
            return false;
        }
    }
    std::vector<std::string> lines = ini_text_lines(text);
    // With the CR gone, blank lines of a CRLF file test as blank; the file is written back with LF
    // alone.
    for (std::string &l : lines)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    // The entries change the same lines in turn, so new keys keep their given order and the file
    // is written once.
    for (const auto &e : entries) set_key_line(lines, section, e.first.c_str(), e.second.c_str());
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return ini_text_write(path, out);
}
