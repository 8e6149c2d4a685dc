// The whole start-up in order and the overlay worker thread with its
// exception slot, which the boot's preparation joins.
#include <atomic>
#include <stdexcept>
#include <string>

#include "frontend/boot/boot_session.h"
#include "frontend/startup/startup.h"
#include "tests/frontend/startup_fixture.h"

namespace psx_test {
namespace {

using StartupRunTest = StartupTest;

// No start-up function is called here: the values are those that the fixture's
// frontend_config_reset puts in place.
TEST_F(StartupRunTest, InitialValuesBeforeAnyFileIsRead) {
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_EQ(g_offline_pad_count, 2);
    EXPECT_EQ(g_hotkey_pad_rewind, 1272);
    EXPECT_EQ(g_fmv_skip_end_total, 3);
    EXPECT_EQ(s_picker_game_name, "PSXTovrel");
    EXPECT_EQ(s_bundled_bios_rel, "bios/openbios.bin");
    // The period the presenters have always used for 59.94 Hz, kept as written.
    EXPECT_EQ(g_frame_period_ms, 16.683350016683352);
    // Both periods are compared exactly, without a tolerance. A period worked out by another
    // formula can differ in its last digit and fail.
    EXPECT_EQ(g_guest_frame_period_ms, 16.683350016683352);
}

TEST_F(StartupRunTest, AGameWithAnOverlayCacheRunsTheWorkerBeforeTheBoot) {
    // The overlay_cache line is what makes start-up launch the worker.
    write_game(head() + "[runtime]\noverlay_cache = true\n[video]\nvsync = \"off\"\n");
    const std::string game = (dir() / "game.toml").string();
    const char *argv[] = {"psxtovrel", "--game", game.c_str(), "--headless", "--renderer", "software"};
    Startup s;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A result of -1 means that start-up is through and the program goes on to the boot; 0 or more
    // would be an exit code, as the 1 for a broken game file below.
    const int code = startup_run(6, argv, s);
    EXPECT_TRUE(s.overlay_worker.started());
    // Join before reading the captured output, so that the worker can no longer be writing to it.
    // A null result means that it ended without an exception.
    EXPECT_EQ(s.overlay_worker.join(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(g_headless, 1);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(s.cl.renderer_override, 0);
    EXPECT_NE(out.find("psxtovrel: loaded game config " + game), std::string::npos);
    EXPECT_NE(out.find("psxtovrel: additive overlay capture store = "), std::string::npos) << out;
}

TEST_F(StartupRunTest, AWorkerFailureComesBackThroughTheSlot) {
    Startup s;
    std::atomic<bool> ran{false};
    // An exception that leaves a thread's function ends the whole process, so the worker has to
    // catch this one and keep it in its slot until the join.
    s.overlay_worker.start([&ran] {
        ran = true;
        throw std::runtime_error("overlay capture path exceeds runtime limit");
    });
    BootSession boot;
    testing::internal::CaptureStderr();
    // The preparation joins the worker first and turns the stored exception into a message and the
    // exit code 1.
    EXPECT_EQ(boot_prepare(s, boot), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxtovrel: overlay cache init failed: overlay capture path exceeds runtime limit\n");
    EXPECT_TRUE(ran);
    // A worker that finishes leaves the slot empty.
    OverlayWorkerThread worker;
    worker.start([] {});
    EXPECT_EQ(worker.join(), nullptr);
}

TEST_F(StartupRunTest, ABrokenGameTomlEndsStartUpWithOne) {
    // The table header is not closed, so the file fails as TOML before any of its values can be
    // looked at.
    write_game("[game\n");
    const std::string game = (dir() / "game.toml").string();
    const char *argv[] = {"psxtovrel", "--game", game.c_str()};
    Startup s;
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup_run(3, argv, s), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("psxtovrel: failed to load --game " + game + ": "),
              std::string::npos);
    // The failure comes before the worker is launched, so the caller has no thread to join on this
    // path.
    EXPECT_FALSE(s.overlay_worker.started());
}

}  // namespace
}  // namespace psx_test
