// A rematch pass (the second and later boots of one process): its lines, and
// what only the first pass does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "devices/sio/memcard.h"
#include "frontend/boot/boot_session.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup.h"
#include "gpu/processor/gpu_backend.h"
#include "runtime/bios_hle/bios_hle.h"
#include "tests/boot/program_fixture.h"

namespace psx_test {
namespace {

// Each test stores a BIOS path in boot_ and calls pass(), which runs boot_pass on the shared s_
// and returns what it printed for text checks. SetUp has to run first, because it sets the session
// count to 1 and so makes the pass under test the second one. TearDown undoes process-wide state
// such as the HLE set-up, the memory card slots and the graphics backend, so that one test's boot
// does not reach the next.
class BootPassTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A skip in the base class returns only from its own SetUp, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        frontend_config_reset();
        g_headless = 1;
        runtime_paths_set_notice_box([](NoticeKind, const std::string &, const std::string &) {});
        s_.exe_dir = dir();
        s_.st.state_dir = (dir() / "state").string();
        s_emu_session = 1;  // the first pass has run
    }
    void TearDown() override {
        psx_bios_hle_configure(0, 0);
        memcard_init_slots(nullptr, nullptr);
        gr_set_backend(0);
        host_teardown();
        runtime_paths_set_notice_box({});
        frontend_config_reset();
        ProgramTest::TearDown();
    }
    std::string pass(int expected) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // EXPECT lets a wrong code fall through to the next line, which ends both captures; one
        // left open would abort the next test that captures.
        EXPECT_EQ(boot_pass(s_, boot_), expected);
        // stdout comes first whatever the real order was, so a test can search this text but
        // cannot tell the order of lines across the two streams.
        return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }
    Startup s_;
    BootSession boot_;
};

TEST_F(BootPassTest, ARematchSaysSoAndStartsNoSecondHeartbeat) {
    boot_.bios = PSX_OPENBIOS_BUNDLED;
    const std::string out = pass(-1);
    EXPECT_EQ(s_emu_session, 2u);
    EXPECT_NE(out.find("psxtovrel runtime: loading BIOS from " + boot_.bios.string() + " (rematch)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxtovrel: rematch BIOS activated id=OPENBIOS bundled=1 deliver_event_ret=0x"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxtovrel runtime: executing from PC=0xBFC00000\n"), std::string::npos);
    // The heartbeat would have written its file by now had the pass started it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(std::filesystem::exists(dir() / "psx_freeze_heartbeat.json"));
}

TEST_F(BootPassTest, ABiosThatNoLongerValidatesEndsTheRematch) {
    // 512 * 1024 bytes is the size of a console BIOS ROM, so a check of the size alone would
    // accept this file; its contents have to be refused.
    write_file(dir() / "bad.bin", std::vector<uint8_t>(512 * 1024, 0x5A));
    boot_.bios = dir() / "bad.bin";
    const std::string out = pass(1);
    EXPECT_NE(out.find("psxtovrel: BIOS activate failed for " + boot_.bios.string() + " (rematch)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("executing from PC"), std::string::npos);
}

}  // namespace
}  // namespace psx_test
