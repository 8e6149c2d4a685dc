#pragma once
// Reading the user's files. Only regular files are read: opening a FIFO for
// reading waits until someone writes into it, a folder or a device reads as
// nonsense. Every reader checks its file here before it opens it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Settings and binding files (TOML and INI) larger than this are refused
// rather than read whole.
constexpr uintmax_t kPsxSettingsFileMaxBytes = 16u << 20;

// False when `path` exists (links followed) and is not a regular file, with
// one reason naming it ("PATH is a folder, not a file", "PATH is not a
// regular file (a FIFO)"). A missing file passes: the open that follows
// reports it as its caller always did.
bool psx_file_check_regular(const std::filesystem::path &path, std::string *error = nullptr);

// Reads a regular file of at most `max_bytes` whole. False with one reason
// naming the file when it is missing, not a regular file, unreadable or
// larger; `missing` (when given) tells a missing file apart from the rest.
bool psx_file_read_whole(const std::filesystem::path &path, uintmax_t max_bytes, std::string &bytes,
                         std::string *error = nullptr, bool *missing = nullptr);
bool psx_file_read_whole(const std::filesystem::path &path, uintmax_t max_bytes, std::vector<uint8_t> &bytes,
                         std::string *error = nullptr, bool *missing = nullptr);
