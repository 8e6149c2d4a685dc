// The catalog's scan of a mods root and the move of the old "packages" folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "mods/packages/mod_package_manager.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace {

// Runs a package catalog against a mods root laid out in a temporary directory and checks what a
// scan lists, warns about, strips, refuses and migrates. The tests write folders under "bundled",
// "installed" or the older "packages", scan, then compare the catalog's maps and warnings with
// what is left on disk. The fixture sets the root before the test body runs, and one catalog
// object serves repeated scans within a test, so a later scan has to replace the earlier warnings.
// Where a scan may report failure, the catalog is called directly, because the fixture's helper
// expects success.
class ModCatalog : public psx_test::TempDirTest {
protected:
    fs::path root() const { return dir() / "mods"; }
    ModPackageManager catalog{};
    // The base goes first because root() is built from the base fixture's dir().
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        catalog.set_root(root());
    }
    // A failure is recorded with the scan's own error text but does not stop the test; callers
    // that go on to read the maps wrap the result in ASSERT_TRUE.
    bool scan() {
        std::string error;
        const bool ok = catalog.scan(&error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
};

TEST_F(ModCatalog, EmptyRootScansClean) {
    EXPECT_TRUE(scan());
    EXPECT_TRUE(catalog.packages.empty());
    EXPECT_TRUE(catalog.warnings.empty());
    EXPECT_EQ(catalog.installed_root(), root() / "installed");
}

TEST_F(ModCatalog, InstalledReplacesBundledAndBadFoldersWarn) {
    // These four folders make three versions: 1.0.0 is in both places and counts once, as
    // installed; 1.9.0 is only bundled and 1.10.0 only installed.
    mod_test::write_package(root() / "bundled", "pkg", "1.0.0");
    mod_test::write_package(root() / "bundled", "pkg", "1.9.0");
    mod_test::write_package(root() / "installed", "pkg", "1.0.0");
    mod_test::write_package(root() / "installed", "pkg", "1.10.0");
    const fs::path wrong = root() / "installed" / "other" / "1.0.0";
    fs::create_directories(wrong);
    // The id agrees with the folder but the version does not (1.0.1 inside "1.0.0"); one mismatch
    // is enough to leave the package out with a warning.
    psx_test::write_text(wrong / "manifest.toml", mod_test::manifest_text("other", "1.0.1", ""));
    fs::create_directories(root() / "installed" / "empty" / "1.0.0");  // no manifest: silently skipped
    const fs::path broken = root() / "installed" / "broken" / "1.0.0";
    fs::create_directories(broken);
    psx_test::write_text(broken / "manifest.toml", "format_version = 9\n");
    // A plain file among the id folders is passed over: the two warnings counted below belong to
    // "broken" and "other".
    psx_test::write_text(root() / "installed" / "stray.txt", "not a folder");

    ASSERT_TRUE(scan());
    ASSERT_EQ(catalog.packages.size(), 1u);
    const auto &versions = catalog.packages.at("pkg");
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions.at("1.0.0").origin, ModPackageOrigin::installed);
    EXPECT_EQ(versions.at("1.9.0").origin, ModPackageOrigin::bundled);
    ASSERT_EQ(catalog.warnings.size(), 2u);
    // rfind(text, 0) == 0 is a prefix test, so the reason after the doubled path is left open.
    // "broken" is expected before "other" although it was written later: the warnings do not
    // follow the order of creation.
    EXPECT_EQ(
        catalog.warnings[0].rfind((broken / "manifest.toml").string() + ": " + (broken / "manifest.toml").string(), 0),
        0u)
        << catalog.warnings[0];
    EXPECT_EQ(catalog.warnings[1],
              (wrong / "manifest.toml").string() + ": package path does not match manifest id/version");

    ASSERT_NE(catalog.selected_package("pkg"), nullptr);
    // Versions compare by number, part by part: 10 is above 9, whereas plain text order would put
    // "1.9.0" last.
    EXPECT_EQ(catalog.selected_package("pkg")->version, "1.10.0");
    // An explicit selection wins over the highest version, even when it names a bundled one.
    catalog.selections["pkg"].version = "1.9.0";
    EXPECT_EQ(catalog.selected_package("pkg")->version, "1.9.0");
    EXPECT_EQ(catalog.selected_package("missing"), nullptr);

    // Setting the root drops packages and selections even when the path is the same, but the last
    // scan's warnings stay readable.
    catalog.set_root(root());
    EXPECT_TRUE(catalog.packages.empty());
    EXPECT_TRUE(catalog.selections.empty());
    EXPECT_EQ(catalog.warnings.size(), 2u);
}

TEST_F(ModCatalog, DeveloperFeaturesStrippedWhenNotAllowed) {
    // Its single feature is a developer one, so nothing remains after stripping and the whole
    // package disappears from the catalog.
    mod_test::write_package(root() / "installed", "dev", "1.0.0",
                            mod_test::feature("tool") + "channel = \"developer\"\n");
    // The channel line belongs to the feature written just before it, "tool"; "play" follows
    // without one and is the feature that survives.
    mod_test::write_package(root() / "installed", "mixed", "1.0.0",
                            mod_test::feature("tool") + "channel = \"developer\"\n" + mod_test::feature("play"));
    catalog.allow_developer_features = false;
    ASSERT_TRUE(scan());
    EXPECT_EQ(catalog.packages.count("dev"), 0u);
    ASSERT_EQ(catalog.packages.count("mixed"), 1u);
    EXPECT_EQ(catalog.packages.at("mixed").at("1.0.0").features.size(), 1u);
    // Stripping is silent, unlike a bad manifest.
    EXPECT_TRUE(catalog.warnings.empty());
}

TEST_F(ModCatalog, UnreadableFolderFailsTheScan) {
    fs::create_directories(root());
    psx_test::write_text(root() / "bundled", "a file where a folder belongs");
    // A valid package, so that the empty map at the end shows the scan stopped early and not that
    // there was nothing to find.
    mod_test::write_package(root() / "installed", "pkg", "1.0.0");
    std::string error;
    // A plain file named "bundled" exists, so listing it fails.
    EXPECT_FALSE(catalog.scan(&error));
    EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
    EXPECT_TRUE(catalog.packages.empty());  // "installed" was not scanned
}

TEST_F(ModCatalog, LegacyFolderMovesIntoInstalled) {
    mod_test::write_package(root() / "packages", "old", "1.0.0");
    mod_test::write_package(root() / "packages", "shipped", "2.0.0");
    // The same id and version is bundled already, so the legacy copy is dropped and not moved;
    // "old" has no bundled twin and must be kept.
    mod_test::write_package(root() / "bundled", "shipped", "2.0.0");
    psx_test::write_text(root() / "packages" / "note.txt", "left alone until the folder goes");
    ASSERT_TRUE(scan());
    EXPECT_FALSE(fs::exists(root() / "packages"));
    EXPECT_TRUE(fs::exists(root() / "installed" / "old" / "1.0.0" / "manifest.toml"));
    EXPECT_FALSE(fs::exists(root() / "installed" / "shipped"));
    EXPECT_EQ(catalog.packages.at("old").at("1.0.0").origin, ModPackageOrigin::installed);
    EXPECT_EQ(catalog.packages.at("shipped").at("2.0.0").origin, ModPackageOrigin::bundled);
    EXPECT_TRUE(catalog.warnings.empty());
}

TEST_F(ModCatalog, LegacyFolderThatCannotMoveStays) {
    mod_test::write_package(root() / "packages", "old", "1.0.0");
    psx_test::write_text(root() / "installed", "a file: installed/old cannot be made");
    std::string error;
    // The result is ignored: what matters here is the warning and that the legacy package is still
    // there.
    catalog.scan(&error);
    ASSERT_EQ(catalog.warnings.size(), 1u);
    EXPECT_EQ(catalog.warnings[0], (root() / "packages").string() + ": could not migrate 1 package version(s) to " +
                                       (root() / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(root() / "packages" / "old" / "1.0.0" / "manifest.toml"));
}

// A version folder on another file system is copied; a copy that fails
// half-way must leave nothing under "installed", else the next scan takes
// the half copy for the migrated package and deletes the whole one.
TEST_F(ModCatalog, LegacyCopyThatFailsLeavesNoHalfCopy) {
    // Tells file systems apart by device number. A path that cannot be read gives 0.
    const auto device = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(0);
    };
    std::string other = "/dev/shm/psxtest-XXXXXX";  // another file system: the rename fails
    if (!mkdtemp(other.data())) GTEST_SKIP() << "no second file system";
    // The folder lies outside the fixture's directory, so it needs its own cleanup. The destructor
    // also runs when a skip or a failed ASSERT returns early, and the error_code overload keeps
    // remove_all from throwing out of it.
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } const removed{other};
    // On a shared file system the rename would succeed and the copy would never be tried.
    if (device(other) == device(dir().string())) GTEST_SKIP() << "no second file system";
    mod_test::write_package(root() / "packages", "old", "1.0.0");
    const fs::path legacy = root() / "packages" / "old" / "1.0.0";
    psx_test::write_text(legacy / "data.bin", "the package's payload");
    ASSERT_EQ(mkfifo((legacy / "pipe").c_str(), 0644), 0);  // the copy stops at it
    fs::create_directories(root() / "installed");
    // With "installed/old" linked to the other file system, the target "installed/old/1.0.0" lies
    // there while the legacy folder does not, which forces the copy.
    fs::create_directory_symlink(other, root() / "installed" / "old");

    catalog.scan(nullptr);
    ASSERT_EQ(catalog.warnings.size(), 1u);
    // exists() follows the link, so this looks into the other file system's folder.
    EXPECT_FALSE(fs::exists(root() / "installed" / "old" / "1.0.0"));
    EXPECT_TRUE(fs::exists(legacy / "data.bin"));

    fs::remove(legacy / "pipe");  // the cause is gone: the next scan copies it whole
    ASSERT_TRUE(scan());
    EXPECT_TRUE(catalog.warnings.empty());
    EXPECT_EQ(psx_test::read_text(root() / "installed" / "old" / "1.0.0" / "data.bin"), "the package's payload");
    EXPECT_FALSE(fs::exists(root() / "packages"));
}

// The legacy folder is deleted once emptied: what a player kept beside the
// packages (files in it and in its id folders, links) moves along into the
// same place under "installed", and a name already taken there keeps the
// whole folder in place.
TEST_F(ModCatalog, LegacyFilesBesideThePackagesMoveAlong) {
    const fs::path legacy = root() / "packages";
    mod_test::write_package(legacy, "old", "1.0.0");
    mod_test::write_package(legacy, "shipped", "2.0.0");
    mod_test::write_package(root() / "bundled", "shipped", "2.0.0");
    psx_test::write_text(legacy / "note.txt", "kept at the top");
    psx_test::write_text(legacy / "old" / "readme.txt", "kept beside a version");
    psx_test::write_text(legacy / "shipped" / "notes.txt", "kept beside a shipped version");
    // A dangling link tests that links move as links: following it would find nothing, so it is
    // checked below with read_symlink and must keep its target text.
    fs::create_symlink("nowhere", legacy / "old" / "dangling");

    ASSERT_TRUE(scan());
    EXPECT_TRUE(catalog.warnings.empty());
    EXPECT_FALSE(fs::exists(legacy));
    const fs::path installed = catalog.installed_root();
    EXPECT_EQ(psx_test::read_text(installed / "note.txt"), "kept at the top");
    EXPECT_EQ(psx_test::read_text(installed / "old" / "readme.txt"), "kept beside a version");
    // The notes move although the shipped version beside them is dropped as a duplicate of the
    // bundled one.
    EXPECT_EQ(psx_test::read_text(installed / "shipped" / "notes.txt"), "kept beside a shipped version");
    EXPECT_EQ(fs::read_symlink(installed / "old" / "dangling"), fs::path("nowhere"));
    EXPECT_EQ(catalog.packages.at("old").at("1.0.0").origin, ModPackageOrigin::installed);

    // Second round with a new legacy folder: "later" can move, but old/readme.txt is already taken
    // under "installed" by the first migration.
    mod_test::write_package(legacy, "later", "1.0.0");
    fs::create_directories(legacy / "old");
    psx_test::write_text(legacy / "old" / "readme.txt", "the legacy text");
    catalog.scan(nullptr);
    ASSERT_EQ(catalog.warnings.size(), 1u);
    EXPECT_EQ(catalog.warnings[0], legacy.string() + ": could not migrate 1 package version(s) to " +
                                       installed.string() + "; the old catalog was left in place");
    // Neither side of the clash is overwritten; both texts survive.
    EXPECT_EQ(psx_test::read_text(legacy / "old" / "readme.txt"), "the legacy text");
    EXPECT_EQ(psx_test::read_text(installed / "old" / "readme.txt"), "kept beside a version");
    EXPECT_TRUE(fs::exists(installed / "later" / "1.0.0" / "manifest.toml"));
}

}  // namespace
