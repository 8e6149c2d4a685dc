/*
 * Boots the demo, runs it and prints the CD ring's counters and XA flag at every tenth callback
 * value; only the boot is asserted.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "devices/spu_internal.h"
#include "disc/cdrom_internal.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/guest_runner.h"
TEST(Scratch, Ring) {
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    guest_runner_run(180, [&](uint64_t v) { if (v % 10 == 0) std::printf("v%llu ring=%u pushed=%llu xa=%d\n", (unsigned long long)v, g_spu_cd.frame_count, (unsigned long long)g_spu_cd.push_frames, g_cd.xa_stream_active); });
}
