// The launcher's hand-off: when it opens, what the block shows, and how each
// result of a scripted window is taken (a play result commits the sidecars and
// then settings.toml; closing ends the run; no window or a relaunch commit
// nothing).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/settings/user_settings.h"
#include "diagnostics/crash/crash_trace.h"
#include "frontend/boot/boot_session.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_block.h"
#include "frontend/launcher/launcher_display.h"
#include "frontend/launcher/launcher_pass.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup.h"
#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_init.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/platform/tovrel_launcher_window.h"
#include "mods/runtime/mod_runtime.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/session/psx_netplay_config.h"
#include "runtime/psx_bios_backend.h"
#include "tests/diagnostics/child_process.h"
#include "tests/frontend/sidecar_paths_guard.h"
#include "tests/support/temp_dir.h"

// The launcher window of this test program: defining it here keeps the real
// window out of the link, and each test puts in the "window" it scripts.
using TestWindowFn = int (*)(const char *title, TovrelLauncherCSettings *settings, const TovrelLauncherCGameInfo *game,
                             const char *reserved, const char *rom_path, char *out, size_t out_size);
static TestWindowFn g_test_window = nullptr;

int tovrel_launcher_run_window(const char *title, TovrelLauncherCSettings *settings,
                               const TovrelLauncherCGameInfo *game, const char *reserved, const char *rom_path,
                               char *out, size_t out_size) {
    if (!g_test_window || !settings || !game) return 2;
    return g_test_window(title ? title : "Launcher", settings, game, reserved, rom_path, out, out_size);
}

namespace psx_test {
namespace {

namespace fs = std::filesystem;

// What the scripted window does.
struct Script {
    int result = 0;
    std::string disc_out;
    std::string title_seen;
    int calls = 0;
    void (*edit)(TovrelLauncherCSettings &) = nullptr;
} g_script;

int scripted_window(const char *title, TovrelLauncherCSettings *blk, const TovrelLauncherCGameInfo *, const char *,
                    const char *, char *out, size_t out_size) {
    g_script.calls++;
    g_script.title_seen = title;
    if (g_script.edit) g_script.edit(*blk);
    snprintf(out, out_size, "%s", g_script.disc_out.c_str());
    return g_script.result;
}

void play_edits(TovrelLauncherCSettings &b) {
    b.window_width = 960;
    b.aspect = 1;
    b.deadzone[0] = 10;
    snprintf(b.player_name, sizeof b.player_name, "Ann");
    snprintf(b.bios_path, sizeof b.bios_path, "elsewhere/SCPH1001.BIN");
    b.skip_fmv = 1;
    b.volume = 40;
}

class LauncherPassTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        frontend_config_reset();
        // This system registers only the built-in BIOS: no choice is offered.
        static PsxBiosImage builtin_image = [] {
            PsxBiosImage i{};
            i.name = "OPENBIOS";
            i.builtin = 1;
            return i;
        }();
        static PsxBiosBackend builtin{};
        builtin.image = &builtin_image;
        if (psx_bios_registry_count == 0) psx_bios_register_backend(&builtin);
        g_script = Script{};
        g_test_window = scripted_window;
        s_.argv0 = (dir() / "psxtovrel").string();
        runtime_paths_set_module_path_source([p = s_.argv0] { return p; });
        s_.exe_dir = dir();
        s_.st.state_dir = (dir() / "state").string();
        s_.cl.launcher_forced = true;
        s_.cl.bios_path = "mine/SCPH1001.BIN";
        s_.cl.bios_chosen = true;
        g_video_win_w = 1280;
    }
    void TearDown() override {
        g_test_window = nullptr;
        SDL_Quit();  // a pass that goes on to the boot leaves SDL up for it
        runtime_paths_set_module_path_source({});
        qe_launcher_adapter_reset();
        frontend_config_reset();
        TempDirTest::TearDown();
    }
    int pass() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int rc = launcher_first_pass(s_);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return rc;
    }
    ScopedSidecarPaths sidecar_paths_;  // a pass sets them beside its argv0
    ScopedEnv video_{"SDL_VIDEODRIVER", "dummy"};
    ScopedEnv no_launcher_{"PSX_NO_LAUNCHER", nullptr};
    Startup s_;
    std::string out_, err_;
};

TEST_F(LauncherPassTest, PlayCommitsTheSidecarsAndThenTheSettings) {
    g_script.result = 0;
    g_script.edit = play_edits;
    g_script.disc_out = (dir() / "game.cue").string();
    s_.st.players = 3;
    s_.st.game_id = "SLUS-00001";
    s_.st.has_disc_crc = true;
    s_.st.disc_crc = 0x1234ABCD;
    ASSERT_EQ(pass(), -1) << err_;
    EXPECT_EQ(g_script.calls, 1);
    EXPECT_EQ(psx_lobby_max_slots(), 3);  // the lobby offers the game's seats
    // The launcher's disc checks expect the described disc.
    EXPECT_EQ(g_lnch_expected_serial, "SLUS-00001");
    EXPECT_TRUE(g_lnch_has_crc);
    EXPECT_EQ(g_lnch_expected_crc, 0x1234ABCDu);
    EXPECT_STREQ(g_lnch_argv0, s_.argv0.c_str());
    EXPECT_EQ(g_script.title_seen, "PSX - Launcher");
    EXPECT_EQ(g_video_win_w, 960);
    EXPECT_EQ(g_video_aspect_num, 16);
    EXPECT_EQ(g_video_aspect_den, 9);
    // No BIOS choice offered: the built-in BIOS boots and the cache is cleared,
    // whatever --bios named.
    EXPECT_EQ(s_.cl.bios_path, "bios/openbios.bin");
    EXPECT_EQ(read_text(dir() / "bios.cfg"), "\n");
    EXPECT_EQ(read_text(dir() / "disc.cfg"), (dir() / "game.cue").string() + "\n");
    EXPECT_EQ(s_.cl.disc_path.value_or(DiscPath()).string(), (dir() / "game.cue").string());
    const PSXTovrelV4::UserSettings us = PSXTovrelV4::load_user_settings(dir() / "settings.toml");
    EXPECT_EQ(us.window_width.value, 960);
    EXPECT_EQ(us.player_name.value, "Ann");
    EXPECT_EQ(us.pad_deadzone[0], 3276);  // 10 percent back in raw units
    EXPECT_FALSE(us.auto_skip_fmv.set);   // the mods' switch is not saved
    EXPECT_FALSE(us.bios_path.set);
    EXPECT_EQ(s_.st.pad_deadzones[0], 3276);
    EXPECT_TRUE(err_.empty()) << err_;
}

// A window that drives the launcher's own model the way the views do:
// the second disc, card 2 switched off, the other renderer, then PLAY (the
// test's empty discs do not verify, so the gate on PLAY is left out).
int model_window(const char *, TovrelLauncherCSettings *blk, const TovrelLauncherCGameInfo *game, const char *,
                 const char *disc_path, char *out, size_t out_size) {
    g_script.calls++;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), blk, game, disc_path);
    launcher_model_select_disc(m.get(), 1);
    launcher_model_toggle_memcard(m.get(), 1);
    launcher_model_toggle_renderer(m.get());
    g_script.title_seen = m->disc_verify.serial;  // what the front end's disc check said
    launcher_model_commit(m.get(), blk);
    snprintf(out, out_size, "%s", launcher_model_effective_rom_path(m.get()));
    return 0;
}

TEST_F(LauncherPassTest, AWindowDrivingTheModelCommitsItsChoices) {
    write_text(dir() / "d1.cue", "x");
    write_text(dir() / "d2.cue", "x");
    s_.st.discs = {dir() / "d1.cue", dir() / "d2.cue"};
    s_.st.default_disc = DiscPath(dir() / "d1.cue");
    g_test_window = model_window;
    ASSERT_EQ(pass(), -1) << err_;
    EXPECT_EQ(g_script.calls, 1);
    EXPECT_EQ(read_text(dir() / "disc.cfg"), (dir() / "d2.cue").string() + "\n");
    EXPECT_EQ(read_text(dir() / "bios.cfg"), "\n");
    // settings.toml read back by an independent TOML reader.
    const std::string cmd =
        "/usr/bin/python3 -c 'import sys,tomllib; d=tomllib.load(open(sys.argv[1],\"rb\")); "
        "print(d[\"memcard\"][\"enable2\"], d[\"video\"][\"renderer\"], "
        "d[\"launcher\"][\"disc_selected\"] if \"disc_selected\" in d.get(\"launcher\", {}) else "
        "d.get(\"disc\", {}).get(\"selected\", \"-\"))' " +
        (dir() / "settings.toml").string();
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr) << read_text(dir() / "settings.toml");
    pclose(p);
    const PSXTovrelV4::UserSettings us = PSXTovrelV4::load_user_settings(dir() / "settings.toml");
    EXPECT_EQ(std::string(line).rfind("False ", 0), 0u) << line << read_text(dir() / "settings.toml");
    EXPECT_FALSE(us.enable2.value);
    EXPECT_EQ(us.disc_selected.value, 2);
}

// Without game.toml or settings.toml giving one, each port shows its
// setting's default dead zone (3277 raw, 10 percent), and a play saves it.
TEST_F(LauncherPassTest, PortsWithoutADeadZoneShowTheDefaultOne) {
    static int shown[4];
    g_script.result = 0;
    g_script.edit = [](TovrelLauncherCSettings &b) { std::copy(b.deadzone, b.deadzone + 4, shown); };
    ASSERT_EQ(pass(), -1) << err_;
    for (int p = 0; p < 4; p++) EXPECT_EQ(shown[p], 10) << p;
    const PSXTovrelV4::UserSettings us = PSXTovrelV4::load_user_settings(dir() / "settings.toml");
    EXPECT_EQ(us.pad_deadzone[3], launcher_deadzone_raw(10));
}

TEST_F(LauncherPassTest, AFailedSettingsWriteSaysSoInOneLineAndStartUpGoesOn) {
    fs::create_directory(dir() / "settings.toml");  // cannot be replaced by a file
    g_script.result = 0;
    g_script.disc_out = (dir() / "game.cue").string();
    ASSERT_EQ(pass(), -1);
    // The system's reason stays in the line.
    EXPECT_EQ(err_, "psxtovrel: the launcher's settings are not saved: cannot write " +
                        (dir() / "settings.toml").string() + ": Is a directory\n");
    EXPECT_TRUE(fs::exists(dir() / "bios.cfg"));  // the sidecars were written before the save
    EXPECT_TRUE(fs::exists(dir() / "disc.cfg"));
}

TEST_F(LauncherPassTest, ClosingTheLauncherEndsTheRunWithZero) {
    g_script.result = 1;
    g_script.edit = play_edits;
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(out_, "psxtovrel: launcher closed; exiting.\n");
    EXPECT_FALSE(fs::exists(dir() / "settings.toml"));
    EXPECT_FALSE(fs::exists(dir() / "bios.cfg"));
}

// A launcher closed by SIGTERM ends the run as the signal ends the game:
// with 128 + the signal, committing nothing. In a child process, as the stop
// request lasts for the life of the process.
TEST_F(LauncherPassTest, ALauncherClosedByASignalEndsWithItsCode) {
    g_script.result = 1;
    g_script.edit = play_edits;
    const ChildEnd end = run_child([&] {
        psx_crash_trace_install_handlers();
        raise(SIGTERM);  // as if sent while the window is open: the window then closes
        std::_Exit(pass());
    });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(dir() / "settings.toml"));
}

TEST_F(LauncherPassTest, NoWindowOrARelaunchCommitsNothing) {
    for (int result : {2, 3}) {
        g_script = Script{};
        g_script.result = result;
        g_script.edit = play_edits;
        g_script.disc_out = (dir() / "game.cue").string();
        EXPECT_EQ(pass(), -1) << result;
        EXPECT_EQ(g_script.calls, 1);
        EXPECT_EQ(g_video_win_w, 1280) << result;
        EXPECT_EQ(s_.cl.bios_path, "mine/SCPH1001.BIN");
        EXPECT_FALSE(s_.cl.disc_path) << result;
        for (const char *name : {"settings.toml", "bios.cfg", "disc.cfg"})
            EXPECT_FALSE(fs::exists(dir() / name)) << name << " after result " << result;
    }
}

// A rematch mounts what its own mods commit leaves in force: with no mod disc
// the stock disc goes back in, although the last session mounted a mod's disc
// cache; a disc the launcher names replaces the stock disc and is mounted.
TEST_F(LauncherPassTest, ARematchMountsTheDiscItsModsLeave) {
    ASSERT_TRUE(PSXTovrelV4::mod_runtime_effective_disc_path().empty());
    const struct {
        const char *answer;  // the launcher's disc; empty: as it was
        const char *mounted;
    } cases[] = {{"", "game.cue"}, {"other.cue", "other.cue"}};
    for (const auto &c : cases) {
        BootSession b;
        b.disc = DiscPath(dir() / "game.cue");
        b.mounted_disc = DiscPath(dir() / "mods" / "cache.bin");
        g_script = Script{};
        g_script.disc_out = c.answer[0] ? (dir() / c.answer).string() : "";
        testing::internal::CaptureStdout();
        const int rc = launcher_rematch(s_, b);
        out_ = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1) << out_;
        EXPECT_EQ(b.mounted_disc.path(), dir() / c.mounted) << c.answer;
        EXPECT_EQ(b.disc.path(), dir() / c.mounted) << c.answer;
    }
}

TEST_F(LauncherPassTest, TheDecisionFollowsItsOrder) {
    struct Case {
        bool forced, suppressed, headless, skip;
        const char *no_launcher;
        bool runs;
    } cases[] = {
        {false, false, false, false, nullptr, true}, {true, false, true, true, "1", true},
        {false, false, false, false, "0", false},    {false, false, false, false, "", false},
        {false, true, false, false, nullptr, false}, {false, false, true, false, nullptr, false},
        {false, false, false, true, nullptr, false},
    };
    for (const Case &c : cases) {
        ScopedEnv env("PSX_NO_LAUNCHER", c.no_launcher);
        CommandLine cl;
        cl.launcher_forced = c.forced;
        cl.launcher_suppressed = c.suppressed;
        cl.headless = c.headless;
        StartupState st;
        st.skip_launcher = c.skip;
        EXPECT_EQ(launcher_should_run(cl, st), c.runs) << c.forced << c.suppressed << c.headless << c.skip;
    }
    // Not run: the window is never asked.
    s_.cl.launcher_forced = false;
    s_.st.skip_launcher = true;
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(g_script.calls, 0);
}

// A window nobody can see is never opened unless --launcher asks for it: with
// no display named, or on SDL's offscreen or dummy driver, start-up goes on
// as after a window that did not open, saving nothing.
TEST_F(LauncherPassTest, WithoutADisplayOnlyAnExplicitLauncherOpens) {
    const struct Case {
        const char *display, *wayland, *driver;
        bool present;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},     {"", "", nullptr, false},        {":0", nullptr, nullptr, true},
        {nullptr, "wayland-0", nullptr, true},  {":0", nullptr, "x11", true},    {":0", nullptr, "offscreen", false},
        {":0", "wayland-0", "dummy", false},    {":0", nullptr, "DUMMY", false}, {":0", nullptr, "dummy,x11", false},
        {":0", nullptr, "x11,offscreen", true},
    };
    for (const Case &c : cases) {
        ScopedEnvs envs;
        envs.set("DISPLAY", c.display);
        envs.set("WAYLAND_DISPLAY", c.wayland);
        envs.set("SDL_VIDEODRIVER", c.driver);
        EXPECT_EQ(launcher_display_present(), c.present)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.driver ? c.driver : "-");
    }
    ScopedEnv display("DISPLAY", ":0");  // the fixture's driver is the dummy one
    s_.cl.launcher_forced = false;
    g_script.result = 0;
    g_script.edit = play_edits;
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(g_script.calls, 0);
    EXPECT_EQ(err_, "psxtovrel: no display, so the launcher is not opened (--launcher opens it anyway)\n");
    for (const char *name : {"settings.toml", "bios.cfg", "disc.cfg"}) EXPECT_FALSE(fs::exists(dir() / name)) << name;
    s_.cl.launcher_forced = true;
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(g_script.calls, 1) << "--launcher opens it on the dummy driver";
}

TEST(LauncherBlockTest, ValuesShownAndTakenBack) {
    for (auto [w, scale] : {std::pair{1000, 3}, {600, 1}, {0, 1}, {1920, 4}})
        EXPECT_EQ(launcher_window_scale(w), scale) << w;
    EXPECT_EQ(launcher_aspect_choice(32, 9), 0);
    EXPECT_EQ(launcher_aspect_choice(21, 9), 2);
    EXPECT_EQ(launcher_aspect_choice(16, 9), 1);
    EXPECT_EQ(launcher_deadzone_percent(3277), 10);
    EXPECT_EQ(launcher_deadzone_raw(10), 3276);

    PSXTovrelV4::UserSettings us;
    us.renderer.value = 0;
    us.aspect_ratio.value = {32, 9};
    TovrelLauncherCSettings blk;
    LauncherBlockInputs in;
    in.software_shown_as_opengl = true;  // software came from game.toml only
    launcher_fill_settings_block(blk, us, in);
    EXPECT_EQ(blk.mode_word, 2);
    EXPECT_EQ(blk.renderer, 1);
    EXPECT_EQ(blk.widescreen + blk.front_end_words[0], 0);
    EXPECT_EQ(blk.aspect, 0);
    in.software_shown_as_opengl = false;
    launcher_fill_settings_block(blk, us, in);
    EXPECT_EQ(blk.renderer, 0);
}

// Every setting the front end owns goes through the block, the launcher's
// model and back unchanged, and what the model's operations change is what
// the front end reads.
TEST(LauncherBlockTest, EverySettingSurvivesTheLauncherModel) {
    PSXTovrelV4::UserSettings us;
    auto set = [](auto &setting, auto value) {
        setting.set = true;
        setting.value = value;
    };
    set(us.renderer, 2);
    set(us.supersampling, 3);
    set(us.window_width, 1280);
    set(us.antialiasing, false);
    set(us.texture_filtering, 1);
    set(us.fmv_filter, 2);
    set(us.vsync, -1);
    set(us.geometry_correction, true);
    set(us.perspective_texturing, true);
    set(us.crt_filter, 3);
    set(us.fullscreen, 2);
    set(us.frame_interpolation, true);
    set(us.frame_interpolation_fps, 144);
    set(us.rewind, true);
    set(us.rewind_depth, 150);
    set(us.rewind_interval, 8);
    set(us.rewind_pad, 1003);
    set(us.save_state_menu_pad, 5);
    set(us.fast_forward_pad, 0);
    set(us.fast_forward_toggle_pad, 1100);
    set(us.spu_hq, true);
    set(us.frequency, 48000);
    set(us.skip_launcher, true);
    set(us.bios_path, fs::path("/bios/SCPH1001.BIN"));
    set(us.player_name, std::string("Ann"));
    set(us.card1, fs::path("/cards/a.mcd"));
    set(us.card2, fs::path("/cards/b.mcd"));
    set(us.enable1, true);
    set(us.enable2, false);
    set(us.multitap, true);
    set(us.multitap_analog, false);
    set(us.aspect_ratio, std::pair{16, 9});
    const std::string guid = "03000000de280000ff11000001000000";
    us.pad_device = {"keyboard", guid, "gamepad", "none", "none"};
    us.pad_mode = {2, 1, 2, 1, 1};
    const int dz = launcher_deadzone_raw(25);
    us.pad_deadzone = {dz, dz, launcher_deadzone_raw(40), dz, dz};

    StartupState st;
    st.discs = {"/g/disc1.cue", "/g/disc2.cue"};
    st.languages = {{"en", "English"}, {"de", "Deutsch"}};
    LauncherBlockInputs in;
    in.offer_vulkan = true;
    in.language_index = 1;
    in.selected_disc = 2;
    TovrelLauncherCSettings blk;
    launcher_fill_settings_block(blk, us, in);

    auto m = std::make_unique<LauncherModel>();
    std::memcpy(&m->settings, &blk, sizeof blk);
    TovrelLauncherCSettings back;
    std::memset(&back, 0xA5, sizeof back);
    launcher_model_commit(m.get(), &back);
    EXPECT_EQ(std::memcmp(&back, &blk, sizeof blk), 0);

    PSXTovrelV4::UserSettings got;
    launcher_read_settings_block(back, got, {&st, ""});
    EXPECT_EQ(got.renderer.value, 2);
    EXPECT_EQ(got.supersampling.value, 3);
    EXPECT_EQ(got.window_width.value, 1280);
    EXPECT_FALSE(got.antialiasing.value);
    EXPECT_EQ(got.texture_filtering.value, 1);
    EXPECT_EQ(got.fmv_filter.value, 2);
    EXPECT_EQ(blk.vsync, 3) << "adaptive";
    EXPECT_EQ(got.vsync.value, -1);
    EXPECT_TRUE(got.geometry_correction.value && got.perspective_texturing.value);
    EXPECT_EQ(got.crt_filter.value, 3);
    EXPECT_EQ(got.fullscreen.value, 2);
    EXPECT_TRUE(got.frame_interpolation.value);
    EXPECT_EQ(got.frame_interpolation_fps.value, 144);
    EXPECT_TRUE(got.rewind.value);
    EXPECT_EQ(got.rewind_depth.value, 150);
    EXPECT_EQ(got.rewind_interval.value, 8);
    EXPECT_EQ(got.rewind_pad.value, 1003);
    EXPECT_EQ(got.save_state_menu_pad.value, 5);
    EXPECT_EQ(got.fast_forward_toggle_pad.value, 1100);
    EXPECT_TRUE(got.spu_hq.value);
    EXPECT_EQ(got.frequency.value, 48000);
    EXPECT_TRUE(got.skip_launcher.value);
    EXPECT_EQ(got.player_name.value, "Ann");
    EXPECT_EQ(got.card1.value, fs::path("/cards/a.mcd"));
    EXPECT_EQ(got.card2.value, fs::path("/cards/b.mcd"));
    EXPECT_TRUE(got.enable1.value);
    EXPECT_FALSE(got.enable2.value);
    EXPECT_TRUE(got.multitap.value);
    EXPECT_EQ(got.aspect_ratio.value, std::pair(16, 9));
    EXPECT_EQ(got.language.value, "de");
    EXPECT_EQ(got.disc_selected.value, 2);
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(got.pad_device[p], us.pad_device[p]) << p;
        EXPECT_EQ(got.pad_mode[p], us.pad_mode[p]) << p;
        EXPECT_EQ(got.pad_deadzone[p], us.pad_deadzone[p]) << p;
    }

    // The model's operations write the fields the front end reads.
    launcher_model_cycle_window_size(m.get());
    launcher_model_cycle_aa(m.get());
    launcher_model_cycle_deadzone_pct(m.get());
    launcher_model_cycle_freq(m.get());
    m->vsync_offered = true;
    launcher_model_cycle_vsync(m.get());
    launcher_model_commit(m.get(), &back);
    launcher_read_settings_block(back, got, {&st, ""});
    EXPECT_EQ(got.window_width.value, 1600);
    EXPECT_TRUE(got.antialiasing.value);
    EXPECT_EQ(got.pad_deadzone[0], launcher_deadzone_raw(30));
    EXPECT_EQ(got.pad_deadzone[1], launcher_deadzone_raw(30));
    EXPECT_EQ(got.frequency.value, 32040);
    EXPECT_EQ(got.vsync.value, 1) << "Adaptive goes on to On";
}

TEST(LauncherBlockTest, NetplaySlotsFromTheLaunchRecord) {
    struct Case {
        int slot_count, lobby, local, players, want_slots, want_players;
    } cases[] = {{0, 0, 3, 2, 4, 4}, {2, 0, 0, 2, 2, 2}, {2, 0, 2, 2, 3, 2}, {6, 0, 0, 2, 4, 6}, {1, 3, 0, 2, 3, 1}};
    for (const Case &c : cases) {
        TovrelLauncherCNetplayLaunch r{};
        r.requested = 1;
        r.slot_count = c.slot_count;
        r.lobby_player_count = c.lobby;
        r.local_slot = c.local;
        snprintf(r.peer_address, sizeof r.peer_address, "10.0.0.2:7777");
        PsxNetplayConfig cfg{};
        launcher_netplay_config(r, c.players, cfg);
        EXPECT_EQ(cfg.enabled, 1);
        EXPECT_EQ(cfg.slot_count, c.want_slots) << c.slot_count << "/" << c.lobby << "/" << c.local;
        EXPECT_EQ(cfg.player_count, c.want_players) << c.slot_count << "/" << c.lobby << "/" << c.local;
        EXPECT_STREQ(cfg.peer, "10.0.0.2:7777");
    }
}

}  // namespace
}  // namespace psx_test
