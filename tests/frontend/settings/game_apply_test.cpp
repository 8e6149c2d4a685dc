// game.toml handed to the runtime: where it is looked for, what a broken one
// does, the values it sets and the order of the widescreen setters.
#include <string>

#include "frontend/settings/game_apply.h"
#include "frontend/settings/settings_apply.h"
#include "gpu/opengl/gl_renderer.h"
#include "tests/frontend/startup_fixture.h"

namespace psx_test {
namespace {

// Each run() writes a game.toml, parses a command line that names it and performs the game step of
// start-up. st_ is not cleared between runs, so a second run in one test starts from the state the
// first one left, while out_ holds the output of the latest run only.
class GameApplyTest : public StartupTest {
protected:
    // head() with extra [game] keys.
    std::string game_with(const std::string &game_keys, const std::string &tables = "") {
        // The keys go right after the first line of head(), which puts them inside [game];
        // appended at the end they would fall into whichever table comes last. Whole tables can go
        // at the end.
        std::string text = head();
        text.insert(text.find('\n') + 1, game_keys);
        return text + tables;
    }
    int run(const std::string &text) {
        write_game(text);
        CommandLine cl = parse({"--game", (dir() / "game.toml").string()});
        testing::internal::CaptureStdout();
        const int code = game_config_startup(cl, st_, "psxtovrel");
        out_ = testing::internal::GetCapturedStdout();
        return code;
    }
    StartupState st_;
    std::string out_;
};

TEST_F(GameApplyTest, NoGameTomlMeansInitialValuesAndOnePlayer) {
    CommandLine cl = parse({});
    record();
    ASSERT_EQ(game_config_startup(cl, st_, "psxtovrel"), 0);
    EXPECT_FALSE(st_.has_game);
    // With no game.toml the step must not call any of the recorded setters.
    EXPECT_TRUE(notes_.empty());
    EXPECT_EQ(g_active_config_path, "");
    ASSERT_EQ(settings_startup(cl, st_, dir()), 0);
    // Checked after the settings step, which runs second and works on the same st_.
    EXPECT_EQ(g_offline_pad_count, 1);
}

TEST_F(GameApplyTest, ABrokenGameTomlEndsStartUpWithItsMessage) {
    // The table header is never closed, so the text is not valid TOML.
    write_game(head() + "[video\n");
    CommandLine cl = parse({"--game", (dir() / "game.toml").string()});
    testing::internal::CaptureStderr();
    EXPECT_EQ(game_config_startup(cl, st_, "psxtovrel"), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Position 0 means the message must open the error output. What follows the path is the
    // reason, which is left open here.
    EXPECT_EQ(err.find("psxtovrel: failed to load --game " + (dir() / "game.toml").string() + ": "), 0u) << err;
}

TEST_F(GameApplyTest, IdentityPlayersDiscTablesAndVideo) {
    ASSERT_EQ(run(game_with("id = \"QKTV_318.62\"\nplayers = 8\n"
                            "discs = [\"D:\\\\game\\\\Disc1.cue\", \"cd/Disc2.bin\", \"Disc3.img\"]\n"
                            "disc_serials = [\"QKTV_318.62\", \"QKTV_318.63\"]\n",
                            "[video]\nwindow_width = 1280\nfmv_skip_end_total = 0\n")),
              0);
    // The file asks for 8 players; the count is limited to 4.
    EXPECT_EQ(g_offline_pad_count, 4);
    EXPECT_EQ(st_.game_id, "QKTV_318.62");
    // Serials are matched to discs by position, and the key is the file name without folder and
    // extension, in upper case. The third disc has no serial, so it gets no entry.
    EXPECT_EQ(g_disc_serials, (std::map<std::string, std::string>{{"DISC1", "QKTV_318.62"}, {"DISC2", "QKTV_318.63"}}));
    EXPECT_EQ(st_.default_disc.string(),
              (dir() / "D:\\game\\Disc1.cue").string());  // the first disc, as the loader gives it
    EXPECT_EQ(g_video_win_w, 1280);
    EXPECT_TRUE(g_video_win_w_explicit);
    // A total of 0 in the file is not taken over; the value ends up as 3.
    EXPECT_EQ(g_fmv_skip_end_total, 3);
    EXPECT_EQ(s_picker_game_name, "Test Game");
    EXPECT_EQ(g_active_config_path, (dir() / "game.toml").string());
    EXPECT_NE(
        out_.find("psxtovrel: loaded game config " + (dir() / "game.toml").string() + " (Test Game, QKTV_318.62)\n"),
        std::string::npos);
    // Folder, extension and letter case do not count, and both slash and backslash separate
    // folders, so a path written on Windows finds the same entry.
    EXPECT_EQ(disc_table_key("/x/y/Same.cue"), disc_table_key("C:\\z\\same.bin"));
}

TEST_F(GameApplyTest, NetplayDiscExpectationAndLocalViewport) {
    ASSERT_EQ(run(head()), 0);
    // Without a [netplay] table nothing is expected of the disc, which the flag tells apart from
    // an expectation that was given.
    EXPECT_FALSE(g_netplay_disc_expect.present);
    ASSERT_EQ(run(game_with("discs = [\"a.cue\", \"b.cue\"]\n",
                            "[netplay]\nrequired_tracks = 2\nrequired_disc_fps = [\"\", \"fp-b\"]\n"
                            "local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"21:9\"\n")),
              0);
    EXPECT_TRUE(g_netplay_disc_expect.present);
    EXPECT_EQ(g_netplay_disc_expect.required_tracks, 2);
    EXPECT_EQ(g_netplay_local_viewport, 1);
    EXPECT_EQ(g_netplay_local_viewport_aspect, 2);
    // Fingerprints also go by position: fp-b is second in its list, so it belongs to b.cue, whose
    // key is B.
    EXPECT_EQ(g_disc_netplay_fps, (std::map<std::string, std::string>{{"B", "fp-b"}}));
}

TEST_F(GameApplyTest, IdleSkipFromTheGameOrTheEnvironment) {
    // The file turns idle_skip on in each case, so a result of 0 can only come from the variable.
    // Of the values tried only "1" means on; "yes" turns it off just as "0" does.
    struct Case {
        const char *env;  // nullptr: unset
        const char *line;
        int enabled;
    } cases[] = {
        {nullptr, "psxtovrel: idle_skip enabled\n", 1},
        {"0", "psxtovrel: idle_skip disabled (environment override)\n", 0},
        {"yes", "psxtovrel: idle_skip disabled (environment override)\n", 0},
        {"1", "psxtovrel: idle_skip enabled (environment override)\n", 1},
    };
    for (const Case &c : cases) {
        env("PSX_IDLE_SKIP", c.env);
        ASSERT_EQ(run(head() + "[runtime]\nidle_skip = true\n"), 0);
        EXPECT_EQ(g_idle_skip_enabled, c.enabled);
        EXPECT_NE(out_.find(c.line), std::string::npos) << out_;
    }
}

TEST_F(GameApplyTest, OverlayRegionFloor) {
    // The text ends at 0x80010000 + 0x2000, which is 0x12000 without the segment bits. A floor
    // from the environment counts only when it lies above that: 0x8000 is ignored, while
    // 0x80100000 is reduced to 0x100000 and used.
    struct Case {
        const char *env;
        uint32_t floor;
    } cases[] = {{nullptr, 0x12000}, {"0x8000", 0x12000}, {"0x80100000", 0x100000}};
    for (const Case &c : cases) {
        env("PSX_OVERLAY_REGION_FLOOR", c.env);
        // Set again for each case so that a change made by one run cannot hide in the next.
        g_text_image_lo = 0x10000;
        ASSERT_EQ(run(head()), 0);  // load address 0x80010000, text 0x2000
        EXPECT_EQ(g_overlay_region_floor, c.floor) << (c.env ? c.env : "unset");
        EXPECT_EQ(g_text_image_lo, 0x10000u);  // 0x10000 is not above 0x10000
    }
    // out_ comes from the last case, hence the 0x100000.
    EXPECT_NE(out_.find("psxtovrel: overlay_region_floor = 0x100000 (game text end), text_image_lo = 0x10000\n"),
              std::string::npos);
}

TEST_F(GameApplyTest, MultitapAnalogSetterOnlyWhenGiven) {
    record();
    ASSERT_EQ(run(head()), 0);
    // The setter must stay untouched when the key is absent; the default shows only in st_.
    EXPECT_TRUE(writes_of("sio_set_multitap_analog").empty());
    EXPECT_TRUE(st_.multitap_analog);
    ASSERT_EQ(run(head() + "[controller]\nmultitap_analog = false\n"), 0);
    // The record spans both runs, so a single "0" also proves that the first run added nothing.
    EXPECT_EQ(writes_of("sio_set_multitap_analog"), std::vector<std::string>{"0"});
    EXPECT_EQ(g_lnch_multitap_analog, 0);
}

TEST_F(GameApplyTest, WidescreenSettersRunInTheirOrder) {
    record();
    ASSERT_EQ(run(head() + "[widescreen]\nnative_wide = false\nnw_full_mirror = true\n"), 0);
    // The whole list is compared, so a setter that is added, dropped or moved fails the test.
    // Whoever changes the order on purpose has to change it here as well.
    const std::vector<std::string> expected = {
        "gpu_ws_set_auto_ui_squash",       "gpu_ws_set_full_2d",
        "gpu_ws_bg2d_configure",           "gpu_ws_set_gte_game_mode",
        "gpu_ws_set_precise_nclip",        "gpu_ws_set_gameplay_state_gate",
        "gpu_ws_set_nw_hud_corners",       "gpu_ws_set_nw_left_hud_packet_range",
        "gpu_ws_set_nw_backdrop",          "gpu_ws_set_nw_flat_backdrop",
        "gpu_ws_set_nw_phase_backdrop",    "gpu_ws_set_nw_textured_edges",
        "gpu_ws_set_signed_x_bound_sites", "gpu_ws_set_clear_reveal",
        "gpu_ws_set_cull_guard_pixels",    "gpu_ws_set_activation_guard_pixels",
        "gpu_ws_set_explicit_cull_sites",  "gpu_ws_set_slti_lower_cull_sites",
        "gpu_ws_set_negsub_cull_sites",    "gpu_ws_set_vxrange_cull_sites",
        "gpu_ws_set_depth_cull_sites",     "gpu_ws_set_plane_nx_sites",
        "gpu_ws_set_xclip_load_sites",     "gpu_ws_set_cull_keep_sites",
        "gpu_ws_set_angle_sites",          "gpu_ws_set_aspect_cone",
        "gpu_ws_set_auto_hooks",           "gpu_ws_set_cull_imms",
    };
    EXPECT_EQ(names_starting("gpu_ws_"), expected);
    EXPECT_EQ(writes_of("g_ws_native_wide"), std::vector<std::string>{"0"});
    // nw_full_mirror = true is the opposite of the fast wide path, so the renderer is told 0.
    EXPECT_EQ(writes_of("gl_renderer_set_wide_fast"), std::vector<std::string>{"0"});
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
    // The default screen immediates go to the engine; no backdrop sites were listed.
    ASSERT_EQ(ws_cull_w_imm_count(), 2);
    EXPECT_EQ(ws_cull_w_imm(0), 320u);
    EXPECT_EQ(ws_cull_w_imm(1), 321u);
    EXPECT_TRUE(writes_of("psx_ws_set_backdrop_sites").empty());
}

}  // namespace
}  // namespace psx_test
