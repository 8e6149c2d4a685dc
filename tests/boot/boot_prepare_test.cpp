// The preparation re-applies the command line over what the mods changed.
#include <gtest/gtest.h>

#include <string>

#include "frontend/boot/boot_session.h"
#include "frontend/present/adaptive_view.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup.h"

namespace {

// Each test fills a Startup, lets prepare() run boot_prepare on it and then checks the settings,
// the video globals or the printed lines. The video options are process-wide, so they are reset
// before and after a test, and a test sets its own values only after that reset. Without a bundled
// BIOS the tests are skipped, since the preparation would not get as far as the mods.
class BootPrepareTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef PSX_BOOT_HAS_BIOS
        GTEST_SKIP() << "built without the guest toolchain: no bundled BIOS (the mods follow the BIOS step)";
#endif
        frontend_config_reset();
        g_headless = 1;
        // An empty callback takes the place of the notice box, so a notice cannot hold up the test
        // run.
        runtime_paths_set_notice_box([](NoticeKind, const std::string &, const std::string &) {});
    }
    void TearDown() override {
        runtime_paths_set_notice_box({});
        frontend_config_reset();
        adaptive_view_reset();
    }
    // Runs the preparation; returns what it printed on stdout.
    std::string prepare(Startup &s, BootSession &boot) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int code = boot_prepare(s, boot);  // the BIOS step finds the bundled BIOS
        // stderr is kept apart and shown only when the code is not -1; the caller gets stdout
        // alone.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, -1) << err;
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(BootPrepareTest, TheCommandLineWinsOverTheMods) {
    Startup s;
    s.exe_dir = "/prog/bin";
    // Relative and with a parent step on purpose: joined to exe_dir it is
    // /prog/bin/saves/../cards, which has to come out as /prog/bin/cards.
    s.cl.memcard_dir = "saves/../cards";
    s.cl.renderer_override = 0;
    s.cl.window_title = "From the command line";
    s.st.card1 = "/elsewhere/one.mcd";
    s.st.card2 = "/elsewhere/two.mcd";
    s.st.state_dir = "/from/settings";
    // The opposite of the override above, so the 0 checked below can only come from the command
    // line being applied again.
    g_video_renderer = 1;
    BootSession boot;
    prepare(s, boot);
    EXPECT_EQ(*s.st.state_dir, "/prog/bin/cards");
    // The folder from the command line also clears both single card paths, which would otherwise
    // still point elsewhere.
    EXPECT_FALSE(s.st.card1);
    EXPECT_FALSE(s.st.card2);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(s.st.window_title, "From the command line");
    EXPECT_FALSE(boot.netplay);
}

// A netplay match in a split-screen game: the preparation applies the game's
// local viewport aspect (here adaptive, from 16:9 up to 21:9); offline it
// changes nothing.
TEST_F(BootPrepareTest, ANetplayMatchTakesTheGamesLocalViewportAspect) {
    for (const bool netplay : {false, true}) {
        // Needed in each round: the preparation changes the video globals, and the round with
        // netplay must start from the same defaults as the one without.
        frontend_config_reset();
        g_netplay_local_viewport = 1;
        g_netplay_local_viewport_aspect = 3;
        Startup s;
        s.net.enabled = netplay;
        BootSession boot;
        const std::string out = prepare(s, boot);
        EXPECT_EQ(out.find("psxtovrel: mod selected fixed display aspect 16:9\n") != std::string::npos, netplay) << out;
        EXPECT_EQ(
            out.find("psxtovrel: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n") !=
                std::string::npos,
            netplay)
            << out;
        EXPECT_EQ(g_ws_adaptive_view, netplay);
        // 16 is the initial 16:9 of the adaptive view; offline the default 4:3 stays.
        EXPECT_EQ(g_video_aspect_num, netplay ? 16 : 4);
    }
}

}  // namespace
