/*
 * Builds TOML manifests as strings and writes them out in the folder layout a catalog scans. The
 * snippet helpers return whole tables ending in a newline, so callers join them with + into one
 * body that goes after the fixed header. Nothing is escaped, so ids must not hold quotes or
 * backslashes.
 */
#pragma once
// Small package folders for catalog tests: a manifest with the given body
// under <folder>/<id>/<version>/.
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace mod_test {

// The body follows the [[target]] table, so a bare key at its start would belong to that table;
// begin it with a table header.
inline std::string manifest_text(const std::string &id, const std::string &version, const std::string &body,
                                 int format = 6) {
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"" + id + "\"\n\n[[target]]\ngame_id = \"quelt\"\n\n" + body;
}

inline std::filesystem::path write_package(const std::filesystem::path &folder, const std::string &id,
                                           const std::string &version, const std::string &body = "") {
    const std::filesystem::path dir = folder / id / version;
    std::filesystem::create_directories(dir);
    psx_test::write_text(dir / "manifest.toml", manifest_text(id, version, body));
    return dir;
}

// A key appended directly after this table, such as channel, still belongs to the feature.
inline std::string feature(const std::string &id, bool default_on = false) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
           "\"\ndefault_enabled = " + (default_on ? "true" : "false") + "\n";
}

inline std::string int_option(const std::string &feature, const std::string &id, int min, int max, int def) {
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
           "\ndefault = " + std::to_string(def) + "\n";
}

inline std::string requires_feature(const std::string &feature, const std::string &required) {
    return "[[constraint]]\nfeature = \"" + feature + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
           required + "\"\n";
}

}  // namespace mod_test
