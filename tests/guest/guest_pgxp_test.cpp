// Precise-geometry tracking on an interpreted guest program: a projected
// triangle stored by SWC2, reloaded through CPU registers into a GPU packet
// and drawn keeps its precise vertices until a word is rewritten.
#include <gtest/gtest.h>

#include <filesystem>

#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/pgxp/precise_services.h"
#include "tests/guest/guest_program.h"
#include "tests/support/demo_game.h"

namespace {

using psx_guest_test::GuestProgramTest;
using psx_guest_test::result;

PGXPStats stats() {
    PGXPStats s;
    pgxp_get_stats(&s);
    return s;
}

TEST_F(GuestProgramTest, PreciseVerticesAreFoundPerDrawnVertexUntilTheWordIsRewritten) {
    load_program("pgxp_draw");
    if (HasFatalFailure()) return;
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);
    const PGXPStats before = stats();
    GuestRunFigures f = guest_harness_run(10);
    const PGXPStats after = stats();
    gte_geometry_correction_set(0);
    pgxp_set_enabled(0);
    ASSERT_TRUE(f.program_ended);
    ASSERT_EQ(guest_harness_exit_code(), 0u);
    EXPECT_EQ(after.produced - before.produced, 3u) << "one RTPT";
    EXPECT_EQ(after.lookups - before.lookups, 6u) << "two triangles";
    EXPECT_EQ(after.dataflow_hit - before.dataflow_hit, 5u) << "all of the first, two of the second";
    EXPECT_EQ(after.w_valid - before.w_valid, 5u) << "each with its depth";
    EXPECT_EQ(after.native - before.native, 1u) << "the rewritten vertex";
    EXPECT_EQ(result(3), result(0) + 1);
    EXPECT_EQ(result(4), result(1));
}

// The demo stores its projected vertices into its ordering-table packets:
// only the pages it writes them to take shadow memory.
TEST_F(GuestProgramTest, DemoCommitsLittleShadowMemory) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    pgxp_set_enabled(1);
    const uint64_t committed = pgxp_shadow_committed_bytes();
    const PGXPStats before = stats();
    guest_harness_run(psx_test::kDemoSceneVblank + 15);
    const PGXPStats after = stats();
    pgxp_set_enabled(0);
    EXPECT_GT(after.produced - before.produced, 100u) << "the demo projects through the GTE";
    const uint64_t grown = pgxp_shadow_committed_bytes() - committed;
    EXPECT_GT(grown, 0u);
    EXPECT_LE(grown, 512u * 1024) << "a few pages, not the 10 MiB of a full RAM shadow";
}

}  // namespace
