/*
 * Checks in a death test that psx_fatal_halt prints its message to standard error and exits with
 * 1.
 */
#include "diagnostics/psx_fatal.h"

#include <gtest/gtest.h>

TEST(FatalHaltDeathTest, PrintsMessageAndExitsWithOne) {
    EXPECT_EXIT(psx_fatal_halt("FATAL: something broke"), testing::ExitedWithCode(1),
                "FATAL: something broke");
}
