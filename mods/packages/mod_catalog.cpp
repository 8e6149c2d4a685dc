// The mod catalog's scan of the mods root: "bundled" then "installed" (an
// installed copy replaces a bundled one of the same id and version), after
// the folder "packages" of earlier releases was emptied into "installed".
#include <algorithm>
#include <system_error>

#include "mods/packages/mod_package_manager.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_selection_rules.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

// The sub-folders of `folder` by name, in byte order so that warnings come in
// the same order on every machine; links are followed. False with the
// system's message when the folder cannot be listed or an entry's type read.
bool list_folders(const fs::path &folder, std::vector<fs::path> &out, std::error_code &ec) {
    out.clear();
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const bool is_dir = it->is_directory(type_ec);
        if (type_ec && type_ec != std::errc::no_such_file_or_directory) {
            ec = type_ec;
            return false;
        }
        if (is_dir) out.push_back(it->path());
    }
    if (ec) return false;
    std::sort(out.begin(), out.end(), [](const fs::path &a, const fs::path &b) { return a.native() < b.native(); });
    return true;
}

// Moves a version folder or another entry, or copies it when it cannot be
// moved (another file system); links are copied as links, never followed. A
// copy that fails is removed again: the next scan would take what it left for
// the migrated package and delete the legacy folder.
bool move_entry(const fs::path &from, const fs::path &to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    const bool free = !fs::exists(fs::symlink_status(to, ec));
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        if (free) fs::remove_all(to, ignored);
        return false;
    }
    fs::remove_all(from, ec);
    return true;
}

// Moves the entries of `from` that are not folders (files, links, whatever a
// player kept beside the packages) into `to`, made when there is one: the
// legacy folder is deleted with all that is still in it. An entry whose name
// is taken in `to`, or that cannot be moved, stays and counts; so does a
// listing that fails.
int move_other_entries(const fs::path &from, const fs::path &to) {
    std::vector<fs::path> others;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) others.push_back(it->path());
    }
    int stayed = ec ? 1 : 0;
    for (const fs::path &entry : others) {
        const fs::path target = to / entry.filename();
        std::error_code made, taken;
        fs::create_directories(to, made);
        if (made || fs::exists(fs::symlink_status(target, taken)) || !move_entry(entry, target)) stayed++;
    }
    return stayed;
}

}  // namespace

ModPackageManager::ModPackageManager(fs::path root_path) : root(std::move(root_path)) {}

void ModPackageManager::set_root(const fs::path &root_path) {
    root = root_path;
    packages.clear();
    selections.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

const ModSelection &ModPackageManager::selection_of(const std::string &id) const {
    static const ModSelection none;
    const auto it = selections.find(id);
    return it == selections.end() ? none : it->second;
}

const ModPackage *ModPackageManager::selected_package(const std::string &id) const {
    return find_selected(packages, id, selection_of(id));
}

bool ModPackageManager::scan(std::string *error) {
    packages.clear();
    warnings.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
    return scan_root(root / "installed", ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path &folder, ModPackageOrigin origin, std::string *error) {
    auto fail = [&](const std::error_code &ec) {
        if (error) *error = "cannot scan packages: " + ec.message();
        return false;
    };
    std::error_code ec;
    if (!fs::exists(folder, ec) || ec) return true;
    std::vector<fs::path> ids, versions;
    if (!list_folders(folder, ids, ec)) return fail(ec);
    for (const fs::path &id_folder : ids) {
        if (!list_folders(id_folder, versions, ec)) return fail(ec);
        for (const fs::path &version_folder : versions) {
            const fs::path manifest = version_folder / "manifest.toml";
            const bool present = fs::exists(manifest, ec);
            if (ec) return fail(ec);
            if (!present) continue;
            ModPackage package;
            std::string why;
            if (!read_manifest(manifest, package, &why)) {
                warnings.push_back(manifest.string() + ": " + why);
                continue;
            }
            if (id_folder.filename() != package.id || version_folder.filename() != package.version) {
                warnings.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (!allow_developer_features && !strip_developer_features(package)) continue;
            package.origin = origin;
            packages[package.id][package.version] = std::move(package);
        }
    }
    return true;
}

void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    std::error_code ec;
    if (!fs::exists(legacy, ec) || ec) return;
    int failures = 0;
    std::vector<fs::path> ids, versions;
    bool walked = list_folders(legacy, ids, ec);
    for (size_t i = 0; walked && i < ids.size(); i++) {
        if (!list_folders(ids[i], versions, ec)) {
            walked = false;
            break;
        }
        const fs::path id = ids[i].filename();
        for (const fs::path &version_folder : versions) {
            const fs::path version = version_folder.filename();
            std::error_code ignored;
            if (fs::exists(root / "bundled" / id / version, ignored) ||
                fs::exists(installed_root() / id / version, ignored)) {
                fs::remove_all(version_folder, ignored);
                continue;
            }
            std::error_code made;
            fs::create_directories(installed_root() / id, made);
            if (made || !move_entry(version_folder, installed_root() / id / version)) failures++;
        }
        failures += move_other_entries(ids[i], installed_root() / id);
    }
    if (walked) failures += move_other_entries(legacy, installed_root());
    if (failures > 0 || !walked) {
        warnings.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                           " package version(s) to " + installed_root().string() +
                           "; the old catalog was left in place");
        return;
    }
    fs::remove_all(legacy, ec);
}

}  // namespace PSXTovrelV4
