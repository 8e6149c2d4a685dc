/*
 * Decides whether versions and constraints hold, and edits a selection so that feature
 * requirements do. apply_feature_requirements turns on what a feature needs, while
 * cascade_unsatisfied_feature_requirements turns off features whose needs are no longer met.
 * package_constraints_satisfied can then judge the outcome, including integer ordering, which
 * neither edit repairs. Both edits work in place, and a failed one keeps its partial changes, so a
 * caller that may refuse the result needs to work on a copy.
 */
#include "mods/packages/mod_selection_rules.h"

#include <algorithm>

#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_value_rules.h"

namespace PSXTovrelV4 {

namespace {

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

std::string option_label(const ModPackage &package, const std::string &feature_id, const std::string &option_id) {
    const ModOption *option = find_option(package, feature_id, option_id);
    return option ? option->label : option_id;
}

// Sets enabled_set too; without it default_enabled would still decide, and a feature that is on by
// default could not be switched off.
void set_feature_switch(ModSelection &selection, const std::string &feature_id, bool on) {
    ModFeatureSelection &entry = selection.features[feature_id];
    entry.enabled = on;
    entry.enabled_set = true;
}

template <typename T>
void erase_owned_by(std::vector<T> &list, const std::set<std::string> &features) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const T &item) { return features.count(item.feature) != 0; }),
        list.end());
}

}  // namespace

bool version_satisfies(const std::string &installed, const std::string &requirement) {
    if (requirement.empty() || requirement == "*") return true;
    // The two-character operators are tested first: ">" would also match ">=1.2.0" and leave
    // "=1.2.0" to compare.
    if (starts_with(requirement, ">=")) return compare_semver(installed, requirement.substr(2)) >= 0;
    if (starts_with(requirement, "<=")) return compare_semver(installed, requirement.substr(2)) <= 0;
    if (starts_with(requirement, ">")) return compare_semver(installed, requirement.substr(1)) > 0;
    if (starts_with(requirement, "<")) return compare_semver(installed, requirement.substr(1)) < 0;
    if (starts_with(requirement, "^")) {
        const std::string rest = requirement.substr(1);
        const ModSemver wanted = parse_semver(rest);
        const ModSemver have = parse_semver(installed);
        // The major numbers must agree and the rest may be higher, so "^1.2.0" accepts 1.9.0 but
        // neither 1.1.0 nor 2.0.0. An unparsable side means no match.
        return wanted.valid && have.valid && wanted.major == have.major && compare_semver(installed, rest) >= 0;
    }
    return installed == requirement;
}

// Checks neighbouring pairs, which is enough to order the whole list: nondecreasing 3, 5, 5
// passes, while 3, 5, 4 stops at the second pair and names those two options. Fewer than two
// options pass. value_of supplies the texts, so the check does not depend on where they are
// stored.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueOf &value_of,
                          std::string *error) {
    if (constraint.kind != MOD_CONSTRAINT_ORDERED_INTEGER) return false;
    for (size_t i = 1; i < constraint.options.size(); i++) {
        int64_t before = 0, after = 0;
        if (!parse_canonical_int64(value_of(constraint.options[i - 1]), before) ||
            !parse_canonical_int64(value_of(constraint.options[i]), after)) {
            if (error) *error = "constraint references a non-integer value";
            return false;
        }
        const bool rising = constraint.direction == MOD_ORDER_NONDECREASING;
        if (rising ? after >= before : before >= after) continue;
        if (error) {
            *error = option_label(package, constraint.feature, constraint.options[i - 1]) +
                     (rising ? " must be less than or equal to " : " must be greater than or equal to ") +
                     option_label(package, constraint.feature, constraint.options[i]);
        }
        return false;
    }
    return true;
}

bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *error) {
    const ModFeature *owner = find_feature(package, constraint.feature);
    // A constraint binds only while its owner is on; with a disabled or undeclared owner it counts
    // as met.
    if (!owner || !is_feature_enabled(package, selection, *owner)) return true;
    if (constraint.kind == MOD_CONSTRAINT_ORDERED_INTEGER) {
        return constraint_satisfied(
            package, constraint,
            [&](const std::string &option_id) {
                return effective_option_value(package, selection, constraint.feature, option_id);
            },
            error);
    }
    if (constraint.kind != MOD_CONSTRAINT_REQUIRES_FEATURE) {
        if (error) *error = "unsupported constraint kind";
        return false;
    }
    const ModFeature *required = find_feature(package, constraint.requires_feature);
    const std::string shown = required && !required->name.empty() ? required->name : constraint.requires_feature;
    if (required && is_feature_enabled(package, selection, *required)) {
        if (constraint.requires_option.empty()) return true;
        if (effective_option_value(package, selection, required->id, constraint.requires_option) ==
            constraint.requires_value)
            return true;
        if (error) {
            const ModOption *option = find_option(package, required->id, constraint.requires_option);
            const std::string label = option && !option->label.empty() ? option->label : constraint.requires_option;
            *error = "requires " + shown + " " + label + " = " + constraint.requires_value;
        }
        return false;
    }
    if (error) *error = "requires " + shown + " to be enabled";
    return false;
}

bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection, std::string *feature_id,
                                   std::string *message) {
    for (const ModConstraint &constraint : package.constraints) {
        std::string error;
        if (runtime_constraint_satisfied(package, selection, constraint, &error)) continue;
        if (feature_id) *feature_id = constraint.feature;
        if (message) *message = error;
        return false;
    }
    return true;
}

// Repeats until a pass changes nothing, because switching one feature off can break a constraint
// already passed. Say A needs B, B needs C, C is off and A's constraint is listed first: the first
// pass drops B, the second A, and the third finds nothing.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (const ModConstraint &constraint : package.constraints) {
            if (constraint.kind != MOD_CONSTRAINT_REQUIRES_FEATURE) continue;
            const ModFeature *feature = find_feature(package, constraint.feature);
            // A legacy feature is skipped because its state is selection.enabled:
            // set_feature_switch would not turn it off, and the loop would never end.
            if (!feature || feature->legacy || !is_feature_enabled(package, selection, *feature)) continue;
            if (runtime_constraint_satisfied(package, selection, constraint, nullptr)) continue;
            set_feature_switch(selection, feature->id, false);
            changed = true;
        }
    }
}

// Walks the requirements depth first from feature_id, which it does not switch on itself. visiting
// holds the ids on the current path, so when A needs B and B needs A, the second A returns true
// instead of recursing forever.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                std::set<std::string> &visiting, std::string *error) {
    if (!visiting.insert(feature_id).second) return true;
    bool ok = true;
    for (const ModConstraint &constraint : package.constraints) {
        if (constraint.kind != MOD_CONSTRAINT_REQUIRES_FEATURE || constraint.feature != feature_id) continue;
        const ModFeature *required = find_feature(package, constraint.requires_feature);
        if (!required || required->legacy) {
            if (error) *error = feature_id + ": has an invalid feature requirement";
            ok = false;
            break;
        }
        set_feature_switch(selection, required->id, true);
        // Overwrites the player's stored value. When two requirements want different values of one
        // option the last write stays, and package_constraints_satisfied reports the other while
        // its owner is on.
        if (!constraint.requires_option.empty())
            selection.features[required->id].values[constraint.requires_option] = constraint.requires_value;
        if (!apply_feature_requirements(package, selection, required->id, visiting, error)) {
            ok = false;
            break;
        }
    }
    // Removed on the way out, so a feature reached by two separate paths is walked on both.
    visiting.erase(feature_id);
    return ok;
}

// Returns whether a feature is left. A remaining feature's constraint that requires a removed one
// stays, and fails while its owner is on. Erasing invalidates earlier pointers from find_feature
// and find_option.
bool strip_developer_features(ModPackage &package) {
    // The ids are gathered before erasing, since the owned items carry just the feature id, not
    // its channel.
    std::set<std::string> developer;
    for (const ModFeature &feature : package.features)
        if (feature.channel == ModChannel::developer) developer.insert(feature.id);
    if (developer.empty()) return !package.features.empty();
    package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                          [&](const ModFeature &f) { return developer.count(f.id) != 0; }),
                           package.features.end());
    erase_owned_by(package.options, developer);
    erase_owned_by(package.constraints, developer);
    erase_owned_by(package.patches, developer);
    erase_owned_by(package.overlays, developer);
    erase_owned_by(package.plugins, developer);
    erase_owned_by(package.resources, developer);
    return !package.features.empty();
}

}  // namespace PSXTovrelV4
