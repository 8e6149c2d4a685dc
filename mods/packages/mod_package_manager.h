#pragma once
// The mod catalog: the packages found under the mods root and the player's
// selection for them. Fallible operations return false and, when given an
// error pointer, fill it with one line; on success the pointer is untouched.
// Used from the launcher and front-end thread only; no locks.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/packages/mod_package.h"
#include "mods/resolve/mod_resolution.h"

namespace PSXTovrelV4 {

class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path root_path = {});

    // Reads and validates one manifest.toml completely. On failure the error
    // is "<manifest path>: <message>" and `package` is to be discarded.
    static bool read_manifest(const std::filesystem::path &manifest_path, ModPackage &package, std::string *error);

    // Replaces the root; empties packages and selections (warnings stay).
    void set_root(const std::filesystem::path &root_path);
    std::filesystem::path installed_root() const;
    // Rebuilds packages and warnings from "bundled" and then "installed",
    // after moving an old "packages" folder into "installed".
    bool scan(std::string *error);
    // The version the id's selection picks (a default selection picks the
    // highest); valid until the next scan, set_root, remove_version or install.
    const ModPackage *selected_package(const std::string &id) const;

    // The player's selection in <root>/state.toml.
    bool load_state(std::string *error);
    bool save_state(std::string *error) const;

    // Queries against the id's selection (a default one when it has none).
    const ModFeature *selected_feature(const std::string &id, const std::string &feature_id) const;
    bool feature_enabled(const std::string &id, const std::string &feature_id) const;
    std::string feature_option_value(const std::string &id, const std::string &feature_id,
                                     const std::string &option_id) const;
    std::filesystem::path feature_resource_path(const std::string &id, const std::string &feature_id,
                                                const std::string &resource_id) const;

    // Edits of the in-memory selection; a refused edit changes nothing.
    bool set_enabled(const std::string &id, bool enabled, std::string *error);
    bool select_version(const std::string &id, const std::string &version, std::string *error);
    bool set_option(const std::string &id, const std::string &option_id, const std::string &value, std::string *error);
    bool set_feature_enabled(const std::string &id, const std::string &feature_id, bool enabled, std::string *error);
    bool set_feature_option(const std::string &id, const std::string &feature_id, const std::string &option_id,
                            const std::string &value, std::string *error);
    bool set_feature_resource_path(const std::string &id, const std::string &feature_id, const std::string &resource_id,
                                   const std::filesystem::path &path, std::string *error);
    // Installs a ".vureri" archive as installed/<id>/<version> and adds it to
    // the catalog; the outs receive its id and version.
    bool install_archive(const std::filesystem::path &archive, std::string *package_id, std::string *version,
                         std::string *error);
    // Deletes an installed version's folder unless it is bundled, active or required.
    bool remove_version(const std::string &id, const std::string &version, std::string *error);

    // The checked plan for one game image (hashes may be empty when unknown;
    // the disc's is read only where a target names one, or for the plan's
    // fingerprint). Reads overlay payloads; changes nothing.
    ModResolution resolve(const std::string &game_id, const std::string &exe_sha256,
                          const ModDiscSha256 &disc_sha256) const;

    std::filesystem::path root;
    bool allow_developer_features = true;
    std::vector<std::string> warnings;  // problems of the last scan that did not fail it
    ModPackageTable packages;
    std::map<std::string, ModSelection> selections;

private:
    const ModSelection &selection_of(const std::string &id) const;
    bool scan_root(const std::filesystem::path &folder, ModPackageOrigin origin, std::string *error);
    void migrate_legacy_root();
    // Keeps `candidate` as the id's selection when the package's constraints hold.
    bool commit_candidate(const std::string &id, const ModPackage &package, const std::string &feature_id,
                          ModSelection &candidate, std::string *error);
};

}  // namespace PSXTovrelV4
