// The player's selection in <mods root>/state.toml: read with the TOML
// library (format 1 or 2), written by hand in one fixed form (format 2)
// through the atomic file writer (a temporary file flushed to disk and
// renamed over the old one).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>
#include <system_error>

#include "config/text/toml_read.h"
#include "mods/packages/mod_files.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_value_rules.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

// Ends the parse from any depth: load_state catches the exception and puts the file's path in
// front of the message.
[[noreturn]] void state_fail(const std::string &message) { throw std::runtime_error(message); }

// A "values" table: strings as they are, booleans and integers as their text.
ModStringMap read_values(const toml::value &entry, const char *scalar_message) {
    // The scalar kinds all end up as option text, so value = 2 and value = "2" both give "2", and
    // a bare true gives "true". A float, date, array or nested table fails the whole load with the
    // caller's message.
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

// A missing key or one of another type reads as false and does not stop the load, unlike
// toml::find, which throws.
bool lenient_bool(const toml::value &entry, const char *key) {
    return entry.contains(key) && entry.at(key).is_boolean() && entry.at(key).as_boolean();
}

std::string lenient_string(const toml::value &entry, const char *key) {
    return entry.contains(key) && entry.at(key).is_string() ? static_cast<std::string>(entry.at(key).as_string())
                                                            : std::string();
}

// Fills the package-level part of each selection. The id is required and checked, while enabled
// and version are optional.
void read_package_tables(const toml::value &root, std::map<std::string, ModSelection> &selections) {
    if (!root.contains("package")) return;
    for (const toml::value &entry : toml::find<toml::array>(root, "package")) {
        const std::string id = toml::find<std::string>(entry, "id");
        if (!valid_id(id)) state_fail("invalid state package id");
        ModSelection selection;
        selection.enabled = lenient_bool(entry, "enabled");
        selection.version = lenient_string(entry, "version");
        selection.values = read_values(entry, "state option values must be scalar");
        // Assigns the whole selection, features included, so with a repeated id the last table
        // wins. This is also why the package tables must be read before the feature tables.
        selections[id] = std::move(selection);
    }
}

// Stricter than the package reader: package_id, id and enabled must all be there with the right
// type, or toml::find throws and the load fails.
void read_feature_tables(const toml::value &root, std::map<std::string, ModSelection> &selections) {
    if (!root.contains("feature")) return;
    for (const toml::value &entry : toml::find<toml::array>(root, "feature")) {
        const std::string package_id = toml::find<std::string>(entry, "package_id");
        const std::string id = toml::find<std::string>(entry, "id");
        if (!valid_id(package_id) || !valid_id(id)) state_fail("invalid state feature identity");
        ModFeatureSelection feature;
        feature.enabled = toml::find<bool>(entry, "enabled");
        // A feature table in the file counts as an explicit choice, so the manifest default no
        // longer decides.
        feature.enabled_set = true;
        feature.values = read_values(entry, "state feature option values must be scalar");
        if (entry.contains("resources")) {
            for (const auto &[key, value] : toml::find<toml::table>(entry, "resources")) {
                if (!valid_id(key)) state_fail("invalid state feature resource id");
                if (!value.is_string()) state_fail("state feature resource paths must be strings");
                feature.resources[key] = value.as_string();
            }
        }
        // Indexing creates a default selection when the package has no table of its own, so
        // features are kept either way. A repeated feature id replaces the earlier entry.
        selections[package_id].features[id] = std::move(feature);
    }
}

// Ids are bare keys unless they hold a dot, which a bare key would split.
std::string toml_key(const std::string &id) { return id.find('.') == std::string::npos ? id : quote_toml(id); }

// An empty map writes no header, which read_values and the resources check read back as an empty
// map. The header opens a subtable of the latest [[package]] or [[feature]], so the plain keys of
// that entry must be written before this call.
void write_map(std::string &out, const char *header, const ModStringMap &map) {
    if (map.empty()) return;
    out += header;
    for (const auto &[key, value] : map) out += toml_key(key) + " = " + quote_toml(value) + "\n";
}

// Both loops walk sorted maps, so equal selections give equal bytes, which the unchanged-file
// check in save_state relies on.
std::string state_text(const ModPackageTable &packages, const std::map<std::string, ModSelection> &selections) {
    std::string out = "format_version = 2\n";
    for (const auto &[id, selection] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.version.empty()) out += "version = " + quote_toml(selection.version) + "\n";
        const ModPackage *package = find_selected(packages, id, selection);
        // Only a legacy package that is found keeps its switch and values at package level; for
        // others the state lives in the feature tables below.
        if (package && is_legacy_package(*package)) {
            out += std::string("enabled = ") + (selection.enabled ? "true" : "false") + "\n";
            write_map(out, "[package.values]\n", selection.values);
        }
    }
    for (const auto &[id, selection] : selections) {
        const ModPackage *package = find_selected(packages, id, selection);
        for (const auto &[feature_id, entry] : selection.features) {
            bool enabled = entry.enabled;
            // An entry may hold only values or resources, with no choice of on or off. The
            // manifest default is then written out, and since the reader sets enabled_set, a
            // default of true becomes an explicit true after the next load.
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
    std::string now;
    return psx_file_read_whole(path, text.size(), now) && now == text;
}

// Earlier builds wrote through "state.toml.tmp.<pid>" and left it behind
// when the write failed; the atomic writer cleans up after itself, so the
// old names of writers that no longer run are removed.
void remove_old_state_temps(const fs::path &root) {
    constexpr std::string_view prefix = "state.toml.tmp.";
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Requires at least one character after the prefix, so std::stol below never gets an empty
        // text.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // Nine digits at most keep the number under 1000000000, which fits a 32-bit pid_t and
        // cannot make std::stol throw.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t owner = static_cast<pid_t>(std::stol(digits));
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // it is gone; EPERM means it runs under another user, so its file stays. An owner of 0
        // would address the caller's own process group.
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH && it->is_regular_file(ec)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace

// Replaces the selections in memory with those of the file. They are cleared first, so a false
// return does not bring the former ones back.
bool ModPackageManager::load_state(std::string *error) {
    selections.clear();
    const fs::path path = root / "state.toml";
    std::error_code ec;
    // A missing file is no error and leaves an empty selection; ec is set only when the check
    // itself fails, for example on a directory that may not be searched.
    const bool present = fs::exists(path, ec);
    if (ec) {
        if (error) *error = path.string() + ": " + ec.message();
        return false;
    }
    if (!present) return true;
    // Each message names the file once.
    toml::value doc;
    std::string why;
    if (!read_toml_file(path, doc, why)) {
        if (error) *error = why;
        return false;
    }
    try {
        const int64_t format_version = toml::find<int64_t>(doc, "format_version");
        if (format_version != 1 && format_version != 2) state_fail("unsupported state format_version");
        // Format 1 stops after the package tables; any feature tables in such a file are ignored.
        read_package_tables(doc, selections);
        if (format_version == 2) read_feature_tables(doc, selections);
        return true;
    } catch (const std::exception &e) {
        if (error) *error = path.string() + ": " + toml_failure_reason(e);
        return false;
    }
}

bool ModPackageManager::save_state(std::string *error) const {
    auto fail = [&](const std::string &text) {
        if (error) *error = text;
        return false;
    };
    std::error_code ec;
    // An existing directory is not an error here, so this also serves every later save.
    fs::create_directories(root, ec);
    if (ec) return fail("cannot create mods directory: " + ec.message());
    remove_old_state_temps(root);
    const std::string text = state_text(packages, selections);
    const fs::path target = root / "state.toml";
    // Unchanged state counts as success without touching the file.
    if (same_text(target, text)) return true;
    std::string why;
    if (!psx_write_file_atomic(target, text, &why)) return fail(why);
    return true;
}

}  // namespace PSXTovrelV4
