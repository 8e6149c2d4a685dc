#pragma once
// Shared by the two halves of the manifest reader only: it pulls in the TOML
// library, so no other unit includes it.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <toml.hpp>

#include "mods/packages/mod_package.h"

namespace PSXTovrelV4::manifest {

// A broken manifest rule: caught at the reader's boundary.
[[noreturn]] inline void fail(const std::string &message) { throw std::runtime_error(message); }

// What the later tables need to know of the manifest read so far.
struct Reading {
    const toml::value &root;
    ModPackage &package;
    bool declares_features = false;
    // Each payload file is read and hashed once, however many overlays name
    // it: its size and SHA-256 by path.
    std::map<std::filesystem::path, std::pair<uint64_t, std::string>> payloads = {};
};

// Keys read "required" throw the library's own errors; "optional" ones must
// have the type when present; "lenient" ones fall back on absence or any other type.
template <typename T>
T required(const toml::value &table, const std::string &key) {
    return toml::find<T>(table, key);
}

template <typename T>
T optional(const toml::value &table, const std::string &key, T fallback) {
    return table.contains(key) ? toml::find<T>(table, key) : fallback;
}

template <typename T>
T lenient(const toml::value &table, const std::string &key, T fallback) {
    if (!table.contains(key)) return fallback;
    const toml::value &v = table.at(key);
    if constexpr (std::is_same_v<T, bool>) {
        return v.is_boolean() ? v.as_boolean() : fallback;
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return v.is_integer() ? v.as_integer() : fallback;
    } else {
        return v.is_string() ? static_cast<std::string>(v.as_string()) : fallback;
    }
}

// The entries of an array-of-tables key (empty when absent).
const toml::array &entries(const toml::value &root, const std::string &key);
// Whether the package has a feature of that id.
bool has_feature(const ModPackage &package, const std::string &id);
// The feature id of an entry: its "feature" key, or "legacy" in a manifest without features.
std::string entry_feature(const Reading &r, const toml::value &entry);
// Throws `prefix` + " references unknown feature" unless the feature exists.
void require_feature(const ModPackage &package, const std::string &feature, const std::string &prefix);
// The first key of a table that is not in `allowed` (byte order), or "".
std::string unknown_key(const toml::value &table, std::initializer_list<const char *> allowed);
// An integer option of `feature`, or null.
const ModOption *integer_option(const ModPackage &package, const std::string &feature, const std::string &id);

// Patches, overlays, plug-ins and derived discs: after features, options,
// resources and constraints.
void read_changes(Reading &r);

}  // namespace PSXTovrelV4::manifest
