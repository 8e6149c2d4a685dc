/*
 * Checks in a death test, run from a temporary directory, that psx_fatal_halt prints its message
 * to standard error and exits with 1.
 */
#include "diagnostics/debug_hooks.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

class FatalHaltDeathTest : public psx_test::TempDirTest {};

TEST_F(FatalHaltDeathTest, PrintsMessageAndExitsWithOne) {
    EXPECT_EXIT(psx_fatal_halt("FATAL: something broke"), testing::ExitedWithCode(1), "FATAL: something broke");
}
