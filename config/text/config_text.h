#pragma once
// Text and file helpers of the configuration readers.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/psx_file_read.h"

namespace PSXTovrelV4 {

// Byte-wise ASCII lower-casing.
std::string lower_ascii(std::string text);
// A TOML basic string: the text in double quotes, a backslash and a double
// quote escaped, control characters as TOML escapes.
std::string toml_basic_string(const std::string &text);
// A TOML float: up to six significant digits, always with a fraction or an
// exponent (0.5, 1.0, 1e-07).
std::string toml_float_text(double value);
// Configuration files larger than this are refused rather than read whole.
constexpr uintmax_t CONFIG_FILE_MAX_BYTES = kPsxSettingsFileMaxBytes;

// Reads a regular file whole; false when it is missing, not a file, unreadable
// or larger than CONFIG_FILE_MAX_BYTES, with one reason naming the file.
bool read_text_file(const std::filesystem::path &path, std::string &text, std::string *error = nullptr);
// Finds the first byte sequence that is not well-formed UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF included). Returns false when the
// text is valid; otherwise true with its 1-based line and column (in characters).
bool find_invalid_utf8(const std::string &text, size_t &line, size_t &column);
// The last component of a path text, with both '/' and '\' as separators.
std::string path_text_file_name(const std::string &text);
// The output stem for an exe/rom text: its file name without a trailing ".bin"
// or ".exe" (any case); a name of exactly ".bin" gives an empty stem.
std::string derive_out_stem(const std::string &exe_text);

}  // namespace PSXTovrelV4
