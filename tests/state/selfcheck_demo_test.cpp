// The self-check on the running demo, driven like the frame body drives it
// (mashed pad 0, frame end, load after the present): the demo replays exactly
// and every window passes; with a device that reads the host's clock the
// replays differ and the windows fail, so the check is seen to catch it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "frontend/frame/pad_sampling.h"
#include "runtime/bus/memory.h"
#include "state/selfcheck/psx_selfcheck.h"
#include "tests/state/host_clock_device.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_harness.h"

namespace psx_test {
namespace {

constexpr uint64_t kGameStartsAt = 300;  // the demo runs its scene by then
constexpr uint64_t kVblanks = 960;       // one window: from frame 900, 8 recorded and 3 x 8 replayed

// One frame end of the body: mashed pad 0 unless replaying, the frame-end step,
// then the load that follows the present.
void frame_end(uint64_t vblank) {
    if (vblank == kGameStartsAt) s_game_started = 1;
    uint16_t word = 0;
    if (!psx_selfcheck_replay_input() && psx_selfcheck_mash_override(&word)) set_pad_word_noted(0, word);
    psx_selfcheck_finish_frame(0);
    psx_selfcheck_flush_load();
}

class SelfcheckDemo : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        for (auto [name, value] : {std::pair{"PSX_RB_SELFCHECK", "1"},
                                   {"PSX_RB_SELFCHECK_INTERVAL", "120"},
                                   {"PSX_RB_SELFCHECK_SPAN", "8"},
                                   {"PSX_RB_SELFCHECK_PRIME", "0"},
                                   {"PSX_RB_SELFCHECK_MASH", "1"},
                                   {"PSX_RB_SELFCHECK_FAULT", nullptr}})
            env_.set(name, value);
    }
    void TearDown() override {
        psx_selfcheck_reset();
        s_game_started = 0;
    }
    ScopedEnvs env_;
};

TEST_P(SelfcheckDemo, WindowsPassUnlessADeviceReadsTheHostClock) {
    const bool host_clock = GetParam();
    std::string error;
    ASSERT_TRUE(demo_boot(error)) << error;
    guest_harness_register_text_image();  // the demo's translated code runs, as in the program
    psx_selfcheck_reset();
    std::unique_ptr<HostClockDevice> device;
    if (host_clock) device = std::make_unique<HostClockDevice>();

    testing::internal::CaptureStderr();
    psx_selfcheck_init(&guest_harness_cpu(), memory_get_bios_checksum(), 0x80010000);
    guest_runner_run(kVblanks, frame_end);
    const std::string out = testing::internal::GetCapturedStderr();

    const SelfcheckTotals t = psx_selfcheck_totals();
    ASSERT_EQ(t.window_no, 1u) << out;
    EXPECT_EQ(out.find("aborted"), std::string::npos) << out;
    if (!host_clock) {
        EXPECT_EQ(t.windows_pass, 1u) << out;
        EXPECT_EQ(t.windows_fail, 0u) << out;
        EXPECT_NE(out.find("psxtovrel: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                           "restore-drift 0/8 "),
                  std::string::npos)
            << out;
        return;
    }
    EXPECT_EQ(t.windows_pass, 0u) << out;
    EXPECT_EQ(t.windows_fail, 1u) << out;
    EXPECT_NE(out.find("psxtovrel: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=8/8 first_idx=0; "
                       "cold(#1vs#2) mismatched=8/8 first_idx=0;"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxtovrel: selfcheck win#1 DIVERGE idx=0 parts=spad "), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(HostClock, SelfcheckDemo, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "DeviceReadsHostClock" : "Deterministic"; });

}  // namespace
}  // namespace psx_test
