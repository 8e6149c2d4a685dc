#pragma once
// The mod catalog: the packages found under the mods root and the player's
// selection for them. Fallible operations return false and, when given an
// error pointer, fill it with one line; on success the pointer is untouched.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace PSXTovrelV4 {

class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path root_path = {});

    // Reads and validates one manifest.toml completely. On failure the error
    // is "<manifest path>: <message>" and `package` is to be discarded.
    static bool read_manifest(const std::filesystem::path &manifest_path, ModPackage &package, std::string *error);

    std::filesystem::path root;
    bool allow_developer_features = true;
    std::vector<std::string> warnings;  // problems of the last scan that did not fail it
    ModPackageTable packages;
    std::map<std::string, ModSelection> selections;
};

}  // namespace PSXTovrelV4
