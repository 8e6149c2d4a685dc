// The preparation re-applies the command line over what the mods changed.
#include <gtest/gtest.h>

#include "frontend/boot_session.h"
#include "frontend/frontend_config.h"
#include "frontend/runtime_paths.h"
#include "frontend/startup.h"

namespace {

class BootPrepareTest : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_config_reset();
        g_headless = 1;
        runtime_paths_set_notice_box([](NoticeKind, const std::string &, const std::string &) {});
    }
    void TearDown() override {
        runtime_paths_set_notice_box({});
        frontend_config_reset();
    }
};

TEST_F(BootPrepareTest, TheCommandLineWinsOverTheMods) {
    Startup s;
    s.exe_dir = "/prog/bin";
    s.cl.memcard_dir = "saves/../cards";
    s.cl.renderer_override = 0;
    s.cl.window_title = "From the command line";
    s.st.card1 = "/elsewhere/one.mcd";
    s.st.card2 = "/elsewhere/two.mcd";
    s.st.state_dir = "/from/settings";
    g_video_renderer = 1;
    BootSession boot;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    boot_prepare(s, boot);  // the BIOS step may or may not find one here
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(*s.st.state_dir, "/prog/bin/cards");
    EXPECT_FALSE(s.st.card1);
    EXPECT_FALSE(s.st.card2);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(s.st.window_title, "From the command line");
    EXPECT_FALSE(boot.netplay);
}

}  // namespace
