#pragma once
// File and digest helpers of the mod catalog: capped whole-file reads, the
// test for safe relative names from archives and manifests, and lower-case hex.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/packages/mod_package.h"

namespace PSXTovrelV4 {

// The largest file the mod system reads whole (archives and payloads alike).
constexpr uint64_t MOD_FILE_MAX_BYTES = 0x10000000;

// Reads the whole regular file at once (a FIFO, a folder or a device is
// refused without waiting on it). Each error names the file and the
// system's reason or the cap ("the file is larger than 256 MiB"; nothing is
// allocated then).
bool read_file(const std::filesystem::path &path, ModBytes &out, std::string *error);
// A relative name of normal components after lexical normalisation, 1 to 512
// bytes, no leading separator, no drive.
bool safe_archive_name(const std::string &name);
// Whether `name` (a safe_archive_name) reaches a file under `directory`
// without passing through a symbolic link, so a package cannot point outside
// its folder.
bool reaches_without_links(const std::filesystem::path &directory, const std::string &name);
// Two lower-case hex digits per byte.
std::string hex_bytes(const ModBytes &bytes);
// A quoted string with backslash escapes: a TOML basic string, and a JSON
// string too. Control bytes other than LF and CR are escaped as \uXXXX, so
// every TOML and JSON reader takes it back.
std::string quote_toml(const std::string &text);
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string fingerprint_text(const void *data, size_t size);

}  // namespace PSXTovrelV4
