#pragma once
// Small text helpers of the launcher's INI stores.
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
