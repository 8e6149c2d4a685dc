#pragma once
// Text and file helpers of the configuration readers.
#include <filesystem>
#include <string>

namespace PSXTovrelV4 {

// Byte-wise ASCII lower-casing.
std::string lower_ascii(std::string text);
// Every CR LF pair becomes LF.
std::string crlf_to_lf(const std::string &text);
// Reads a regular file whole; false when it is missing, not a file or unreadable.
bool read_text_file(const std::filesystem::path &path, std::string &text);
// The last component of a path text, with both '/' and '\' as separators.
std::string path_text_file_name(const std::string &text);
// The output stem for an exe/rom text: its file name without a trailing ".bin"
// or ".exe" (any case); a name of exactly ".bin" gives an empty stem.
std::string derive_out_stem(const std::string &exe_text);

}  // namespace PSXTovrelV4
