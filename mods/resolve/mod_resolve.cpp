// ModPackageManager::resolve, first half: which packages are active, the
// whole-package checks and the dependency order. Every stage runs to its end
// so one call reports every problem; nothing here throws.
#include <algorithm>

#include "mods/packages/mod_limits.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_selection_rules.h"
#include "mods/packages/mod_value_rules.h"
#include "mods/resolve/mod_resolve_internal.h"
#include "mods/runtime/mod_registry.h"

namespace PSXTovrelV4 {

namespace {

using ActiveSet = std::map<std::string, const ModPackage *>;

// The disc's SHA-256 is read only for a target that names one.
bool target_matches(const ModTarget &t, const std::string &game_id, const std::string &exe, const ModDiscSha256 &disc) {
    // An empty hash in the target accepts any image. The disc comes last, so a target for another
    // game or executable fails before disc.get() can start the hashing.
    return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc.get());
}

// The value stored for an option, or null.
const std::string *stored_value(const ModSelection &selection, const ModFeature &feature,
                                const std::string &option_id) {
    // A legacy feature keeps its values in the selection itself, other features in an entry of
    // their own. The returned pointer leads into the selection and lasts no longer than it.
    const ModStringMap *values = nullptr;
    if (feature.legacy) {
        values = &selection.values;
    } else {
        const auto entry = selection.features.find(feature.id);
        if (entry != selection.features.end()) values = &entry->second.values;
    }
    if (!values) return nullptr;
    const auto value = values->find(option_id);
    return value == values->end() ? nullptr : &value->second;
}

// Dependencies and conflicts are looked up among the active packages, so that set must be complete
// before the first call.
void check_package(const ModPackage &p, const ModSelection &selection, bool has_selection, const ActiveSet &active,
                   std::vector<std::string> &errors) {
    // The manifest reader holds every package to these; a plan holds its
    // packages to them again.
    if (p.patches.size() > MOD_MAX_PATCHES)
        errors.push_back(p.id + ": " + mod_count_limit_text(p.patches.size(), "patches", MOD_MAX_PATCHES));
    if (p.overlays.size() > MOD_MAX_OVERLAYS)
        errors.push_back(p.id + ": " + mod_count_limit_text(p.overlays.size(), "overlays", MOD_MAX_OVERLAYS));
    for (const ModRequirement &d : p.dependencies) {
        const auto dep = active.find(d.id);
        if (dep == active.end())
            errors.push_back(p.id + " requires enabled package " + d.id);
        else if (!version_satisfies(dep->second->version, d.version))
            errors.push_back(p.id + " requires " + d.id + " " + d.version);
    }
    for (const std::string &other : p.conflicts)
        if (active.count(other)) errors.push_back(p.id + " conflicts with " + other);
    std::string feature_id, message;
    if (!package_constraints_satisfied(p, selection, &feature_id, &message))
        errors.push_back(p.id + "/" + feature_id + ": " + message);
    // Values of switched-off features are skipped: a stale, invalid value blocks the plan only
    // while its feature is on.
    if (has_selection) {
        for (const ModOption &o : p.options) {
            const ModFeature *f = find_feature(p, o.feature);
            if (!f || !is_feature_enabled(p, selection, *f)) continue;
            const std::string *value = stored_value(selection, *f, o.id);
            if (value && !valid_option_value(o, *value))
                errors.push_back(p.id + "/" + f->id + ": invalid value for " + o.id);
        }
    }
    // rfind at position 0 is a prefix test, and substr(8) drops the eight characters of
    // "builtin:".
    if (p.resolver.rfind("builtin:", 0) == 0 && !mod_find_builtin_resolver(p.resolver.substr(8)))
        errors.push_back(p.id + ": built-in resolver is unavailable: " + p.resolver.substr(8));
}

// Depth first: every package after the active packages it depends on.
void visit(const std::string &id, const ActiveSet &active, std::map<std::string, int> &state, ModResolution &plan) {
    // A package not yet reached has state 0, which operator[] gives a new key.
    constexpr int VISITING = 1, DONE = 2;
    int &s = state[id];
    if (s == DONE) return;
    // Meeting a package that is still being visited means the path has come back to it: with A
    // needing B and B needing A, the calls run A, B, A, and the third reports the cycle.
    if (s == VISITING) {
        plan.errors.push_back("dependency cycle includes " + id);
        return;
    }
    s = VISITING;
    const ModPackage *p = active.at(id);
    std::vector<std::string> deps;
    // Inactive dependencies are left out, since active.at would throw for them; check_package has
    // already reported them.
    for (const ModRequirement &d : p->dependencies)
        if (active.count(d.id)) deps.push_back(d.id);
    // Sorting by id makes the plan's order independent of the order in which a manifest lists its
    // dependencies.
    std::sort(deps.begin(), deps.end());
    for (const std::string &dep : deps) visit(dep, active, state, plan);
    state[id] = DONE;
    // Added after its dependencies: if C needs B and B needs A, the plan lists A, B, C.
    plan.packages.push_back(p);
}

}  // namespace

ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &exe_sha256,
                                         const ModDiscSha256 &disc_sha256) const {
    ModResolution plan;
    ActiveSet active;
    for (const auto &[id, versions] : packages) {
        const bool has_selection = selections.count(id) != 0;
        const ModSelection &selection = selection_of(id);
        const ModPackage *p = find_selected(packages, id, selection);
        if (!p) {
            // A package that cannot be found is an error only if the player has a selection for
            // it; otherwise it is passed over.
            if (has_selection) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // This comes before the target check, so a package with nothing enabled may be made for
        // another game without causing an error.
        if (!has_enabled_feature(*p, selection)) continue;
        bool matched = false;
        // Once one target has matched, the short circuit skips the rest, and with them a possible
        // disc hash.
        for (const ModTarget &t : p->targets) matched = matched || target_matches(t, game_id, exe_sha256, disc_sha256);
        if (matched)
            active[id] = p;
        else
            plan.errors.push_back("package does not target this game/image: " + id);
    }
    for (const auto &[id, p] : active)
        check_package(*p, selection_of(id), selections.count(id) != 0, active, plan.errors);
    std::map<std::string, int> state;
    for (const auto &[id, p] : active) visit(id, active, state, plan);
    // Records are built only from a set without errors. The package list is emptied so that a
    // failed plan carries nothing but its errors, with ok still false.
    if (!plan.errors.empty()) {
        plan.packages.clear();
        return plan;
    }

    ModBuiltinResolverContext context;
    context.active_packages = active;
    // This points at the manager's own map, so the context must not outlive this call.
    context.selections = &selections;
    // Dependency order carries over to the records: what a dependency adds stands before what its
    // dependents add.
    for (const ModPackage *p : plan.packages) resolve_stage::build_package(plan, *p, selection_of(p->id), context);
    resolve_stage::check_plan(plan);
    resolve_stage::finish_plan(plan, selections, disc_sha256);
    return plan;
}

}  // namespace PSXTovrelV4
