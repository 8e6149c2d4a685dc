// The demo's bundled mod packages, as the launcher's Mods view sees them
// through the provider table: all four listed, every feature off, and each
// one turned on (its option or resource chosen) and committed takes effect.
#include <gtest/gtest.h>

#include <functional>

#include "frontend/present/bezel_artwork.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/mod_settings.h"
#include "launcher/tovrel_launcher_c.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test works on its own copy of the packages, because the runtime writes state.toml into the
// mods folder it is given.
class BundledPackages : public psx_test::TempDirTest {
protected:
    const TovrelLauncherCModProvider &p = *mod_runtime_launcher_provider();
    fs::path root() const { return dir() / "mods"; }
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        // GTEST_SKIP returns from SetUp, so nothing below runs when the packages are missing;
        // TearDown is still called.
        if (!fs::exists(fs::path(PSX_BUNDLED_MODS) / "quelt.widescreen_pack"))
            GTEST_SKIP() << "the bundled mod packages are not built";
        fs::create_directories(root());
        fs::copy(PSX_BUNDLED_MODS, root() / "bundled", fs::copy_options::recursive);
        psx_test::write_file(dir() / "disc.bin", std::vector<uint8_t>(2352, 1));
        // Switches and settings are globals. They are reset before the runtime starts and again in
        // TearDown, so no test inherits them or leaves them behind.
        mod_runtime_reset_owned_switches();
        mod_settings_reset();
        std::string error;
        ASSERT_TRUE(PSXTovrelV4::mod_runtime_initialize(root(), "PSXT-00101", 0x80010000, {}, error)) << error;
    }
    void TearDown() override {
        // A skipped test has not initialized the runtime, so the provider is left alone then.
        if (!IsSkipped()) p.commit_netplay(nullptr, nullptr);
        mod_runtime_reset_owned_switches();
        mod_settings_reset();
        psx_test::TempDirTest::TearDown();
    }
};

TEST_F(BundledPackages, TheModsViewListsThemOffAndEachTakesEffectOnceChosen) {
    ASSERT_EQ(p.package_count(nullptr), 4) << p.error(nullptr);
    for (int i = 0; i < 4; ++i) {
        TovrelLauncherCModPackage pkg;
        ASSERT_EQ(p.package_get(nullptr, i, &pkg), 1);
        EXPECT_EQ(pkg.enabled, 0) << pkg.id << " is off as it ships";
        EXPECT_EQ(pkg.removable, 0) << pkg.id << " ships with the game";
    }
    ASSERT_EQ(p.feature_count(nullptr), 4);

    // The lambdas below capture this string by reference, so it must outlive the loop over the
    // cases.
    const std::string bezel = (root() / "bundled" / "psx.enhancement.bezel" / "1.0.0" / "demo_bezel.png").string();
    // `choose` runs between enabling the feature and the commit; `check` runs once the plugins
    // have been activated.
    struct Case {
        const char *package, *feature;
        std::function<void()> choose, check;
    } cases[] = {
        {"quelt.widescreen_pack", "widescreen", [] {},
         [] {
             EXPECT_EQ(g_video_aspect_num, 16);
             EXPECT_EQ(g_video_aspect_den, 9);
         }},
        {"quelt.widescreen_pack", "widescreen",
         [&] {
             // Must come after the case that expects the default 16:9: the loop switches the
             // feature off again but does not put the option back.
             EXPECT_EQ(p.feature_set_option(nullptr, "quelt.widescreen_pack", "widescreen", "aspect_ratio", "21:9"), 1);
         },
         [] { EXPECT_EQ(g_video_aspect_num, 21); }},
        {"psx.enhancement.cd-speed", "cd-speed", [] {}, [] { EXPECT_EQ(g_mod_disc_speed_divisor, 4); }},
        {"quelt.frame_interp_pack", "frame-interpolation",
         [&] {
             EXPECT_EQ(p.feature_set_option(nullptr, "quelt.frame_interp_pack", "frame-interpolation", "rate", "144"),
                       1);
         },
         [] {
             EXPECT_EQ(g_frame_interpolation, 1);
             // The option was given as the text "144" and must arrive as a number.
             EXPECT_EQ(g_frame_interpolation_fps, 144);
         }},
        {"psx.enhancement.bezel", "bezel",
         [&] {
             EXPECT_EQ(p.feature_resource_set_path(nullptr, "psx.enhancement.bezel", "bezel", "artwork", bezel.c_str()),
                       1);
         },
         [&] { EXPECT_EQ(g_bezel_path, bezel); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.package) + "/" + c.feature);
        // Clears what the previous case set, so a passing check can only be due to this one.
        mod_runtime_reset_owned_switches();
        mod_settings_reset();
        ASSERT_EQ(p.feature_enable(nullptr, c.package, c.feature, 1), 1) << p.error(nullptr);
        c.choose();
        // Only committed choices count, so this follows choose() and comes before the plugins are
        // activated.
        ASSERT_EQ(p.commit(nullptr, (dir() / "disc.bin").c_str()), 1) << p.error(nullptr);
        mod_runtime_activate_plugins();
        c.check();
        // The match spans two lines of the file: `enabled = true` has to come directly after the
        // feature's id, so a change in how the state is written breaks it.
        EXPECT_NE(
            psx_test::read_text(root() / "state.toml").find("id = \"" + std::string(c.feature) + "\"\nenabled = true"),
            std::string::npos)
            << "the choice is kept for the next start";
        // This is not committed here; the next case's commit picks it up together with its own
        // feature.
        ASSERT_EQ(p.feature_enable(nullptr, c.package, c.feature, 0), 1);
    }
}

}  // namespace
