// The player's selection in <mods root>/state.toml: read with the TOML
// library (format 1 or 2), written by hand in one fixed form (format 2)
// through state.toml.tmp, flushed to disk and renamed over the old file.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "config/text/toml_read.h"
#include "mods/packages/mod_files.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_value_rules.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

[[noreturn]] void state_fail(const std::string &message) { throw std::runtime_error(message); }

// A "values" table: strings as they are, booleans and integers as their text.
ModStringMap read_values(const toml::value &entry, const char *scalar_message) {
    ModStringMap values;
    if (!entry.contains("values")) return values;
    for (const auto &[key, value] : toml::find<toml::table>(entry, "values")) {
        if (value.is_string())
            values[key] = value.as_string();
        else if (value.is_boolean())
            values[key] = value.as_boolean() ? "true" : "false";
        else if (value.is_integer())
            values[key] = std::to_string(value.as_integer());
        else
            state_fail(scalar_message);
    }
    return values;
}

bool lenient_bool(const toml::value &entry, const char *key) {
    return entry.contains(key) && entry.at(key).is_boolean() && entry.at(key).as_boolean();
}

std::string lenient_string(const toml::value &entry, const char *key) {
    return entry.contains(key) && entry.at(key).is_string() ? static_cast<std::string>(entry.at(key).as_string())
                                                            : std::string();
}

void read_package_tables(const toml::value &root, std::map<std::string, ModSelection> &selections) {
    if (!root.contains("package")) return;
    for (const toml::value &entry : toml::find<toml::array>(root, "package")) {
        const std::string id = toml::find<std::string>(entry, "id");
        if (!valid_id(id)) state_fail("invalid state package id");
        ModSelection selection;
        selection.enabled = lenient_bool(entry, "enabled");
        selection.version = lenient_string(entry, "version");
        selection.values = read_values(entry, "state option values must be scalar");
        selections[id] = std::move(selection);
    }
}

void read_feature_tables(const toml::value &root, std::map<std::string, ModSelection> &selections) {
    if (!root.contains("feature")) return;
    for (const toml::value &entry : toml::find<toml::array>(root, "feature")) {
        const std::string package_id = toml::find<std::string>(entry, "package_id");
        const std::string id = toml::find<std::string>(entry, "id");
        if (!valid_id(package_id) || !valid_id(id)) state_fail("invalid state feature identity");
        ModFeatureSelection feature;
        feature.enabled = toml::find<bool>(entry, "enabled");
        feature.enabled_set = true;
        feature.values = read_values(entry, "state feature option values must be scalar");
        if (entry.contains("resources")) {
            for (const auto &[key, value] : toml::find<toml::table>(entry, "resources")) {
                if (!valid_id(key)) state_fail("invalid state feature resource id");
                if (!value.is_string()) state_fail("state feature resource paths must be strings");
                feature.resources[key] = value.as_string();
            }
        }
        selections[package_id].features[id] = std::move(feature);
    }
}

// Ids are bare keys unless they hold a dot, which a bare key would split.
std::string toml_key(const std::string &id) { return id.find('.') == std::string::npos ? id : quote_toml(id); }

void write_map(std::string &out, const char *header, const ModStringMap &map) {
    if (map.empty()) return;
    out += header;
    for (const auto &[key, value] : map) out += toml_key(key) + " = " + quote_toml(value) + "\n";
}

std::string state_text(const ModPackageTable &packages, const std::map<std::string, ModSelection> &selections) {
    std::string out = "format_version = 2\n";
    for (const auto &[id, selection] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.version.empty()) out += "version = " + quote_toml(selection.version) + "\n";
        const ModPackage *package = find_selected(packages, id, selection);
        if (package && is_legacy_package(*package)) {
            out += std::string("enabled = ") + (selection.enabled ? "true" : "false") + "\n";
            write_map(out, "[package.values]\n", selection.values);
        }
    }
    for (const auto &[id, selection] : selections) {
        const ModPackage *package = find_selected(packages, id, selection);
        for (const auto &[feature_id, entry] : selection.features) {
            bool enabled = entry.enabled;
            if (!entry.enabled_set && package) {
                if (const ModFeature *feature = find_feature(*package, feature_id)) enabled = feature->default_enabled;
            }
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) + "\n";
            out += std::string("enabled = ") + (enabled ? "true" : "false") + "\n";
            write_map(out, "[feature.values]\n", entry.values);
            write_map(out, "[feature.resources]\n", entry.resources);
        }
    }
    return out;
}

// Whether the file already holds exactly `text` (then it is not written again).
bool same_text(const fs::path &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string now(text.size() + 1, '\0');
    const size_t n = fread(now.data(), 1, now.size(), file);
    fclose(file);
    return n == text.size() && now.compare(0, n, text) == 0;
}

}  // namespace

bool ModPackageManager::load_state(std::string *error) {
    selections.clear();
    const fs::path path = root / "state.toml";
    std::error_code ec;
    const bool present = fs::exists(path, ec);
    if (ec) {
        if (error) *error = path.string() + ": " + ec.message();
        return false;
    }
    if (!present) return true;
    try {
        const toml::value doc = parse_toml_file(path);
        const int64_t format_version = toml::find<int64_t>(doc, "format_version");
        if (format_version != 1 && format_version != 2) state_fail("unsupported state format_version");
        read_package_tables(doc, selections);
        if (format_version == 2) read_feature_tables(doc, selections);
        return true;
    } catch (const std::exception &e) {
        if (error) *error = path.string() + ": " + e.what();
        return false;
    }
}

bool ModPackageManager::save_state(std::string *error) const {
    auto fail = [&](const std::string &text) {
        if (error) *error = text;
        return false;
    };
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail("cannot create mods directory: " + ec.message());
    const std::string text = state_text(packages, selections);
    if (same_text(root / "state.toml", text)) return true;
    // One temporary per process: several programs may share a mods root.
    const fs::path temp = root / ("state.toml.tmp." + std::to_string(getpid()));
    FILE *file = fopen(temp.c_str(), "w");
    if (!file) return fail("cannot write " + temp.string());
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    written = fflush(file) == 0 && written;
    written = fsync(fileno(file)) == 0 && written;
    written = fclose(file) == 0 && written;
    if (!written) return fail("cannot finish " + temp.string());
    const fs::path target = root / "state.toml";
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(target, ignored);
        fs::rename(temp, target, ec);
        if (ec) return fail("cannot publish state: " + ec.message());
    }
    return true;
}

}  // namespace PSXTovrelV4
