// The device service keeps the drive's, DMA's and SIO's next events as cycle
// numbers between changes: through the demo's disc boot, intro movie and scene
// (sector reads, XA and CD audio, MDEC and GPU transfers, pad polls) every kept
// answer equals the device's own, so the service steps exactly as it would
// asking every device at every look.
#include <gtest/gtest.h>

#include "runtime/cycles/psx_cycles.h"
#include "tests/support/demo_game.h"

namespace {

TEST(DemoDeviceService, KeptDistancesEqualTheDevicesAnswers) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    g_psx_deadline_check = 1;
    g_psx_deadline_mismatches = 0;
    const GuestRunFigures f = guest_runner_run(psx_test::kDemoSceneVblank + 20, {});
    g_psx_deadline_check = 0;
    EXPECT_EQ(f.vblanks, psx_test::kDemoSceneVblank + 20);
    EXPECT_EQ(g_psx_deadline_mismatches, 0u);
}

}  // namespace
