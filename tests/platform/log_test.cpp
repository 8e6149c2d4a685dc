/*
 * Captures stderr around psx_log calls to pin the exact text of a line, its rate limit and its
 * greatest length, then checks that the temporary-folder fixture runs each test inside its own
 * folder.
 */
#include "platform/psx_log.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

TEST(Log, PrefixAndNewline) {
    testing::internal::CaptureStderr();
    psx_log(PSX_LOG_CORE, "value %d", 7);
    // A message that brings its own newline gets no second one.
    psx_log(PSX_LOG_SAVESTATE, "done\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "psxtovrel: value 7\nsavestate: done\n");
}

TEST(Log, RateLimitLogsOnceMoreThenStaysQuiet) {
    testing::internal::CaptureStderr();
    // Ticks 0 to 2 are printed, tick 3 yields the notice instead, and 4 to 9 print nothing.
    for (int i = 0; i < 10; i++) PSX_LOG_LIMITED(3, PSX_LOG_CORE, "tick %d", i);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxtovrel: tick 0\npsxtovrel: tick 1\npsxtovrel: tick 2\n"
              "psxtovrel: further messages of this kind suppressed\n");
}

TEST(Log, OverlongLineIsCutButEnded) {
    std::string big(5000, 'x');
    testing::internal::CaptureStderr();
    psx_log(PSX_LOG_CORE, "%s", big.c_str());
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // The bound covers prefix and newline too.
    EXPECT_LT(out.size(), 1100u);
}

class TempDirFixture : public psx_test::TempDirTest {};

TEST_F(TempDirFixture, RunsInsideItsOwnFolder) {
    EXPECT_EQ(std::filesystem::current_path(), dir());
    psx_test::write_text("a.txt", "hello");
    EXPECT_EQ(psx_test::read_text(dir() / "a.txt"), "hello");
}
