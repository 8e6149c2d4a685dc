#pragma once
// The shared questions asked of a package together with the player's
// selection: which version is picked, whether a feature is on, which value an
// option has. The catalog, the resolver, the launcher's provider and the
// plug-in interface all answer through these, so they always agree.
#include <map>
#include <optional>
#include <string>

#include "mods/packages/mod_package.h"

namespace PSXTovrelV4 {

// The version a selection picks: its exact `version` when set (no fallback),
// otherwise the highest by compare_semver (the first in byte order among equals).
const ModPackage *find_selected(const ModPackageTable &packages, const std::string &id, const ModSelection &selection);
const ModFeature *find_feature(const ModPackage &package, const std::string &feature_id);
const ModOption *find_option(const ModPackage &package, const std::string &feature_id, const std::string &option_id);
// A package whose only feature is the synthesized legacy one.
bool is_legacy_package(const ModPackage &package);

bool is_feature_enabled(const ModPackage &package, const ModSelection &selection, const ModFeature &feature);
// At least one feature on: the package is active.
bool has_enabled_feature(const ModPackage &package, const ModSelection &selection);

// The stored value, else the option's default, else "".
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature_id, const std::string &option_id);

// A value not stored yet, judged as if it were.
struct ModCandidateValue {
    std::string feature_id;
    std::string option_id;
    std::string value;
};
std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     const std::string &feature_id, const std::string &option_id,
                                     const ModCandidateValue *candidate);

// Every option named in `conditions` has exactly the required value (true when empty).
bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                      const ModStringMap &conditions);

}  // namespace PSXTovrelV4
