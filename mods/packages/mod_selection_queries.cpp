/*
 * Answers what a selection means for a package without changing either. A version is picked first,
 * then its features and options are looked up by id, and stored choices are laid over the
 * manifest's defaults. The pointers handed out lead into the table or package passed in, so they
 * last no longer than the elements there. A legacy feature keeps its switch and values on the
 * selection itself, other features in its features map.
 */
#include "mods/packages/mod_selection_queries.h"

#include "mods/packages/mod_value_rules.h"

namespace PSXTovrelV4 {

const ModPackage *find_selected(const ModPackageTable &packages, const std::string &id, const ModSelection &selection) {
    const auto versions = packages.find(id);
    if (versions == packages.end()) return nullptr;
    if (!selection.version.empty()) {
        const auto exact = versions->second.find(selection.version);
        return exact == versions->second.end() ? nullptr : &exact->second;
    }
    const ModPackage *best = nullptr;
    const std::string *best_version = nullptr;
    for (const auto &[version, package] : versions->second) {
        // The map runs in byte order, which is not version order: "1.10.0" comes before "1.9.0",
        // and this comparison keeps 1.10.0.
        if (!best || compare_semver(version, *best_version) > 0) {
            best = &package;
            best_version = &version;
        }
    }
    return best;
}

const ModFeature *find_feature(const ModPackage &package, const std::string &feature_id) {
    for (const ModFeature &feature : package.features)
        if (feature.id == feature_id) return &feature;
    return nullptr;
}

const ModOption *find_option(const ModPackage &package, const std::string &feature_id, const std::string &option_id) {
    for (const ModOption &option : package.options)
        if (option.feature == feature_id && option.id == option_id) return &option;
    return nullptr;
}

bool is_legacy_package(const ModPackage &package) { return package.features.size() == 1 && package.features[0].legacy; }

bool is_feature_enabled(const ModPackage &, const ModSelection &selection, const ModFeature &feature) {
    if (feature.legacy) return selection.enabled;
    const auto entry = selection.features.find(feature.id);
    // An entry can exist just for stored values or resources, so enabled_set is checked before its
    // switch counts.
    if (entry != selection.features.end() && entry->second.enabled_set) return entry->second.enabled;
    return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage &package, const ModSelection &selection) {
    for (const ModFeature &feature : package.features)
        if (is_feature_enabled(package, selection, feature)) return true;
    return false;
}

std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature_id, const std::string &option_id) {
    if (const ModFeature *feature = find_feature(package, feature_id)) {
        const ModStringMap *values = nullptr;
        if (feature->legacy) {
            values = &selection.values;
        } else {
            const auto entry = selection.features.find(feature_id);
            if (entry != selection.features.end()) values = &entry->second.values;
        }
        if (values) {
            const auto value = values->find(option_id);
            // Stored text is returned as it stands, with no check that the package declares the
            // option.
            if (value != values->end()) return value->second;
        }
    }
    const ModOption *option = find_option(package, feature_id, option_id);
    return option ? option->default_value : std::string();
}

std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     const std::string &feature_id, const std::string &option_id,
                                     const ModCandidateValue *candidate) {
    // The candidate replaces one option of one feature; the rest still come from the selection, so
    // a check over several options sees the mix an edit would leave.
    if (candidate && candidate->feature_id == feature_id && candidate->option_id == option_id) return candidate->value;
    return effective_option_value(package, selection, feature_id, option_id);
}

// Compares text, so "01" does not match "1", and does not ask whether the feature is on.
bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                      const ModStringMap &conditions) {
    for (const auto &[option_id, required] : conditions)
        if (effective_option_value(package, selection, feature_id, option_id) != required) return false;
    return true;
}

}  // namespace PSXTovrelV4
