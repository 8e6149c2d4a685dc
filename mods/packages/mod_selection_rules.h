#pragma once
// Rules that judge and keep a selection consistent: version requirements,
// constraints, bringing in required features, switching off features whose
// requirement went away, and removing developer-channel features.
#include <functional>
#include <set>
#include <string>

#include "mods/packages/mod_package.h"

namespace PSXTovrelV4 {

// "", "*", ">=", "<=", ">", "<", "^" or an exact version text.
bool version_satisfies(const std::string &installed, const std::string &requirement);

using ModValueOf = std::function<std::string(const std::string &option_id)>;
// An ordered_integer constraint over the values `value_of` gives.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueOf &value_of,
                          std::string *error);
// Any constraint under a selection; binds only a feature that is on.
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *error);
// All constraints in manifest order; the first failing one names its feature and reason.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection, std::string *feature_id,
                                   std::string *message);
// Switches off (enabled_set true) every feature whose requirement no longer holds, to a fixed point.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection);
// Switches on what `feature_id` requires, recursively; cycles end at the visiting set.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                std::set<std::string> &visiting, std::string *error);
// Drops developer-channel features and everything they own; false when no feature is left.
bool strip_developer_features(ModPackage &package);

}  // namespace PSXTovrelV4
