/*
 * Builds a table of plain function pointers whose calls all land in one FakeMods, reached through
 * user_data. A test fills the vectors, partly with the fake_ helpers, hands the table to the code
 * under test, and then reads the recorded calls and the changed records. Getters copy a record out
 * and return 0 for an index outside the list; actions log a line first and then report success,
 * unless a failure was set. The table holds a bare pointer, so the FakeMods must outlive it.
 */
#pragma once
// A recording stand-in for the mod provider table: packages, features and
// their options as plain records, every switch and edit recorded, and a
// failure that can be set for the n-th feature switch. For the Mods view's
// tests and screenshots.
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/tovrel_launcher_c.h"

namespace psx_test {

struct FakeMods {
    std::vector<TovrelLauncherCModPackage> packages;
    std::vector<TovrelLauncherCModFeature> features;
    std::vector<TovrelLauncherCModOption> options;  // every feature's and package's options alike
    std::vector<TovrelLauncherCModChoice> choices;
    std::vector<TovrelLauncherCModVersion> versions;
    std::vector<std::string> calls;
    std::string error;
    // The default -1 never matches, as the counter starts at 0.
    int fail_enable_at = -1;  // the feature switch (counted from 0) that fails
    int enables = 0;
    // Index at which feature_get fails although feature_count still includes it; -1 for none.
    int fail_get_at = -1;

    static FakeMods &of(void *u) { return *static_cast<FakeMods *>(u); }
    // Package and id must both match, so two packages may use the same feature id. The pointer
    // goes into the vector and is invalid once features grows.
    TovrelLauncherCModFeature *find(const char *package, const char *id) {
        for (TovrelLauncherCModFeature &f : features)
            if (std::string(f.package_id) == package && std::string(f.id) == id) return &f;
        return nullptr;
    }
};

// The lambdas capture nothing, which is what lets them convert to C function pointers. Value
// initialization leaves null any entry not assigned below.
inline TovrelLauncherCModProvider make_provider(FakeMods &f) {
    TovrelLauncherCModProvider p{};
    p.user_data = &f;
    p.package_count = [](void *u) { return int(FakeMods::of(u).packages.size()); };
    p.package_get = [](void *u, int i, TovrelLauncherCModPackage *out) {
        FakeMods &f = FakeMods::of(u);
        if (i < 0 || i >= int(f.packages.size())) return 0;
        *out = f.packages[size_t(i)];
        return 1;
    };
    // The package argument is ignored: whichever package is asked about, the index runs over the
    // one shared options list.
    p.option_get = [](void *u, const char *, int i, TovrelLauncherCModOption *out) {
        FakeMods &f = FakeMods::of(u);
        if (i < 0 || i >= int(f.options.size())) return 0;
        *out = f.options[size_t(i)];
        return 1;
    };
    p.version_count = [](void *u, const char *) { return int(FakeMods::of(u).versions.size()); };
    p.version_get = [](void *u, const char *, int i, TovrelLauncherCModVersion *out) {
        FakeMods &f = FakeMods::of(u);
        if (i < 0 || i >= int(f.versions.size())) return 0;
        *out = f.versions[size_t(i)];
        return 1;
    };
    // Selecting and removing are just logged; the packages and versions lists stay as the test set
    // them.
    p.select = [](void *u, const char *id, const char *v) {
        FakeMods::of(u).calls.push_back(std::string("select ") + id + " " + v);
        return 1;
    };
    p.remove = [](void *u, const char *id, const char *v) {
        FakeMods::of(u).calls.push_back(std::string("remove ") + id + " " + v);
        return 1;
    };
    // The pointer goes into the string itself and holds until error is next changed.
    p.error = [](void *u) { return FakeMods::of(u).error.c_str(); };
    p.feature_count = [](void *u) { return int(FakeMods::of(u).features.size()); };
    p.feature_get = [](void *u, int i, TovrelLauncherCModFeature *out) {
        FakeMods &f = FakeMods::of(u);
        if (i < 0 || i >= int(f.features.size()) || i == f.fail_get_at) return 0;
        *out = f.features[size_t(i)];
        return 1;
    };
    p.feature_option_get = [](void *u, const char *, const char *, int i, TovrelLauncherCModOption *out) {
        FakeMods &f = FakeMods::of(u);
        if (i < 0 || i >= int(f.options.size())) return 0;
        *out = f.options[size_t(i)];
        return 1;
    };
    p.feature_choice_get = [](void *u, const char *, const char *, const char *, int i, TovrelLauncherCModChoice *out) {
        FakeMods &f = FakeMods::of(u);
        if (i < 0 || i >= int(f.choices.size())) return 0;
        *out = f.choices[size_t(i)];
        return 1;
    };
    // The call is logged before it can fail, so a refused switch shows up in calls too.
    p.feature_enable = [](void *u, const char *package, const char *id, int on) {
        FakeMods &f = FakeMods::of(u);
        f.calls.push_back(std::string("enable ") + package + "/" + id + " " + std::to_string(on));
        // The counter moves on with each call, failed or not. With fail_enable_at = 1 the first
        // switch passes (0), the second fails (1) and the third passes again (2).
        if (f.enables++ == f.fail_enable_at) {
            f.error = "refused by the resolver";
            return 0;
        }
        // An unknown feature changes nothing but still counts as success.
        if (TovrelLauncherCModFeature *feature = f.find(package, id)) feature->enabled = on;
        return 1;
    };
    p.feature_set_option = [](void *u, const char *package, const char *id, const char *option, const char *value) {
        FakeMods &f = FakeMods::of(u);
        f.calls.push_back(std::string("set ") + package + "/" + id + " " + option + "=" + value);
        // There is no early exit: since the list is shared, each option with this id takes the
        // value, whichever feature was named.
        for (TovrelLauncherCModOption &o : f.options)
            if (std::string(o.id) == option) launcher_copy_text(o.value, value);
        return 1;
    };
    return p;
}

inline TovrelLauncherCModFeature fake_feature(const char *package, const char *id, const char *name,
                                              const char *group = "", int enabled = 0) {
    // Starts from zeros, so fields without a parameter read as empty or 0.
    TovrelLauncherCModFeature f{};
    launcher_copy_text(f.package_id, package);
    launcher_copy_text(f.id, id);
    launcher_copy_text(f.name, name);
    launcher_copy_text(f.group, group);
    f.enabled = enabled;
    return f;
}

inline TovrelLauncherCModOption fake_option(const char *id, const char *label, int kind, const char *value,
                                            const char *group = "") {
    TovrelLauncherCModOption o{};
    launcher_copy_text(o.id, id);
    launcher_copy_text(o.label, label);
    launcher_copy_text(o.value, value);
    launcher_copy_text(o.group, group);
    o.kind = kind;
    return o;
}

}  // namespace psx_test
