// One fixture manifest per format version, each using what its version adds,
// read field by field; Python's tomllib reads the same files as a check that
// the fixtures say what the reader found.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "mods/packages/mod_package_manager.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;

namespace {

// The paths the tests expect are built from the same folder the manifests are read from, so v1's
// delta.vcdiff can be compared as a whole path and not just by its name.
const std::filesystem::path FIXTURES = std::filesystem::path(PSX_MOD_FIXTURES) / "manifests";

// A failed read is recorded with EXPECT, since ASSERT can't be used in a function that returns a
// value. The caller then gets whatever the reader left in `p`, which is why the tests assert a
// list's size before they index into it.
ModPackage read_fixture(const std::string &name) {
    ModPackage p;
    std::string error;
    EXPECT_TRUE(ModPackageManager::read_manifest(FIXTURES / name, p, &error)) << error;
    return p;
}

TEST(ModManifestFixtures, Version1LegacyPackage) {
    const ModPackage p = read_fixture("v1.toml");
    EXPECT_EQ(p.format_version, 1u);
    EXPECT_EQ(p.id, "quelt.fixture-v1");
    EXPECT_EQ(p.version, "1.0.0-rc.1+b");
    EXPECT_EQ(p.source_name, "Project page");
    ASSERT_EQ(p.author_links.size(), 1u);
    EXPECT_EQ(p.author_links[0].url, "https://example.org");
    ASSERT_EQ(p.targets.size(), 2u);
    EXPECT_EQ(p.targets[0].exe_sha256, std::string(64, '1'));
    EXPECT_EQ(p.targets[1].game_id, "*");
    ASSERT_EQ(p.dependencies.size(), 2u);
    EXPECT_EQ(p.dependencies[0].version, "^1.2.0");
    EXPECT_EQ(p.dependencies[1].version, "*");
    EXPECT_EQ(p.conflicts, std::vector<std::string>{"quelt.other"});
    ASSERT_EQ(p.features.size(), 1u);
    // The reader supplies this feature itself for a manifest without a [[feature]] table;
    // AnotherTomlReaderAgrees has to count it as none for that reason.
    EXPECT_TRUE(p.features[0].legacy);
    ASSERT_EQ(p.options.size(), 3u);
    // Defaults are kept as text whatever the option's type ("true" here, "3" for the integer
    // below), while min and max are numbers.
    EXPECT_EQ(p.options[0].default_value, "true");
    ASSERT_EQ(p.options[1].choices.size(), 2u);
    EXPECT_EQ(p.options[1].choices[1].label, "Fast");
    EXPECT_EQ(p.options[2].min, 1);
    EXPECT_EQ(p.options[2].max, 9);
    EXPECT_EQ(p.options[2].default_value, "3");
    ASSERT_EQ(p.patches.size(), 2u);
    // Guest addresses lie above 0x7FFFFFFF, so a signed 32-bit offset could not hold this one.
    EXPECT_EQ(p.patches[0].offset, 0x80012340);
    EXPECT_EQ(p.patches[0].replace, (ModBytes{0x09, 0x00, 0x02, 0x24}));
    EXPECT_EQ(p.patches[0].when_option, "speed");
    EXPECT_EQ(p.patches[1].target, ModPatchTarget::disc_user);
    // A stated order may be negative. Left out, it comes from the position in the list, as the
    // second patch in PatchesKeepTheirShape gets 1.
    EXPECT_EQ(p.patches[1].order, -1);
    ASSERT_EQ(p.derived_discs.size(), 1u);
    // Asset names are resolved against the manifest's own folder. The file has to exist beside
    // v1.toml, because a manifest whose delta is missing is refused.
    EXPECT_EQ(p.derived_discs[0].patch_path, FIXTURES / "delta.vcdiff");
    EXPECT_EQ(p.derived_discs[0].output_size, 737280);
    EXPECT_EQ(p.derived_discs[0].when_option, "music");
    EXPECT_EQ(p.derived_discs[0].when_value, "false");
}

TEST(ModManifestFixtures, Version2ValuePatch) {
    const ModPackage p = read_fixture("v2.toml");
    EXPECT_EQ(p.save_compatibility, "isolated");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].group, "Display");
    EXPECT_TRUE(p.features[0].default_enabled);
    EXPECT_FALSE(p.features[0].hidden);  // not a boolean: the default
    // A feature can't state a channel of its own before format 6, so this value is the package's,
    // handed down.
    EXPECT_EQ(p.features[0].channel, ModChannel::experimental);
    EXPECT_EQ(p.options[0].step, 2);
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].replace_from_option, "scale");
    // The offset counts from the first expected byte of the patch, not from the start of the
    // target.
    EXPECT_EQ(p.patches[0].replace_from_offset, 1);
    EXPECT_EQ(p.patches[0].replace_from_addend, 4);
    EXPECT_FALSE(p.patches[0].omit_when_default);
}

TEST(ModManifestFixtures, Version3ConstraintAndLuiOri) {
    const ModPackage p = read_fixture("v3.toml");
    ASSERT_EQ(p.constraints.size(), 1u);
    EXPECT_EQ(p.constraints[0].kind, MOD_CONSTRAINT_ORDERED_INTEGER);
    // The order of the names carries meaning: the constraint compares the options' values in this
    // sequence, so a sorted or reversed list would be a different rule.
    EXPECT_EQ(p.constraints[0].options, (std::vector<std::string>{"near", "far"}));
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].replace_from_encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_TRUE(p.patches[0].omit_when_default);
}

TEST(ModManifestFixtures, Version4SparsePatchAndOverlay) {
    const ModPackage p = read_fixture("v4.toml");
    ASSERT_EQ(p.constraints.size(), 1u);
    EXPECT_EQ(p.constraints[0].kind, MOD_CONSTRAINT_REQUIRES_FEATURE);
    EXPECT_EQ(p.constraints[0].requires_value, "4");
    ASSERT_EQ(p.patches.size(), 1u);
    ASSERT_EQ(p.patches[0].fields.size(), 2u);
    EXPECT_EQ(p.patches[0].fields[1].replace, ModBytes{0xCC});
    EXPECT_EQ(p.patches[0].when_integer_op, ModIntegerPredicateOp::ne);
    EXPECT_EQ(p.patches[0].when_integer_value, 8);
    ASSERT_EQ(p.overlays.size(), 1u);
    EXPECT_EQ(p.overlays[0].target, ModPatchTarget::disc_raw);
    // No manifest key gives the size; it is the length of the payload file, so replacing that file
    // changes this number.
    EXPECT_EQ(p.overlays[0].size, 16u);
    EXPECT_TRUE(p.overlays[0].when_feature_enabled);
    EXPECT_EQ(p.overlays[0].when_feature_id, "base");
}

TEST(ModManifestFixtures, Version5ResourceAndPlugin) {
    const ModPackage p = read_fixture("v5.toml");
    ASSERT_EQ(p.resources.size(), 1u);
    EXPECT_EQ(p.resources[0].format, "file");
    EXPECT_EQ(p.resources[0].file_patterns, "*.png");
    EXPECT_TRUE(p.resources[0].required);
    ASSERT_EQ(p.plugins.size(), 1u);
    EXPECT_EQ(p.plugins[0].id, "psx.bezel");
    EXPECT_EQ(p.plugins[0].order, 3);
}

TEST(ModManifestFixtures, Version6FeatureChannels) {
    const ModPackage p = read_fixture("v6.toml");
    ASSERT_EQ(p.features.size(), 3u);
    EXPECT_EQ(p.features[0].channel, ModChannel::stable);
    EXPECT_EQ(p.features[1].channel, ModChannel::experimental);
    EXPECT_EQ(p.features[2].channel, ModChannel::developer);
}

// tomllib's view of a fixture: "id version format features options patches".
std::string tomllib_summary(const std::filesystem::path &file) {
    // The program stands in double quotes for the shell, so its own strings use single quotes, and
    // the path arrives as argv[1]. Arrays the manifest lacks count as 0 through the [] default
    // instead of raising KeyError.
    const std::string cmd =
        "/usr/bin/python3 -c \"import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
        "print(d['id'], d['version'], d['format_version'], len(d.get('feature', [])), "
        "len(d.get('option', [])), len(d.get('patch', [])))\" '" +
        file.string() + "'";
    // pclose runs as the deleter when the function returns, and unique_ptr skips it if popen gave
    // null. In that case the loop doesn't run either and the summary is empty, which matches no
    // fixture.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
    return out;
}

TEST(ModManifestFixtures, AnotherTomlReaderAgrees) {
    for (const char *name : {"v1.toml", "v2.toml", "v3.toml", "v4.toml", "v5.toml", "v6.toml"}) {
        const ModPackage p = read_fixture(name);
        const size_t declared = p.features.size() == 1 && p.features[0].legacy ? 0 : p.features.size();
        // This has to follow Python's print exactly: one space between values and a newline at the
        // end.
        const std::string ours = p.id + " " + p.version + " " + std::to_string(p.format_version) + " " +
                                 std::to_string(declared) + " " + std::to_string(p.options.size()) + " " +
                                 std::to_string(p.patches.size()) + "\n";
        // tomllib needs Python 3.11 or later. Without it the script prints nothing to stdout and
        // every fixture fails here, with the left side empty.
        EXPECT_EQ(tomllib_summary(FIXTURES / name), ours) << name;
    }
}

class ModManifestLinks : public psx_test::TempDirTest {};

// Version texts become folder names; asset names may not leave the folder
// through a link.
TEST_F(ModManifestLinks, VersionsAndAssetsStayInTheirFolder) {
    // The version is left out because the loop varies it. It has to be added before `target`,
    // since a key after a [[target]] header would belong to that table.
    const std::string head = "format_version = 4\nid = \"p\"\nname = \"P\"\n";
    // Overlays are refused unless each target states a disc_sha256, so without this line the link
    // cases below would not get as far as the path check.
    const std::string target = "[[target]]\ngame_id = \"q\"\ndisc_sha256 = \"" + std::string(64, 'a') + "\"\n";
    for (const char *version : {"1.0.0-/../../x", "1.0.0-a\\\\b", "1.0.0-\\u0001", "1.0.0-\\u007f"}) {
        psx_test::write_text(dir() / "manifest.toml", head + "version = \"" + version + "\"\n" + target);
        ModPackage p;
        std::string error;
        EXPECT_FALSE(ModPackageManager::read_manifest(dir() / "manifest.toml", p, &error)) << version;
        EXPECT_NE(error.find("invalid semantic version"), std::string::npos) << error;
    }

    std::filesystem::create_directory(dir() / "outside");
    psx_test::write_text(dir() / "outside" / "secret.bin", "secret\n");
    std::filesystem::create_directory(dir() / "pkg");
    // Neither name used below contains "..", so checking the text alone would let both pass; the
    // links have to be resolved to see that they end outside pkg. One case links a folder on the
    // way, the other the file itself.
    std::filesystem::create_directory_symlink(dir() / "outside", dir() / "pkg" / "linked");
    std::filesystem::create_symlink(dir() / "outside" / "secret.bin", dir() / "pkg" / "file.bin");
    // It has the form of a SHA-256, 64 lowercase hex digits, because a hash of another form is
    // refused with a message of its own.
    const std::string sha = "9a2c1b8a0b4a4a9b1e8f0f6a0ec7ed6c63f0d7b6f2b4a8b38f8b0b5f0a7c3e11";
    for (const char *file : {"linked/secret.bin", "file.bin"}) {
        psx_test::write_text(
            dir() / "pkg" / "manifest.toml",
            head + "version = \"1.0.0\"\n" + target +
                "[[feature]]\nid = \"f\"\nname = \"F\"\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\n"
                "offset = 0\nsha256 = \"" +
                sha + "\"\nfile = \"" + file + "\"\n");
        ModPackage p;
        std::string error;
        EXPECT_FALSE(ModPackageManager::read_manifest(dir() / "pkg" / "manifest.toml", p, &error));
        EXPECT_EQ(error, (dir() / "pkg" / "manifest.toml").string() + ": overlay file path is unsafe") << file;
    }
    // This manifest has no [[feature]], since derived_disc is refused in feature-style packages
    // before its path would matter.
    psx_test::write_text(dir() / "pkg" / "manifest.toml",
                         "format_version = 1\nid = \"p\"\nname = \"P\"\nversion = \"1.0.0\"\n" + target +
                             "[[derived_disc]]\npatch = \"linked/secret.bin\"\npatch_sha256 = \"" + sha +
                             "\"\noutput_size = 1\noutput_sha256 = \"" + sha + "\"\n");
    ModPackage p;
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(dir() / "pkg" / "manifest.toml", p, &error));
    EXPECT_EQ(error, (dir() / "pkg" / "manifest.toml").string() + ": derived_disc patch path is unsafe");
}

}  // namespace
