#pragma once
// What the launcher window tests share: a captured picture, the session
// fixture (offscreen driver, or an X server of the test's own), and the record of
// the views the frame hook saw.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <utility>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings/user_settings.h"
#include "frontend/launcher/launcher_block.h"
#include "launcher/model/launcher_model.h"
#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/tovrel_launcher_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace psx_test {

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

inline Picture load_png(const std::string &path) {
    Picture p;
    int n = 0;
    unsigned char *px = stbi_load(path.c_str(), &p.w, &p.h, &n, 3);
    if (px) {
        p.rgb.assign(px, px + size_t(p.w) * size_t(p.h) * 3);
        stbi_image_free(px);
    }
    return p;
}

inline bool gl_required() {
    const char *v = std::getenv("PSX_REQUIRE_GL");
    return v && v[0] == '1';
}

// Compares tile by tile: a pixel differs when a channel is off by more than
// 12, and a 16 x 16 tile with more than kTileSlack differing pixels fails.
// The pictures come from one renderer (Mesa's llvmpipe), so they match
// exactly; the slack takes a stray antialiased pixel, while one changed
// word ("Off" to "On") or one ticked box changes well over a hundred pixels
// in a tile or two. On a difference a diff picture (differing pixels red,
// failing tiles outlined) is written beside the capture.
constexpr int kTile = 16, kTileSlack = 6;
inline void expect_like_reference(const std::string &made, const std::string &reference, const std::string &diff) {
    const Picture a = load_png(made), b = load_png(reference);
    ASSERT_GT(a.w, 0) << made;
    ASSERT_GT(b.w, 0) << "no reference " << reference << " (scripts/update_launcher_references.sh makes them)";
    ASSERT_EQ(a.w, b.w) << reference;
    ASSERT_EQ(a.h, b.h) << reference;
    std::vector<unsigned char> out(a.rgb.size());
    const int tiles_x = (a.w + kTile - 1) / kTile, tiles_y = (a.h + kTile - 1) / kTile;
    std::vector<int> per_tile(size_t(tiles_x) * size_t(tiles_y));
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            const size_t i = (size_t(y) * size_t(a.w) + size_t(x)) * 3;
            bool differs = false;
            for (int c = 0; c < 3; c++) differs = differs || std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > 12;
            per_tile[size_t(y / kTile) * size_t(tiles_x) + size_t(x / kTile)] += differs;
            out[i] = differs ? 255 : a.rgb[i] / 3;
            out[i + 1] = differs ? 0 : a.rgb[i + 1] / 3;
            out[i + 2] = differs ? 0 : a.rgb[i + 2] / 3;
        }
    int failing = 0, first_x = -1, first_y = -1;
    for (int ty = 0; ty < tiles_y; ty++)
        for (int tx = 0; tx < tiles_x; tx++) {
            if (per_tile[size_t(ty) * size_t(tiles_x) + size_t(tx)] <= kTileSlack) continue;
            if (!failing++) first_x = tx * kTile, first_y = ty * kTile;
            for (int k = 0; k < kTile; k++)
                for (const auto &[x, y] :
                     {std::pair{tx * kTile + k, ty * kTile}, std::pair{tx * kTile, ty * kTile + k}})
                    if (x < a.w && y < a.h) {
                        unsigned char *px = &out[(size_t(y) * size_t(a.w) + size_t(x)) * 3];
                        px[0] = px[1] = 255, px[2] = 0;
                    }
        }
    if (failing) {
        stbi_write_png(diff.c_str(), a.w, a.h, 3, out.data(), a.w * 3);
        ADD_FAILURE() << made << " differs from " << reference << " in " << failing << " tiles of " << kTile << " px"
                      << " (the first at " << first_x << "," << first_y << "); diff: " << diff;
    }
}

// Runs this program's tests `filter` on an X server of their own (Xvfb), which
// capture into the folder LAUNCHER_XVFB_INNER names, then compares each
// capture `name`.png with the reference view_`name`.png (PSX_UPDATE_GOLDEN=1
// rewrites them).
inline void check_shots_under_xvfb(const char *filter, const std::vector<std::string> &names) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    char tmpl[] = "/tmp/launcher-shots-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    const XvfbServer x("1920x1200x24");
    ASSERT_TRUE(x.up()) << x.error();
    const std::string cmd = "cd " + folder + " && DISPLAY=" + x.display() + " LAUNCHER_XVFB_INNER=" + folder + " '" +
                            self + "' --gtest_filter=" + filter + " > " + folder + "/inner.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(folder + "/inner.log");
    const char *update = std::getenv("PSX_UPDATE_GOLDEN");
    for (const std::string &name : names) {
        const std::string made = folder + "/" + name + ".png";
        const std::string reference = std::string(PSX_LAUNCHER_GOLDEN_DIR) + "/view_" + name + ".png";
        if (update && std::strcmp(update, "1") == 0)
            std::filesystem::copy_file(made, reference, std::filesystem::copy_options::overwrite_existing);
        expect_like_reference(made, reference, folder + "/" + name + "_diff.png");
    }
    if (!testing::Test::HasFailure()) std::filesystem::remove_all(folder);
}

// Under the X server of check_shots_under_xvfb: one launcher session per
// shot (`session(i, envs, disc)` runs shot i on the stand-in disc), with SDL
// kept up between the sessions as the front end keeps it.
template <typename Session>
void run_shot_sessions(const char *inner, size_t count, Session session) {
    ScopedEnvs envs;
    envs.set("SDL_VIDEODRIVER", "x11");
    const std::string disc = std::string(inner) + "/game.cue";
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    tovrel_launcher_set_preserve_sdl(1);
    for (size_t i = 0; i < count; i++) session(i, envs, disc);
    tovrel_launcher_set_preserve_sdl(0);
    SDL_Quit();
    launcher_debug_rewind();
}

// A disc check that finds every disc verified.
inline int verified_disc(const char *, TovrelLauncherCDiscVerify *out) {
    out->status = 1;
    out->header_readable = 1;
    return 1;
}

// The block the front end hands over on a first run: its defaults.
inline TovrelLauncherCSettings front_end_defaults() {
    TovrelLauncherCSettings block;
    launcher_fill_settings_block(block, PSXTovrelV4::UserSettings(), LauncherBlockInputs{});
    return block;
}

// The demo's display, audio and input capabilities, as the front end offers them.
inline void offer_demo_capabilities(TovrelLauncherCGameInfo &game) {
    for (int32_t TovrelLauncherCGameInfo::*f :
         {&TovrelLauncherCGameInfo::window_size_offered, &TovrelLauncherCGameInfo::renderer_offered,
          &TovrelLauncherCGameInfo::supersampling_offered, &TovrelLauncherCGameInfo::aa_offered,
          &TovrelLauncherCGameInfo::texture_filter_offered, &TovrelLauncherCGameInfo::fmv_filter_offered,
          &TovrelLauncherCGameInfo::screen_kind_offered, &TovrelLauncherCGameInfo::rewind_offered,
          &TovrelLauncherCGameInfo::vsync_offered, &TovrelLauncherCGameInfo::perspective_offered,
          &TovrelLauncherCGameInfo::audio_offered, &TovrelLauncherCGameInfo::pad_modes_offered,
          &TovrelLauncherCGameInfo::analog_allowed, &TovrelLauncherCGameInfo::block_binds_offered})
        game.*f = 1;
}

// The game the screenshots show.
inline TovrelLauncherCGameInfo shot_game(int (*disc_verify)(const char *, TovrelLauncherCDiscVerify *)) {
    TovrelLauncherCGameInfo game{};
    game.title = "Test Game";
    game.console_name = "PLAYSTATION";
    game.console_id = "psx";
    game.disc_verify_cb = disc_verify;
    game.media_noun = "Disc";
    return game;
}

// A screenshot test: under the X server of check_shots_under_xvfb
// (LAUNCHER_XVFB_INNER names the capture folder) `capture(folder)` takes
// every shot; otherwise this program's tests `filter` run on an Xvfb of their
// own and each of `shots` (by its `name`) is compared with its reference.
template <typename Shot, size_t N, typename Capture>
void check_screenshots(const char *filter, const Shot (&shots)[N], Capture capture) {
    const char *inner = std::getenv("LAUNCHER_XVFB_INNER");
    if (inner && inner[0]) {
        capture(inner);
        return;
    }
    std::vector<std::string> names;
    for (const Shot &shot : shots) names.push_back(shot.name);
    check_shots_under_xvfb(filter, names);
}

// The same over launcher sessions (run_shot_sessions): each shot runs
// `session(shot, disc)` with the launcher script `shot.script`, then the
// capture and quit.
template <typename Shot, size_t N, typename Session>
void check_session_shots(const char *filter, const Shot (&shots)[N], Session session) {
    check_screenshots(filter, shots, [&](const char *inner) {
        run_shot_sessions(inner, N, [&](size_t i, ScopedEnvs &envs, const std::string &disc) {
            const Shot &shot = shots[i];
            const std::string script = std::string(shot.script) + ";shot:" + inner + "/" + shot.name + ".png;quit";
            envs.set("LNG_SCRIPT", script.c_str());
            launcher_debug_rewind();
            session(shot, disc);
        });
    });
}

// A shot whose frame hook sets the view up.
struct HookShot {
    const char *name;
    LauncherFrameHook hook;
    const char *script = "wait:4";
};

// check_session_shots over such shots, on the game shot_game gives with the
// mods of `mods` (may be null).
template <size_t N>
void check_hook_shots(const char *filter, const HookShot (&shots)[N],
                      const TovrelLauncherCModProvider *mods = nullptr) {
    check_session_shots(filter, shots, [&](const HookShot &shot, const std::string &disc) {
        launcher_debug_set_frame_hook(shot.hook);
        TovrelLauncherCGameInfo game = shot_game(verified_disc);
        game.mods = mods;
        TovrelLauncherCSettings block = front_end_defaults();
        EXPECT_EQ(tovrel_launcher_run_window("Launcher", &block, &game, nullptr, disc.c_str(), nullptr, 0), 1)
            << shot.name;
    });
    launcher_debug_set_frame_hook(nullptr);
}

// What the hooks saw: the view of each frame.
inline std::vector<int> g_views;
inline void record_view(LauncherModel *m, int) { g_views.push_back(m->view); }

class LauncherWindowTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        envs.set("SDL_VIDEODRIVER", std::getenv("LAUNCHER_XVFB_INNER") ? "x11" : "offscreen");
        envs.set("LNG_FORCE_USABLE_BOUNDS", std::getenv("LAUNCHER_XVFB_INNER") ? nullptr : "1920x1040");
        envs.set("LNG_SCRIPT", nullptr);
        envs.set("LNG_SMOKE_FRAMES", nullptr);
        launcher_debug_rewind();
        g_views.clear();
        game.title = "Test Game";
        game.console_name = "PLAYSTATION";
        game.console_id = "psx";
        config = (dir() / "config.ini").string();
        keybinds = (dir() / "keybinds.ini").string();
        game.config_ini_path = config.c_str();
        game.keybinds_ini_path = keybinds.c_str();
        std::memset(&block, 0, sizeof block);
    }
    void TearDown() override {
        launcher_debug_set_frame_hook(nullptr);
        launcher_debug_rewind();
        envs.clear();
        TempDirTest::TearDown();
    }
    // Runs a session with the game file `rom` (may be null); false (after
    // skipping or failing) when no window opens.
    bool run(int &result, const char *rom = nullptr) {
        char out[1024] = "unchanged";
        result = tovrel_launcher_run_window("Launcher test", &block, &game, nullptr, rom, out, sizeof out);
        out_path = out;
        if (result != 2) return true;
        if (gl_required()) ADD_FAILURE() << "PSX_REQUIRE_GL is set, but the launcher window did not open";
        return false;
    }
    ScopedEnvs envs;
    TovrelLauncherCGameInfo game{};
    TovrelLauncherCSettings block{};
    std::string config, keybinds, out_path;
};

}  // namespace psx_test
