#pragma once
// Small text helpers of the launcher's INI stores.
#include <functional>
#include <string>
#include <vector>

// The whole file as raw bytes; false when it cannot be read.
bool ini_text_read(const char *path, std::string &out);
// Lines split at LF; a final empty piece after the last LF is not a line.
std::vector<std::string> ini_text_lines(const std::string &text);
// Writes the file whole or not at all; a failure is said on stderr and the
// old file stays.
bool ini_text_write(const char *path, const std::string &text);
// Without leading and trailing spaces, tabs, CR and LF.
std::string ini_trim(const std::string &s);
std::string ini_lower(std::string s);
// Without leading and trailing characters of `chars`.
std::string ini_trim_chars(const std::string &s, const char *chars);

// One meaningful line of an INI text: a section header or a "key = value".
struct IniLine {
    bool header;        // "[name]": `name` up to ']' (or the line's end)
    std::string name;   // the header's name
    std::string key;    // trimmed, case kept
    std::string value;  // trimmed, case kept
};
// Walks the text's lines, each cut to `max_line` bytes and trimmed; empty
// lines, lines starting with a character of `comments` and key lines
// without '=' are skipped. `visit` returns false to stop.
void ini_walk(const std::string &text, size_t max_line, const char *comments,
              const std::function<bool(const IniLine &)> &visit);
