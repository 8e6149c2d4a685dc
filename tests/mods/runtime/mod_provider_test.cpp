// The launcher's mod provider table, used only through its C slots as the
// Mods view calls it.
#include <gtest/gtest.h>

#include "launcher/tovrel_launcher_c.h"
#include "mods/runtime/mod_runtime.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/mods/zip_builder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Lays out a mods folder on disk, starts the mod runtime on it and drives the C table, checking
// what comes back through out-structs, return codes and the error text. SetUp writes the packages
// before it initializes the runtime, because the tests read the lists straight away with no scan
// in between. The null first argument in the calls matches the table's null user_data. The runtime
// is reached through free functions and not owned by the fixture, so TearDown makes its last call
// into it before the base class tears down.
class ModProvider : public psx_test::TempDirTest {
protected:
    const TovrelLauncherCModProvider &p = *mod_runtime_launcher_provider();
    fs::path root() const { return dir() / "mods"; }
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        using namespace mod_test;
        write_package(root() / "installed", "feat", "1.9.0", feature("old"));
        // Only "hd" is built with the true flag, so "tex" starts switched off. The options of
        // "tex" keep this order in the provider: level is index 0, off is 1 and gated is 2.
        write_package(root() / "installed", "feat", "1.10.0",
                      feature("hd", true) + feature("tex") + int_option("tex", "level", 0, 9, 2) +
                          "[[option]]\nfeature = \"tex\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\n" +
                          "[[option]]\nfeature = \"tex\"\nid = \"gated\"\nlabel = \"Gated\"\ntype = \"boolean\"\n"
                          "disabled_by = \"off\"\n"
                          "[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"Pack\"\n");
        // This package declares no feature and its option names none, which is the case that the
        // provider shows as a feature called "legacy".
        write_package(root() / "installed", "old", "1.0.0",
                      "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"choice\"\ndefault = \"a\"\n"
                      "choice = [{value = \"a\", label = \"A\"}, {value = \"b\", label = \"B\"}]\n");
        // One raw sector's worth of bytes, enough for the commit calls to have a disc file to
        // name.
        psx_test::write_file(dir() / "disc.bin", std::vector<uint8_t>(2352, 1));
        std::string error;
        ASSERT_TRUE(PSXTovrelV4::mod_runtime_initialize(root(), "quelt", 0x80010000, {}, error)) << error;
    }
    void TearDown() override {
        p.commit_netplay(nullptr, nullptr);
        psx_test::TempDirTest::TearDown();
    }
};

// Some slots are left null, so a caller has to test a slot before calling through it.
TEST_F(ModProvider, TableLayout) {
    EXPECT_EQ(p.user_data, nullptr);
    EXPECT_EQ(p.package_extension, nullptr);
    EXPECT_EQ(p.package_filter_name, nullptr);
    EXPECT_EQ(p.load_failure_count, nullptr);
    EXPECT_NE(p.feature_resource_set_path, nullptr);
}

TEST_F(ModProvider, PackagesVersionsAndOptions) {
    // Three version folders give two packages, because both versions of "feat" share one entry.
    ASSERT_EQ(p.package_count(nullptr), 2);
    TovrelLauncherCModPackage pkg;
    ASSERT_EQ(p.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "feat");
    // The newest version is chosen by number, 10 over 9. A text comparison would choose 1.9.0, as
    // '9' sorts after '1'.
    EXPECT_STREQ(pkg.version, "1.10.0");
    EXPECT_EQ(pkg.enabled, 1);
    EXPECT_EQ(pkg.removable, 0);
    EXPECT_EQ(pkg.option_count, 3);
    // Valid indexes are 0 and 1; one past the end and a negative index are both refused with 0.
    EXPECT_EQ(p.package_get(nullptr, 2, &pkg), 0);
    EXPECT_EQ(p.package_get(nullptr, -1, &pkg), 0);

    ASSERT_EQ(p.version_count(nullptr, "feat"), 2);
    TovrelLauncherCModVersion v;
    ASSERT_EQ(p.version_get(nullptr, "feat", 0, &v), 1);
    EXPECT_STREQ(v.version, "1.10.0");  // byte order of the texts
    EXPECT_EQ(v.current, 1);
    ASSERT_EQ(p.version_get(nullptr, "feat", 1, &v), 1);
    EXPECT_STREQ(v.version, "1.9.0");
    EXPECT_EQ(v.current, 0);

    TovrelLauncherCModOption o;
    ASSERT_EQ(p.option_get(nullptr, "old", 0, &o), 1);
    // Nothing has set this option, so the value is the manifest's default.
    EXPECT_STREQ(o.value, "a");
    EXPECT_EQ(o.kind, 1);
    EXPECT_EQ(o.choice_count, 2);
    TovrelLauncherCModChoice c;
    ASSERT_EQ(p.choice_get(nullptr, "old", "speed", 1, &c), 1);
    EXPECT_STREQ(c.label, "B");
    EXPECT_EQ(p.choice_get(nullptr, "old", "speed", 2, &c), 0);

    // Removing the selected (rolled back) version: the package stays,
    // listed at the newest version left.
    ASSERT_EQ(p.select(nullptr, "feat", "1.9.0"), 1);
    ASSERT_EQ(p.remove(nullptr, "feat", "1.9.0"), 1);
    EXPECT_EQ(p.package_count(nullptr), 2);
    ASSERT_EQ(p.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "feat");
    EXPECT_STREQ(pkg.version, "1.10.0");
}

TEST_F(ModProvider, FeaturesEditsAndDiagnostics) {
    ASSERT_EQ(p.feature_count(nullptr), 3);  // hd, tex of feat 1.10.0; legacy of old
    TovrelLauncherCModFeature f;
    ASSERT_EQ(p.feature_get(nullptr, 1, &f), 1);
    EXPECT_STREQ(f.id, "tex");
    EXPECT_STREQ(f.package_id, "feat");
    EXPECT_EQ(f.option_count, 3);
    EXPECT_EQ(f.enabled, 0);

    ASSERT_EQ(p.feature_enable(nullptr, "feat", "tex", 1), 1);  // before any commit
    EXPECT_EQ(p.diagnostic_count(nullptr, "feat", "tex"), 0);
    // Setting "off" to true is what disables "gated", through its disabled_by key; the check below
    // reads that back at index 2.
    ASSERT_EQ(p.feature_set_option(nullptr, "feat", "tex", "off", "true"), 1);
    TovrelLauncherCModOption o;
    ASSERT_EQ(p.feature_option_get(nullptr, "feat", "tex", 2, &o), 1);
    EXPECT_STREQ(o.id, "gated");
    EXPECT_EQ(o.disabled, 1);

    // The option was built with the limits 0 and 9, so 12 is refused and the reason is kept for
    // error().
    EXPECT_EQ(p.feature_set_option(nullptr, "feat", "tex", "level", "12"), 0);
    EXPECT_STREQ(p.error(nullptr), "invalid feature option value");
    EXPECT_EQ(p.feature_enable(nullptr, "old", "legacy", 1), 1);  // the legacy switch of the package
    // The successful call just before has emptied the text left by the refused 12.
    EXPECT_STREQ(p.error(nullptr), "");

    TovrelLauncherCModResource r;
    ASSERT_EQ(p.feature_resource_count(nullptr, "feat", "tex"), 1);
    ASSERT_EQ(p.feature_resource_get(nullptr, "feat", "tex", 0, &r), 1);
    EXPECT_STREQ(r.status, "Not selected");
    psx_test::write_text(dir() / "pack.bin", "x");
    ASSERT_EQ(p.feature_resource_set_path(nullptr, "feat", "tex", "pack", (dir() / "pack.bin").c_str()), 1);
    // The path was good when it was set. Swapping the file for a folder shows that the status is
    // worked out again on each get, and that mere existence of the path is not enough.
    fs::remove(dir() / "pack.bin");
    fs::create_directory(dir() / "pack.bin");  // now a folder where a file was chosen
    ASSERT_EQ(p.feature_resource_get(nullptr, "feat", "tex", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(r.valid, 0);

    // The commit succeeds even though the enabled "tex" feature has a resource that is not valid.
    ASSERT_EQ(p.commit(nullptr, (dir() / "disc.bin").c_str()), 1) << p.error(nullptr);
    EXPECT_TRUE(fs::exists(root() / "state.toml"));
}

TEST_F(ModProvider, InstallSelectsTheNewVersion) {
    mod_test::ZipArchive zip;
    zip.add("manifest.toml", mod_test::manifest_text("feat", "2.0.0", mod_test::feature("new")));
    psx_test::write_file(dir() / "new.vureri", zip.build());
    // Selecting the oldest version first makes the later 2.0.0 the result of the install itself,
    // which moves an explicit selection.
    ASSERT_EQ(p.select(nullptr, "feat", "1.9.0"), 1);
    ASSERT_EQ(p.install(nullptr, (dir() / "new.vureri").c_str()), 1) << p.error(nullptr);
    TovrelLauncherCModPackage pkg;
    ASSERT_EQ(p.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.version, "2.0.0");
    // The same archive a second time is refused, since that id and version are now present.
    EXPECT_EQ(p.install(nullptr, (dir() / "new.vureri").c_str()), 0);
    EXPECT_STREQ(p.error(nullptr), "package version is already installed");
}

// SetUp has already initialized the runtime with success, so this also shows that a later failed
// initialize is not hidden by the earlier good one. The slot returns 0 here, whereas
// mod_runtime_commit called directly after a failed initialize returns true and writes nothing.
TEST_F(ModProvider, CommitAfterAFailedInitializeSaysWhy) {
    psx_test::write_text(root() / "state.toml", "format_version = 7\n");
    std::string error;
    EXPECT_FALSE(PSXTovrelV4::mod_runtime_initialize(root(), "quelt", 0x80010000, {}, error));
    EXPECT_EQ(p.commit(nullptr, (dir() / "disc.bin").c_str()), 0);
    EXPECT_EQ(std::string(p.error(nullptr)), error);
}

}  // namespace
