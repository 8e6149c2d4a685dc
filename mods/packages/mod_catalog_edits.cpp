// Queries and edits of the player's selection. Edits change only memory; the
// runtime saves the selection when it commits. A refused edit leaves the
// selection as it was (a default selection made for the id may stay).
#include <set>
#include <system_error>

#include "config/text/config_text.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_selection_rules.h"
#include "mods/packages/mod_value_rules.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

// Returns false in every case so that a caller can report and leave in one statement; with a null
// `error` the text is dropped.
bool refuse_edit(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

// A non-legacy feature of the package, or null.
const ModFeature *switchable_feature(const ModPackage *package, const std::string &feature_id) {
    // Null is accepted so that the result of selected_package can be passed straight in. A
    // non-null result therefore also proves that the package exists, which the callers rely on
    // before they dereference it.
    if (!package) return nullptr;
    const ModFeature *feature = find_feature(*package, feature_id);
    return feature && !feature->legacy ? feature : nullptr;
}

bool is_valid_utf8(const std::string &text) {
    size_t line = 0, column = 0;
    return !find_invalid_utf8(text, line, column);
}

}  // namespace

// Legacy features are found here as well, unlike in the lookups that go through
// switchable_feature.
const ModFeature *ModPackageManager::selected_feature(const std::string &id, const std::string &feature_id) const {
    const ModPackage *package = selected_package(id);
    return package ? find_feature(*package, feature_id) : nullptr;
}

// False for an unknown package or feature. A package the player never touched is judged with the
// empty selection that selection_of returns, so asking does not create an entry.
bool ModPackageManager::feature_enabled(const std::string &id, const std::string &feature_id) const {
    const ModPackage *package = selected_package(id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    return feature && is_feature_enabled(*package, selection_of(id), *feature);
}

std::string ModPackageManager::feature_option_value(const std::string &id, const std::string &feature_id,
                                                    const std::string &option_id) const {
    const ModPackage *package = selected_package(id);
    return package ? effective_option_value(*package, selection_of(id), feature_id, option_id) : std::string();
}

// Gives back the path as it was stored, without looking at the disk again, so the file may have
// gone since. The result is empty when the feature is unknown or legacy, or when no path was
// chosen.
fs::path ModPackageManager::feature_resource_path(const std::string &id, const std::string &feature_id,
                                                  const std::string &resource_id) const {
    if (!switchable_feature(selected_package(id), feature_id)) return {};
    const ModSelection &selection = selection_of(id);
    const auto entry = selection.features.find(feature_id);
    if (entry == selection.features.end()) return {};
    const auto path = entry->second.resources.find(resource_id);
    return path == entry->second.resources.end() ? fs::path() : fs::path(path->second);
}

// The id may be known while its selected version is not, hence two checks with different messages.
// Only a legacy package has one switch for the whole package; others go through
// set_feature_enabled.
bool ModPackageManager::set_enabled(const std::string &id, bool enabled, std::string *error) {
    if (!packages.count(id)) return refuse_edit(error, "package is not installed");
    const ModPackage *package = selected_package(id);
    if (!package) return refuse_edit(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return refuse_edit(error, "feature-style packages must be enabled per feature");
    selections[id].enabled = enabled;
    return true;
}

// Only the version changes. The feature, option and resource choices stay as they are and are not
// checked against the new version here.
bool ModPackageManager::select_version(const std::string &id, const std::string &version, std::string *error) {
    const auto versions = packages.find(id);
    if (versions == packages.end() || !versions->second.count(version))
        return refuse_edit(error, "package version is not installed");
    selections[id].version = version;
    return true;
}

// Legacy options are looked up under MOD_LEGACY_FEATURE_ID, but their values are stored in the
// selection's own `values` and not in a feature entry.
bool ModPackageManager::set_option(const std::string &id, const std::string &option_id, const std::string &value,
                                   std::string *error) {
    const ModPackage *package = selected_package(id);
    if (!package) return refuse_edit(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return refuse_edit(error, "feature-style package options must name a feature");
    const ModOption *option = find_option(*package, MOD_LEGACY_FEATURE_ID, option_id);
    if (!option) return refuse_edit(error, "unknown package option");
    if (!valid_option_value(*option, value)) return refuse_edit(error, "invalid option value");
    selections[id].values[option_id] = value;
    return true;
}

// The last gate of the feature edits: the candidate replaces the stored selection only when the
// package's constraints hold for it. The error names the feature that failed, or the edited one
// when none is reported, as in "pack/hud: <message>". On success the candidate is moved from and
// must not be used again.
bool ModPackageManager::commit_candidate(const std::string &id, const ModPackage &package,
                                         const std::string &feature_id, ModSelection &candidate, std::string *error) {
    std::string failed_feature, message;
    if (!package_constraints_satisfied(package, candidate, &failed_feature, &message))
        return refuse_edit(error, id + "/" + (failed_feature.empty() ? feature_id : failed_feature) + ": " + message);
    selections[id] = std::move(candidate);
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string &id, const std::string &feature_id, bool enabled,
                                            std::string *error) {
    const ModPackage *package = selected_package(id);
    if (!switchable_feature(package, feature_id)) return refuse_edit(error, "unknown package feature");
    // The edit works on a copy because the requirement steps below can change other features too;
    // if one of them fails halfway, the stored selection must not keep part of the chain.
    ModSelection candidate = selections[id];
    if (enabled) {
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*package, candidate, feature_id, visiting, error)) return false;
    }
    ModFeatureSelection &entry = candidate.features[feature_id];
    entry.enabled = enabled;
    // Marks an explicit choice. Without it, a feature switched off by the player would look the
    // same as an entry that set_feature_option made just to hold a value.
    entry.enabled_set = true;
    // Runs after the entry is written, since it judges the candidate as it now stands: features
    // that needed this one can no longer count on it.
    if (!enabled) cascade_unsatisfied_feature_requirements(*package, candidate);
    return commit_candidate(id, *package, feature_id, candidate, error);
}

// The feature need not be enabled for its option to be set. A new value can break what other
// features require, so the cascade comes before the final constraint check.
bool ModPackageManager::set_feature_option(const std::string &id, const std::string &feature_id,
                                           const std::string &option_id, const std::string &value, std::string *error) {
    const ModPackage *package = selected_package(id);
    const ModOption *option =
        switchable_feature(package, feature_id) ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option) return refuse_edit(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return refuse_edit(error, "invalid feature option value");
    ModSelection candidate = selections[id];
    candidate.features[feature_id].values[option_id] = value;
    cascade_unsatisfied_feature_requirements(*package, candidate);
    return commit_candidate(id, *package, feature_id, candidate, error);
}

bool ModPackageManager::set_feature_resource_path(const std::string &id, const std::string &feature_id,
                                                  const std::string &resource_id, const fs::path &path,
                                                  std::string *error) {
    const ModPackage *package = selected_package(id);
    const ModResource *resource = nullptr;
    if (switchable_feature(package, feature_id)) {
        for (const ModResource &r : package->resources)
            if (r.feature == feature_id && r.id == resource_id) resource = &r;
    }
    if (!resource) return refuse_edit(error, "unknown feature resource");
    if (path.empty()) return refuse_edit(error, "resource path is empty");
    // state.toml holds the path as TOML text, which must be UTF-8.
    const std::string text = path.string();
    if (!is_valid_utf8(text)) return refuse_edit(error, "resource path is not valid UTF-8");
    // The formats "directory" and "folder" need an existing folder; any other format needs a
    // regular file. Links are followed, and with `ec` a missing or unreadable path gives false
    // instead of an exception.
    std::error_code ec;
    if (resource->format == "directory" || resource->format == "folder") {
        if (!fs::is_directory(path, ec)) return refuse_edit(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(path, ec)) {
        return refuse_edit(error, "selected resource path is not a file");
    }
    // Stored directly, without a candidate copy: this touches one entry and runs neither the
    // cascade nor the constraint check.
    selections[id].features[feature_id].resources[resource_id] = text;
    return true;
}

// All refusals come before the disk is touched, and memory changes only after the folder is
// deleted, so a failed deletion leaves the version in the catalog.
bool ModPackageManager::remove_version(const std::string &id, const std::string &version, std::string *error) {
    const ModPackage *picked = selected_package(id);
    // Only the selected version counts as active; another version of the same id can be removed
    // while this one is in use.
    if (picked && picked->version == version && has_enabled_feature(*picked, selection_of(id)))
        return refuse_edit(error, "cannot remove an active package version");
    // Only packages with an enabled feature can block a removal. They do so whenever the version
    // fits their requirement, even if another installed one fits too: with 1.2 and 1.3 both
    // suitable, removing either is refused.
    for (const auto &[other_id, versions] : packages) {
        if (other_id == id) continue;
        const ModPackage *other = selected_package(other_id);
        if (!other || !has_enabled_feature(*other, selection_of(other_id))) continue;
        for (const ModRequirement &dependency : other->dependencies)
            if (dependency.id == id && version_satisfies(version, dependency.version))
                return refuse_edit(error, "cannot remove a version required by " + other_id);
    }
    const auto versions = packages.find(id);
    if (versions == packages.end() || !versions->second.count(version))
        return refuse_edit(error, "package version is not installed");
    const ModPackage &package = versions->second.at(version);
    if (package.origin == ModPackageOrigin::bundled)
        return refuse_edit(error, "cannot remove a bundled package; it ships with the game");
    // The folder was found as installed/<id>/<version>: refuse to delete
    // through a linked "installed" or id folder, which could point anywhere.
    std::error_code ec;
    for (const fs::path &step : {installed_root(), installed_root() / id}) {
        if (fs::is_symlink(fs::symlink_status(step, ec)))
            return refuse_edit(error, "cannot remove package version: " + step.string() + " is a symbolic link");
    }
    // A folder that is already gone is no error for remove_all, so a package deleted by hand can
    // still be dropped from the catalog.
    fs::remove_all(package.directory, ec);
    if (ec) return refuse_edit(error, "cannot remove package version: " + ec.message());
    // The id's folder goes with its last version (fs::remove leaves a
    // folder that still holds anything).
    fs::remove(installed_root() / id, ec);
    // This ends the life of `package`, which refers into the map. An id left without versions is
    // erased as well, because set_enabled takes the presence of the id as proof that something is
    // installed.
    versions->second.erase(version);
    if (versions->second.empty()) packages.erase(versions);
    // A selection that named the removed version falls back to the newest
    // installed one; else the package would vanish from every list.
    if (const auto s = selections.find(id); s != selections.end() && s->second.version == version)
        s->second.version.clear();
    // Feature choices, option values and resource paths remain in the selection, ready for another
    // version of the same id.
    return true;
}

}  // namespace PSXTovrelV4
