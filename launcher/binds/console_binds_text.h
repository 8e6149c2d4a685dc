#pragma once
// Text pieces the binding stores of the other console profiles share: key
// names, the "key = value" line search and whole-file line lists.
#include <string>
#include <vector>

// SDL's scancode for a key name, then the few names people write that SDL
// does not know ("Enter", "LShift", "Esc", ...); empty or unknown gives 0.
int console_scancode_from_name(const std::string &name);
// SDL's name of a scancode, or "None" for 0 and codes SDL cannot name.
std::string console_scancode_name(int code);

// Whether `line`, after leading spaces and tabs, starts with `key` followed
// by optional spaces or tabs and '='.
bool console_line_sets_key(const std::string &line, const std::string &key);
// The index of the first line of [from, to) that sets `key`, or `to`.
size_t console_find_key_line(const std::vector<std::string> &lines, const std::string &key, size_t from, size_t to);

// The file's lines with CR and LF removed (a missing file gives none).
std::vector<std::string> console_read_lines(const char *path);
// Writes the lines each ended by "\n", whole or not at all.
bool console_write_lines(const char *path, const std::vector<std::string> &lines);
// Without leading and trailing spaces and tabs only.
std::string console_trim_blanks(const std::string &s);
// Parses a whole decimal number (an optional sign and digits); false otherwise.
bool console_parse_int(const std::string &text, int &out);
