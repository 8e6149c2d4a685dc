// Queries and edits of the player's selection through the catalog.
#include <gtest/gtest.h>

#include <functional>

#include "mods/packages/mod_package_manager.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace {

// A scanned catalog of four packages that the tests edit in memory: "feat" has features with
// options, constraints and resources, "old" has two versions and no features, "shipped" is
// bundled, and "user" depends on "old". The packages must be on disk before the scan, and a scan
// warning stops the test, so a mistake in these manifests shows up here first.
class ModCatalogEdits : public psx_test::TempDirTest {
protected:
    fs::path root() const { return dir() / "mods"; }
    ModPackageManager catalog{};
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        using namespace mod_test;
        // "feat": hd on by default; tex with a level; hd requires tex; combo requires hd.
        write_package(
            root() / "installed", "feat", "1.0.0",
            feature("hd", true) + feature("tex") + feature("combo") + int_option("tex", "level", 0, 10, 2) +
                int_option("hd", "near", 0, 100, 10) + int_option("hd", "far", 0, 100, 50) +
                requires_feature("combo", "hd") +
                "[[constraint]]\nfeature = \"hd\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                "options = [\"near\", \"far\"]\n"
                "[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                "[[resource]]\nfeature = \"tex\"\nid = \"image\"\nlabel = \"Image\"\n");
        // This option names no feature and the package declares none. Such a package is switched
        // as a whole, and queries reach it under the feature name "legacy".
        const std::string speed =
            "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = 1\n";
        write_package(root() / "installed", "old", "1.0.0", speed);
        write_package(root() / "installed", "old", "2.0.0", speed);
        write_package(root() / "bundled", "shipped", "1.0.0");
        // The feature is on by default, so the dependency on "old" is in force without any
        // selection. Tests that remove a version of "old" have to switch it off first.
        write_package(root() / "installed", "user", "1.0.0",
                      feature("on", true) + "[[dependency]]\nid = \"old\"\nversion = \"*\"\n");
        catalog.set_root(root());
        std::string error;
        ASSERT_TRUE(catalog.scan(&error)) << error;
        // The message is evaluated only when the check fails, so warnings[0] is not read from an
        // empty list.
        ASSERT_TRUE(catalog.warnings.empty()) << catalog.warnings[0];
    }
};

TEST_F(ModCatalogEdits, QueriesFollowTheSelection) {
    // Nothing has been selected yet, so these answers come from default_enabled in the manifest.
    // Unknown packages and features simply count as off.
    EXPECT_TRUE(catalog.feature_enabled("feat", "hd"));
    EXPECT_FALSE(catalog.feature_enabled("feat", "tex"));
    EXPECT_FALSE(catalog.feature_enabled("feat", "nope"));
    EXPECT_FALSE(catalog.feature_enabled("nope", "hd"));
    // The default can be read although tex is off; an unknown package gives an empty string.
    EXPECT_EQ(catalog.feature_option_value("feat", "tex", "level"), "2");
    EXPECT_EQ(catalog.feature_option_value("nope", "tex", "level"), "");
    ASSERT_NE(catalog.selected_feature("feat", "tex"), nullptr);
    EXPECT_EQ(catalog.selected_feature("feat", "zz"), nullptr);

    // A value stored for a default-on feature makes an entry that is not a switch.
    std::string error;
    ASSERT_TRUE(catalog.set_feature_option("feat", "hd", "near", "20", &error)) << error;
    EXPECT_TRUE(catalog.feature_enabled("feat", "hd"));
    // Storing an option value leaves enabled_set false, so hd goes on following the manifest's
    // default.
    EXPECT_FALSE(catalog.selections["feat"].features["hd"].enabled_set);
    EXPECT_EQ(catalog.feature_option_value("feat", "hd", "near"), "20");
}

TEST_F(ModCatalogEdits, RefusalsLeaveTheSelection) {
    // All edits run in turn on one catalog, so a refusal that changed something could disturb
    // later rows. The values lie just outside the rules: speed 5 has a maximum of 4, and level 11
    // a maximum of 10. In the constraint row, near = 60 is within 0 to 100 but above far, which is
    // still at its default of 50.
    const struct {
        const char *what;
        std::function<bool(std::string *)> edit;
        const char *text;
    } cases[] = {
        {"set_enabled feature-style", [&](std::string *e) { return catalog.set_enabled("feat", true, e); },
         "feature-style packages must be enabled per feature"},
        {"set_enabled missing", [&](std::string *e) { return catalog.set_enabled("ghost", true, e); },
         "package is not installed"},
        {"feature legacy", [&](std::string *e) { return catalog.set_feature_enabled("old", "legacy", true, e); },
         "unknown package feature"},
        {"select absent", [&](std::string *e) { return catalog.select_version("old", "3.0.0", e); },
         "package version is not installed"},
        {"option feature-style", [&](std::string *e) { return catalog.set_option("feat", "level", "1", e); },
         "feature-style package options must name a feature"},
        {"option unknown", [&](std::string *e) { return catalog.set_option("old", "nope", "1", e); },
         "unknown package option"},
        {"option value", [&](std::string *e) { return catalog.set_option("old", "speed", "5", e); },
         "invalid option value"},
        {"feature option unknown",
         [&](std::string *e) { return catalog.set_feature_option("feat", "tex", "nope", "1", e); },
         "unknown feature option"},
        {"feature option value",
         [&](std::string *e) { return catalog.set_feature_option("feat", "tex", "level", "11", e); },
         "invalid feature option value"},
        {"constraint", [&](std::string *e) { return catalog.set_feature_option("feat", "hd", "near", "60", e); },
         "feat/hd: near must be less than or equal to far"},
        {"resource unknown",
         [&](std::string *e) { return catalog.set_feature_resource_path("feat", "tex", "zz", dir(), e); },
         "unknown feature resource"},
        {"resource empty",
         [&](std::string *e) { return catalog.set_feature_resource_path("feat", "tex", "pack", "", e); },
         "resource path is empty"},
        {"folder for file",
         [&](std::string *e) { return catalog.set_feature_resource_path("feat", "tex", "image", dir(), e); },
         "selected resource path is not a file"},
        {"file for folder",
         [&](std::string *e) { return catalog.set_feature_resource_path("feat", "tex", "pack", dir() / "none", e); },
         "selected resource path is not a directory"},
        {"path not UTF-8",
         [&](std::string *e) { return catalog.set_feature_resource_path("feat", "tex", "pack", dir() / "\xff", e); },
         "resource path is not valid UTF-8"},
        {"remove bundled", [&](std::string *e) { return catalog.remove_version("shipped", "1.0.0", e); },
         "cannot remove a bundled package; it ships with the game"},
        {"remove absent", [&](std::string *e) { return catalog.remove_version("feat", "9.0.0", e); },
         "package version is not installed"},
    };
    for (const auto &c : cases) {
        // A copy taken before each edit tells the entries made by this refusal from older ones.
        const auto before = catalog.selections;
        std::string error;
        EXPECT_FALSE(c.edit(&error)) << c.what;
        EXPECT_EQ(error, c.text) << c.what;
        // Only an empty selection for the id may have been made.
        for (const auto &[id, selection] : catalog.selections) {
            if (before.count(id)) continue;
            EXPECT_TRUE(selection.features.empty() && selection.values.empty() && !selection.enabled) << c.what;
        }
    }
    // The refused 60 must not have been stored: near still has its default.
    EXPECT_EQ(catalog.feature_option_value("feat", "hd", "near"), "10");
}

TEST_F(ModCatalogEdits, SwitchingBringsInAndTakesDown) {
    std::string error;
    // combo requires hd, so switching combo on also records hd as switched on, although hd was
    // already on by default.
    ASSERT_TRUE(catalog.set_feature_enabled("feat", "combo", true, &error)) << error;
    EXPECT_TRUE(catalog.feature_enabled("feat", "combo"));
    EXPECT_TRUE(catalog.selections["feat"].features["hd"].enabled_set);
    // The requirement works the other way too: without hd, combo cannot stay on, and its off state
    // is recorded as a switch.
    ASSERT_TRUE(catalog.set_feature_enabled("feat", "hd", false, &error)) << error;
    EXPECT_FALSE(catalog.feature_enabled("feat", "combo"));
    EXPECT_TRUE(catalog.selections["feat"].features["combo"].enabled_set);

    ASSERT_TRUE(catalog.set_option("old", "speed", "3", &error)) << error;
    ASSERT_TRUE(catalog.set_enabled("old", true, &error)) << error;
    EXPECT_TRUE(catalog.feature_enabled("old", "legacy"));
    // The value was set before the version changed and is still found afterwards, so it belongs to
    // the package, not to one version. Both versions declare speed with the same range.
    ASSERT_TRUE(catalog.select_version("old", "1.0.0", &error));
    EXPECT_EQ(catalog.feature_option_value("old", "legacy", "speed"), "3");

    psx_test::write_text(dir() / "image.png", "png");
    ASSERT_TRUE(catalog.set_feature_resource_path("feat", "tex", "image", dir() / "image.png", &error)) << error;
    // "pack" has format "folder" and so takes a directory; "image" gives no format and takes a
    // file.
    ASSERT_TRUE(catalog.set_feature_resource_path("feat", "tex", "pack", dir(), &error)) << error;
    EXPECT_EQ(catalog.feature_resource_path("feat", "tex", "image"), dir() / "image.png");
    EXPECT_EQ(catalog.feature_resource_path("feat", "tex", "missing"), fs::path());
    // Choosing resource paths, like storing option values, does not switch the feature.
    EXPECT_FALSE(catalog.selections["feat"].features["tex"].enabled_set);
}

TEST_F(ModCatalogEdits, RemoveVersion) {
    std::string error;
    // "user" is on by default and depends on any version of "old".
    EXPECT_FALSE(catalog.remove_version("old", "1.0.0", &error));
    // The refusal holds even though 2.0.0 would be left and also matches "*".
    EXPECT_EQ(error, "cannot remove a version required by user");
    ASSERT_TRUE(catalog.set_feature_enabled("user", "on", false, &error)) << error;

    // Selecting 2.0.0 by name puts that version into the selection, so the check below can see it
    // cleared by the removal.
    ASSERT_TRUE(catalog.select_version("old", "2.0.0", &error));
    ASSERT_TRUE(catalog.set_enabled("old", true, &error));
    EXPECT_FALSE(catalog.remove_version("old", "2.0.0", &error));
    // With user off, the version being switched on is now the reason for the refusal, which is why
    // it is disabled before the removal that succeeds.
    EXPECT_EQ(error, "cannot remove an active package version");
    ASSERT_TRUE(catalog.set_enabled("old", false, &error));

    ASSERT_TRUE(catalog.remove_version("old", "2.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(root() / "installed" / "old" / "2.0.0"));
    EXPECT_TRUE(fs::exists(root() / "installed" / "old" / "1.0.0"));
    // The selection named 2.0.0: it falls back to the newest left.
    EXPECT_EQ(catalog.selections["old"].version, "");
    // An empty version means that none is pinned. The pointer is checked first, because a failed
    // lookup gives null.
    ASSERT_NE(catalog.selected_package("old"), nullptr);
    EXPECT_EQ(catalog.selected_package("old")->version, "1.0.0");
    ASSERT_TRUE(catalog.remove_version("old", "1.0.0", &error)) << error;
    EXPECT_EQ(catalog.packages.count("old"), 0u);
    // The last version takes its empty id folder with it.
    EXPECT_FALSE(fs::exists(root() / "installed" / "old"));
    EXPECT_TRUE(fs::exists(root() / "installed"));
}

// Rolled back to the older version, which is then removed: the package
// stays listed and selectable at the newest version left.
TEST_F(ModCatalogEdits, RemovingARolledBackVersionFallsBackToTheNewest) {
    std::string error;
    // Otherwise the removal would be refused because of the dependency, as in the test above.
    ASSERT_TRUE(catalog.set_feature_enabled("user", "on", false, &error)) << error;
    ASSERT_TRUE(catalog.select_version("old", "1.0.0", &error)) << error;
    // 1.0.0 is selected but not enabled, and selection alone does not block the removal.
    ASSERT_TRUE(catalog.remove_version("old", "1.0.0", &error)) << error;
    ASSERT_NE(catalog.selected_package("old"), nullptr);
    EXPECT_EQ(catalog.selected_package("old")->version, "2.0.0");
    ASSERT_TRUE(catalog.save_state(&error)) << error;
    // The search covers the whole file. "user" is at 1.0.0 as well and has a stored switch, so its
    // entry must not write a version it never selected.
    EXPECT_EQ(psx_test::read_text(root() / "state.toml").find("1.0.0"), std::string::npos)
        << "the state names the removed version no more";
}

TEST_F(ModCatalogEdits, RemoveNeverFollowsALinkOutOfTheRoot) {
    // An id folder that is a link to a folder outside the mods root.
    fs::create_directories(dir() / "elsewhere");
    mod_test::write_package(dir() / "elsewhere", "linked", "1.0.0");
    // Only the id folder is a link; the version folder and manifest behind it are real and lie
    // outside the root.
    fs::create_directory_symlink(dir() / "elsewhere" / "linked", root() / "installed" / "linked");
    std::string error;
    // The scan in SetUp ran before the link existed, so a second one is needed. It does follow the
    // link and lists the package; only the removal refuses it.
    ASSERT_TRUE(catalog.scan(&error)) << error;
    ASSERT_EQ(catalog.packages.count("linked"), 1u);
    EXPECT_FALSE(catalog.remove_version("linked", "1.0.0", &error));
    EXPECT_EQ(error,
              "cannot remove package version: " + (root() / "installed" / "linked").string() + " is a symbolic link");
    // What matters is that the files behind the link survive, not just that the call reports a
    // failure.
    EXPECT_TRUE(fs::exists(dir() / "elsewhere" / "linked" / "1.0.0" / "manifest.toml"));
}

}  // namespace
