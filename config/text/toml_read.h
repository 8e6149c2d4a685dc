#pragma once
// Typed reading of TOML values for the configuration readers. Every accessor
// insists on the exact TOML type and lets the library's own type and lookup
// errors through; own faults are std::runtime_error with a formatted message.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

namespace PSXTovrelV4 {

[[noreturn]] inline void config_fail(const std::string &message) { throw std::runtime_error(message); }

template <typename... Args>
[[noreturn]] void config_fail(fmt::format_string<Args...> format, Args &&...args) {
    throw std::runtime_error(fmt::format(format, std::forward<Args>(args)...));
}

// A fault in a configuration file's text that the TOML library is never
// shown: bytes that are not UTF-8, nesting deeper than kTomlMaxNesting, an
// integer beyond 64 bits (toml_prescan.h).
// what() is "<name>: <reason>".
struct ConfigTextError : std::runtime_error {
    ConfigTextError(const std::string &name, std::string why)
        : std::runtime_error(name + ": " + why), reason(std::move(why)) {}
    std::string reason;
};

// Parses TOML text; `name` names it in messages. Text that is not UTF-8
// throws ConfigTextError (reason "invalid UTF-8 at line L, column C"), so
// does text the pre-scan refuses ("line L, column C: reason"); a syntax
// error throws toml::syntax_error.
toml::value parse_toml_text(const std::string &text, const std::string &name);

// One line for a syntax error (or any fault of the library with a place):
// "line L, column C: what is wrong" (the library's message without its
// source excerpt).
std::string toml_syntax_error_line(const toml::exception &error);

// Why reading a TOML text failed, in one line without the file's name (for a
// message that names the file once): the pre-scan's reason, the library's
// one-line message, or the text of any other fault as it is.
std::string toml_failure_reason(const std::exception &error);

// Parses a TOML file as parse_toml_text does. An unreadable file, or one
// larger than CONFIG_FILE_MAX_BYTES, throws std::runtime_error.
toml::value parse_toml_file(const std::filesystem::path &path);

// Reads and parses a TOML file for a message that names it once: false with
// `error` set to the file reader's reason ("cannot read PATH: ...", "PATH is
// a folder, not a file") or to "PATH: " + the toml_failure_reason.
bool read_toml_file(const std::filesystem::path &path, toml::value &out, std::string &error);

// Makes `path` absolute and parses it as a configuration file: nothing at the
// path throws "<not_found_prefix><path>", a syntax error throws "TOML syntax
// error in <path>: <library text>"; an unreadable file std::runtime_error.
toml::value parse_config_file(std::filesystem::path &path, const char *not_found_prefix);

// Looks up `key` in `table` when present; throws toml::type_error when the
// value is not of type T.
template <typename T>
bool read_opt(const toml::value &table, const std::string &key, T &out) {
    if (!table.contains(key)) return false;
    out = toml::find<T>(table, key);
    return true;
}

// An integer key narrowed to 32 bits (no range test).
inline bool read_opt_i32(const toml::value &table, const std::string &key, int32_t &out) {
    int64_t v = 0;
    if (!read_opt(table, key, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Range test on the value taken as unsigned 64-bit: negative numbers fail.
inline bool in_unsigned_range(int64_t value, uint64_t lo, uint64_t hi) {
    const uint64_t u = static_cast<uint64_t>(value);
    return u >= lo && u <= hi;
}

// Reads an array of hex strings (when present) and appends each value.
void append_hex_list(const toml::value &table, const std::string &key, const std::string &field,
                     std::vector<uint32_t> &out);
// Reads a hex string when present.
bool read_opt_hex(const toml::value &table, const std::string &key, const std::string &field, uint32_t &out);

// A path text resolved under the project root (an absolute text stays as is).
std::filesystem::path path_under_root(const std::filesystem::path &root, const std::string &text);

}  // namespace PSXTovrelV4
