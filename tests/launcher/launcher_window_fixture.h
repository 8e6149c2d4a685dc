#pragma once
// What the launcher window tests share: a captured picture, the session
// fixture (offscreen driver, or the X server of xvfb-run), and the record of
// the views the frame hook saw.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/tovrel_launcher_window.h"
#include "tests/support/temp_dir.h"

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
        if (result != 2)
            return true;
        if (gl_required())
            ADD_FAILURE() << "PSX_REQUIRE_GL is set, but the launcher window did not open";
        return false;
    }
    ScopedEnvs envs;
    TovrelLauncherCGameInfo game{};
    TovrelLauncherCSettings block{};
    std::string config, keybinds, out_path;
};

}  // namespace psx_test
