// The keys a player reaches PLAY with, and the signals that end the
// launcher: the focus is on PLAY from the first frame, Enter presses like
// Space, Backspace brings the focus back to PLAY from another view, and a
// SIGTERM or SIGINT closes the window as a close request does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/crash/psx_stop.h"
#include "launcher/platform/launcher_debug.h"
#include "tests/launcher/launcher_window_fixture.h"

namespace psx_test {
namespace {

// The first key pressed plays a verified disc: nothing needs a click or an
// arrow first.
TEST_F(LauncherWindowTest, TheFirstKeyPressesPlay) {
    struct Case {
        const char *what, *script;
    } cases[] = {
        {"Space", "wait:1;key:space;wait:3"},
        {"Enter", "wait:1;key:return;wait:3"},
        {"the keypad's Enter", "wait:1;key:keypad enter;wait:3"},
        {"Backspace in Settings, then Enter", "view:settings;wait:2;key:backspace;wait:2;key:return;wait:3"},
    };
    game.disc_verify_cb = verified_disc;
    const std::string disc = (dir() / "game.cue").string();
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    for (const Case &c : cases) {
        envs.set("LNG_SCRIPT", c.script);
        launcher_debug_rewind();
        int result = -1;
        if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
        EXPECT_EQ(result, 0) << c.what << ": played";
        EXPECT_EQ(out_path, disc) << c.what;
    }
}

// Enter in a text field is the field's own: it does not press PLAY.
TEST_F(LauncherWindowTest, EnterInATextFieldDoesNotPlay) {
    game.disc_verify_cb = verified_disc;
    game.player_count = 2;
    game.netplay_enabled = 1;
    const std::string disc = (dir() / "game.cue").string();
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    launcher_debug_set_frame_hook([](LauncherModel *m, int frame) {
        if (frame == 1) m->name_prompt_open = true;  // the "Player Name" modal, its field focused
    });
    envs.set("LNG_SCRIPT", "wait:4;key:a;wait:2;key:return;wait:4");
    int result = -1;
    if (!run(result, disc.c_str())) GTEST_SKIP() << "no launcher window on this machine";
    EXPECT_EQ(result, 1) << "closed by the script's end, not played";
}

// The signal, sent to the process while the window is open.
int g_signal = 0;
int g_frames = 0;
void send_signal(LauncherModel *, int frame) {
    g_frames = frame;
    if (frame == 3) kill(getpid(), g_signal);
}

// SIGTERM and SIGINT close the launcher within a few frames, without
// playing; the stop request stays for the front end to end the process
// with. Each runs in a process of its own (this program again), since the
// request lasts for the life of the process.
TEST(LauncherStopSignalTest, EndsTheLauncher) {
    if (const char *inner = std::getenv("LAUNCHER_STOP_INNER"); inner && inner[0]) {
        ScopedEnvs envs;
        envs.set("SDL_VIDEODRIVER", "offscreen");
        envs.set("LNG_SCRIPT", nullptr);
        psx_crash_trace_install_handlers();
        g_signal = std::atoi(inner);
        launcher_debug_set_frame_hook(send_signal);
        TovrelLauncherCSettings block{};
        const int result = tovrel_launcher_run_window("Launcher", &block, nullptr, nullptr, nullptr, nullptr, 0);
        launcher_debug_set_frame_hook(nullptr);
        if (result == 2) GTEST_SKIP() << "no launcher window on this machine";
        EXPECT_EQ(result, 1) << "closed, not played";
        EXPECT_LT(g_frames, 10) << "ended within a few frames of the signal";
        EXPECT_EQ(psx_stop_requested(), g_signal);
        return;
    }
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (int signo : {SIGTERM, SIGINT}) {
        char tmpl[] = "/tmp/launcher-stop-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string folder = tmpl;
        // A launcher that does not end would run on: the run is cut at 60 s.
        const std::string cmd = "cd '" + folder + "' && LAUNCHER_STOP_INNER=" + std::to_string(signo) +
                                " timeout -k 5 60 '" + self +
                                "' --gtest_filter=LauncherStopSignalTest.* > inner.log 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << signo << "\n" << read_text(folder + "/inner.log");
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace psx_test
