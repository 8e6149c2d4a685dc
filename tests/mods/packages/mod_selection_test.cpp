// Selection queries and selection rules over small in-memory packages.
#include <gtest/gtest.h>

#include "mods/packages/mod_selection_queries.h"
#include "mods/packages/mod_selection_rules.h"

using namespace PSXTovrelV4;

namespace {

// Pins down how a ModSelection is resolved against a ModPackage: which installed version is
// picked, whether a feature counts as on, which option value applies, and how constraints judge or
// change the selection. The builders at the top make features, options and constraints directly,
// so no manifest is parsed. A typical test assembles a package, edits a selection and hands both
// to the free functions under test. Steps inside a test build on one another, because later
// expectations rely on switches and values set earlier.
ModFeature mod_feature(const std::string &id, bool default_on = false, const std::string &name = "") {
    ModFeature f;
    f.id = id;
    // Messages print the name, so a feature given none shows its id there. A test that needs a
    // truly nameless feature has to clear the name afterwards.
    f.name = name.empty() ? id : name;
    f.default_enabled = default_on;
    return f;
}

// Values travel as text, so the default is stored as a string: 10 becomes "10". The bounds are the
// same for every option built here, and the defaults used by the tests lie well inside them.
ModOption selection_int_option(const std::string &feature, const std::string &id, const std::string &label,
                               int64_t def) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label;
    o.kind = MOD_OPTION_INTEGER;
    o.min = -100;
    o.max = 100;
    o.default_value = std::to_string(def);
    return o;
}

// With the option left empty the constraint only asks that the required feature be on. With an
// option it also asks that the option's effective value equal the given text.
ModConstraint requires_feature(const std::string &feature, const std::string &required, const std::string &option = "",
                               const std::string &value = "") {
    ModConstraint c;
    c.feature = feature;
    c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    c.requires_feature = required;
    c.requires_option = option;
    c.requires_value = value;
    return c;
}

// The order of the ids matters: neighbours are compared as listed, so {"b", "a"} tests b against
// a.
ModConstraint ordered(const std::string &feature, std::vector<std::string> options, uint32_t direction) {
    ModConstraint c;
    c.feature = feature;
    c.kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    c.direction = direction;
    c.options = std::move(options);
    return c;
}

// Sets both flags, because enabled has no effect on a feature-style package until enabled_set
// marks it as an explicit choice. The entry is created if the selection has none yet.
void switch_feature(ModSelection &s, const std::string &id, bool on) {
    s.features[id].enabled = on;
    s.features[id].enabled_set = true;
}

// A legacy package has one feature, under the reserved id and flagged legacy. Its switch and
// values come from the top level of the selection, not from the features map.
ModPackage legacy_package() {
    ModPackage p;
    p.id = "old";
    ModFeature f = mod_feature(MOD_LEGACY_FEATURE_ID);
    f.legacy = true;
    p.features = {f};
    p.options = {selection_int_option(MOD_LEGACY_FEATURE_ID, "level", "Level", 3)};
    return p;
}

TEST(ModSelectionQueries, VersionChoice) {
    ModPackageTable table;
    // As plain text these sort 1.10.0, 1.2.0, 1.9.0, so a text comparison would pick 1.9.0.
    // Comparing the parts as numbers makes 1.10.0 the highest.
    for (const char *v : {"1.9.0", "1.10.0", "1.2.0"}) {
        table["pkg"][v].id = "pkg";
        table["pkg"][v].version = v;
    }
    // Equal by version order, different texts: the first in byte order wins.
    table["eq"]["01.0.0"].version = "01.0.0";
    table["eq"]["1.0.0"].version = "1.0.0";
    // An empty version means no preference, and the highest installed version is chosen.
    ModSelection any;
    ModSelection exact;
    exact.version = "1.2.0";
    ModSelection absent;
    // A version that is asked for but not installed gives null; the lookup does not fall back to
    // another one.
    absent.version = "2.0.0";

    ASSERT_NE(find_selected(table, "pkg", any), nullptr);
    EXPECT_EQ(find_selected(table, "pkg", any)->version, "1.10.0");
    EXPECT_EQ(find_selected(table, "pkg", exact)->version, "1.2.0");
    EXPECT_EQ(find_selected(table, "pkg", absent), nullptr);
    EXPECT_EQ(find_selected(table, "nope", any), nullptr);
    EXPECT_EQ(find_selected(table, "eq", any)->version, "01.0.0");
}

TEST(ModSelectionQueries, FeatureSwitches) {
    ModPackage p;
    p.features = {mod_feature("on-default", true), mod_feature("off-default")};
    ModSelection s;
    // An entry that only holds values leaves the default in charge.
    s.features["on-default"].enabled = false;
    s.features["off-default"].enabled = true;
    EXPECT_TRUE(is_feature_enabled(p, s, p.features[0]));
    EXPECT_FALSE(is_feature_enabled(p, s, p.features[1]));
    // True through on-default alone, since off-default is still off despite its enabled flag.
    EXPECT_TRUE(has_enabled_feature(p, s));

    // Switches off the one feature that was on, which leaves the package with none.
    switch_feature(s, "on-default", false);
    EXPECT_FALSE(has_enabled_feature(p, s));
    switch_feature(s, "off-default", true);
    EXPECT_TRUE(is_feature_enabled(p, s, p.features[1]));

    const ModPackage old = legacy_package();
    ModSelection legacy;
    switch_feature(legacy, MOD_LEGACY_FEATURE_ID, true);  // not the legacy switch
    EXPECT_TRUE(is_legacy_package(old));
    EXPECT_FALSE(has_enabled_feature(old, legacy));
    // For a legacy package this top-level flag is the real switch.
    legacy.enabled = true;
    EXPECT_TRUE(has_enabled_feature(old, legacy));
}

TEST(ModSelectionQueries, OptionValues) {
    ModPackage p;
    p.features = {mod_feature("gfx"), mod_feature("snd")};
    // Both features own an option called scale, so a lookup that ignored the feature would mix up
    // 4 and 7.
    p.options = {selection_int_option("gfx", "scale", "Scale", 2), selection_int_option("snd", "scale", "Volume", 7)};
    ModSelection s;
    s.features["gfx"].values["scale"] = "4";
    s.values["scale"] = "9";  // legacy values are not read for a feature-style package

    EXPECT_EQ(effective_option_value(p, s, "gfx", "scale"), "4");
    EXPECT_EQ(effective_option_value(p, s, "snd", "scale"), "7");
    // An unknown option or feature yields an empty string rather than an error, so callers cannot
    // tell it from a value that is empty.
    EXPECT_EQ(effective_option_value(p, s, "gfx", "missing"), "");
    EXPECT_EQ(effective_option_value(p, s, "nofeature", "scale"), "");

    // A candidate stands in for one feature and option pair without being written to the
    // selection. Here snd reads 1 while gfx keeps its stored 4, and without a candidate snd is
    // back at its default 7.
    const ModCandidateValue candidate{"snd", "scale", "1"};
    EXPECT_EQ(prospective_option_value(p, s, "snd", "scale", &candidate), "1");
    EXPECT_EQ(prospective_option_value(p, s, "gfx", "scale", &candidate), "4");
    EXPECT_EQ(prospective_option_value(p, s, "snd", "scale", nullptr), "7");

    // An empty list of conditions matches. Otherwise conditions are compared with effective values
    // of the named feature: 4 for gfx, but the default 7 for snd.
    EXPECT_TRUE(conditions_match(p, s, "gfx", {}));
    EXPECT_TRUE(conditions_match(p, s, "gfx", {{"scale", "4"}}));
    EXPECT_FALSE(conditions_match(p, s, "snd", {{"scale", "4"}}));

    const ModPackage old = legacy_package();
    ModSelection legacy;
    EXPECT_EQ(effective_option_value(old, legacy, MOD_LEGACY_FEATURE_ID, "level"), "3");
    legacy.values["level"] = "5";
    EXPECT_EQ(effective_option_value(old, legacy, MOD_LEGACY_FEATURE_ID, "level"), "5");
}

TEST(ModSelectionRules, VersionSatisfies) {
    // The caret accepts the same major version from the given one upwards, so 1.9.3 meets ^1.2.0
    // while 1.1.9 and 2.0.0 do not. A bare version is stricter than version order: 01.0.0 does not
    // meet 1.0.0. An empty requirement and a star accept the installed text, even one that is no
    // version, as the star row shows. Malformed text on either side of a caret fails instead of
    // passing.
    const struct {
        const char *installed;
        const char *requirement;
        bool ok;
    } cases[] = {
        {"1.9.3", "^1.2.0", true},  {"1.2.0", "^1.2.0", true},   {"2.0.0", "^1.2.0", false},
        {"1.1.9", "^1.2.0", false}, {"1.2.0", "^x", false},      {"x", "^1.0.0", false},
        {"1.0.0", ">=1.0.0", true}, {"0.9.0", ">=1.0.0", false}, {"1.0.0", "<=1.0.0", true},
        {"1.0.1", ">1.0.0", true},  {"1.0.0", ">1.0.0", false},  {"0.9.9", "<1.0.0", true},
        {"1.0.0", "1.0.0", true},   {"1.0", "1.0.0", false},     {"01.0.0", "1.0.0", false},
        {"1.0.0", "", true},        {"anything", "*", true},     {"1.0.0", "^ 1.0.0", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(version_satisfies(c.installed, c.requirement), c.ok) << c.installed << " " << c.requirement;
}

TEST(ModSelectionRules, OrderedIntegerConstraint) {
    ModPackage p;
    p.features = {mod_feature("f", true)};
    p.options = {selection_int_option("f", "a", "First", 10), selection_int_option("f", "b", "Second", 10),
                 selection_int_option("f", "c", "Third", 20)};
    ModSelection s;
    std::string error;
    // The values are 10, 10 and 20. Equal neighbours are allowed, so the rising order holds; in
    // the falling order the first pair passes and 10 against 20 fails, which is why the message
    // names Second and Third.
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, ordered("f", {"a", "b", "c"}, MOD_ORDER_NONDECREASING), &error));
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered("f", {"a", "b", "c"}, MOD_ORDER_NONINCREASING), &error));
    EXPECT_EQ(error, "Second must be greater than or equal to Third");

    // Now b is 11 and a is 10, so listing b first breaks the rising order.
    s.features["f"].values["b"] = "11";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered("f", {"b", "a"}, MOD_ORDER_NONDECREASING), &error));
    EXPECT_EQ(error, "Second must be less than or equal to First");
    // An operand the feature has no option for is named by its id.
    s.features["f"].values["zz"] = "0";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered("f", {"a", "zz"}, MOD_ORDER_NONDECREASING), &error));
    EXPECT_EQ(error, "First must be less than or equal to zz");
    // Unlike zz, none has neither an option nor a stored value. Its text is empty, which is not an
    // integer, and the constraint fails with its own message.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered("f", {"a", "none"}, MOD_ORDER_NONDECREASING), &error));
    EXPECT_EQ(error, "constraint references a non-integer value");
    // A single operand forms no pair, so nothing is compared and the missing value goes
    // unreported.
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, ordered("f", {"none"}, MOD_ORDER_NONDECREASING), &error));

    // Off features are never bound.
    switch_feature(s, "f", false);
    // The same pair failed above with 11 before 10; it passes now only because its feature is off.
    // The error pointer may be null.
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, ordered("f", {"b", "a"}, MOD_ORDER_NONDECREASING), nullptr));

    ModConstraint odd = ordered("f", {}, 0);
    odd.kind = 7;
    // The feature has to be on again, since a constraint of an off feature passes whatever it
    // says. An unknown kind then counts as unmet, not as ignored.
    switch_feature(s, "f", true);
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, odd, &error));
    EXPECT_EQ(error, "unsupported constraint kind");
}

TEST(ModSelectionRules, RequiresFeatureMessages) {
    ModPackage p;
    p.features = {mod_feature("hd", true), mod_feature("tex", false, "Textures"), mod_feature("unnamed")};
    // Clears the name the builder filled in, so that the message must fall back to the id.
    p.features[2].name = "";
    p.options = {selection_int_option("tex", "quality", "Quality", 1)};
    ModSelection s;
    std::string error;
    const ModConstraint needs_quality = requires_feature("hd", "tex", "quality", "2");
    // The missing feature is reported before its option value is looked at.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, needs_quality, &error));
    EXPECT_EQ(error, "requires Textures to be enabled");
    switch_feature(s, "tex", true);
    // With tex on, quality still has its default 1 and not the required 2, so the message moves on
    // to the option.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, needs_quality, &error));
    EXPECT_EQ(error, "requires Textures Quality = 2");
    s.features["tex"].values["quality"] = "2";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, needs_quality, &error));

    EXPECT_FALSE(runtime_constraint_satisfied(p, s, requires_feature("hd", "unnamed"), &error));
    EXPECT_EQ(error, "requires unnamed to be enabled");
    // The package has no feature ghost, so there is no name to print and the id is used. An
    // unknown option such as mystery is treated the same way.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, requires_feature("hd", "ghost"), &error));
    EXPECT_EQ(error, "requires ghost to be enabled");
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, requires_feature("hd", "tex", "mystery", "x"), &error));
    EXPECT_EQ(error, "requires Textures mystery = x");

    // The first constraint is met by now, as tex is on with quality 2, so the failure comes from
    // the second. The feature reported is the one that owns the constraint, hd, and not the one it
    // asks for.
    p.constraints = {needs_quality, requires_feature("hd", "ghost")};
    std::string feature_id, message;
    EXPECT_FALSE(package_constraints_satisfied(p, s, &feature_id, &message));
    EXPECT_EQ(feature_id, "hd");
    EXPECT_EQ(message, "requires ghost to be enabled");
}

TEST(ModSelectionRules, RequirementBringInEndsOnCycles) {
    ModPackage p;
    p.features = {mod_feature("a"), mod_feature("b"), mod_feature("c")};
    p.options = {selection_int_option("b", "level", "Level", 1)};
    // The two features require each other, so following requirements without a record of the path
    // would never end.
    p.constraints = {requires_feature("a", "b", "level", "5"), requires_feature("b", "a")};
    ModSelection s;
    std::set<std::string> visiting;
    switch_feature(s, "a", true);
    // Starting from a, this switches b on and sets its level to 5. The requirement of b leads back
    // to a, which is already in visiting, and the walk stops there.
    EXPECT_TRUE(apply_feature_requirements(p, s, "a", visiting, nullptr));
    EXPECT_TRUE(visiting.empty());
    EXPECT_TRUE(s.features["b"].enabled && s.features["b"].enabled_set);
    EXPECT_EQ(s.features["b"].values["level"], "5");
    EXPECT_TRUE(package_constraints_satisfied(p, s, nullptr, nullptr));

    ModPackage broken = p;
    broken.constraints = {requires_feature("c", "missing")};
    std::string error;
    // The same set is reused, so this relies on the first call having emptied it. It must be empty
    // after a failure too, or a later walk would take c for already being visited.
    EXPECT_FALSE(apply_feature_requirements(broken, s, "c", visiting, &error));
    EXPECT_EQ(error, "c: has an invalid feature requirement");
    EXPECT_TRUE(visiting.empty());
}

TEST(ModSelectionRules, CascadeSwitchesOffToAFixedPoint) {
    ModPackage p;
    // C requires A, A requires B: listed so that C's constraint is met on the
    // first pass and fails only once A went off.
    p.features = {mod_feature("a"), mod_feature("b"), mod_feature("c"), mod_feature("d", true)};
    p.constraints = {requires_feature("c", "a"), requires_feature("a", "b")};
    ModSelection s;
    switch_feature(s, "a", true);
    switch_feature(s, "c", true);
    switch_feature(s, "b", false);
    // The first pass keeps c, as a is still on, and then switches a off for want of b. The second
    // pass finds c without a and switches it off as well.
    cascade_unsatisfied_feature_requirements(p, s);
    for (const char *id : {"a", "c"}) {
        EXPECT_FALSE(s.features[id].enabled) << id;
        EXPECT_TRUE(s.features[id].enabled_set) << id;  // stays off once saved and read again
    }
    // The feature d has no constraints, so the cascade must not make an entry for it. The check
    // uses count because indexing the map would create the entry.
    EXPECT_EQ(s.features.count("d"), 0u);
    EXPECT_TRUE(package_constraints_satisfied(p, s, nullptr, nullptr));
}

TEST(ModSelectionRules, DeveloperStrip) {
    ModPackage p;
    p.features = {mod_feature("keep"), mod_feature("dev")};
    p.features[1].channel = ModChannel::developer;
    p.options = {selection_int_option("dev", "x", "X", 0), selection_int_option("keep", "y", "Y", 0),
                 selection_int_option("dev", "z", "Z", 0)};
    p.patches.resize(2);
    p.patches[0].feature = "dev";
    p.patches[1].feature = "keep";
    p.plugins = {{"dev", "p1", {}, 0}, {"keep", "p2", {}, 1}};
    p.derived_discs.resize(1);
    // True means features are left. Options, patches and plugins go together with the feature that
    // owns them, so nothing refers to a removed id.
    EXPECT_TRUE(strip_developer_features(p));
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "keep");
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].id, "y");
    ASSERT_EQ(p.patches.size(), 1u);
    ASSERT_EQ(p.plugins.size(), 1u);
    EXPECT_EQ(p.plugins[0].id, "p2");
    // The derived disc here is not tied to the removed feature, so it stays.
    EXPECT_EQ(p.derived_discs.size(), 1u);

    ModPackage only_dev;
    only_dev.features = {mod_feature("dev")};
    only_dev.features[0].channel = ModChannel::developer;
    // False when stripping leaves no feature, and also for a package that had none to begin with.
    EXPECT_FALSE(strip_developer_features(only_dev));
    ModPackage none;
    EXPECT_FALSE(strip_developer_features(none));
}

}  // namespace
