// Reading the user's files: only regular files, never waiting on a FIFO, no
// more than the limit, one reason naming the file; and write failures named
// once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace psx_test {
namespace {

class FileReadTest : public TempDirTest {};

// Each row gives a path under dir() and the exact outcome of reading it with a limit of 5 bytes:
// "small" holds 5 and passes, so the limit is inclusive, while "large" holds 6 and is refused.
TEST_F(FileReadTest, OnlyRegularFilesWithinTheLimitAreRead) {
    const std::string fifo = (dir() / "fifo").string();
    ASSERT_TRUE(make_fifo(fifo));
    fs::create_directory(dir() / "folder");
    write_text(dir() / "small", "12345");
    write_text(dir() / "large", "123456");
    fs::create_symlink(dir() / "small", dir() / "link");
    const struct {
        const char *name;
        bool ok, missing;
        std::string error;
    } cases[] = {
        {"small", true, false, ""},
        {"link", true, false, ""},  // a link to a regular file reads as that file
        {"large", false, false, "cannot read " + (dir() / "large").string() + ": the file is larger than 5 bytes"},
        {"fifo", false, false, fifo + " is not a regular file (a FIFO)"},
        {"folder", false, false, (dir() / "folder").string() + " is a folder, not a file"},
        {"absent", false, true, "cannot read " + (dir() / "absent").string() + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        std::string bytes = "old", error;
        // Both outputs start out wrong, bytes as "old" and missing as the opposite of the expected
        // value, so a call that leaves either untouched fails the checks below. A refused read
        // must therefore also empty bytes.
        bool missing = !c.missing;
        // Opening a FIFO for reading normally waits until a writer appears, hence the guard around
        // the read.
        EXPECT_TRUE(returns_without_blocking(
            fifo, [&] { EXPECT_EQ(psx_file_read_whole(dir() / c.name, 5, bytes, &error, &missing), c.ok) << c.name; }));
        EXPECT_EQ(bytes, c.ok ? "12345" : "") << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(missing, c.missing) << c.name;
        // The check alone: everything but a non-regular file passes.
        const bool not_regular = std::string(c.name) == "fifo" || std::string(c.name) == "folder";
        // "large" and "absent" pass here although reading them fails, so a true result promises
        // neither that the file exists nor that it fits a limit.
        EXPECT_EQ(psx_file_check_regular(dir() / c.name), !not_regular) << c.name;
    }
}

TEST_F(FileReadTest, AnUnreadableFileSaysWhy) {
    write_text(dir() / "secret", "x");
    // Another user needs search permission on the folder; without it the denial could come from
    // there and not from the file's mode 0.
    chmod(dir().c_str(), 0755);
    chmod((dir() / "secret").c_str(), 0);
    const OtherUserRun run = run_where_modes_hold([&] {
        std::string bytes, error;
        bool missing = true;
        const bool ok = psx_file_read_whole(dir() / "secret", 100, bytes, &error, &missing);
        std::printf("%s", error.c_str());
        // Exit code 0 means the read failed and missing, which starts true, was cleared: a file
        // that exists but can't be opened is not a missing one.
        return ok || missing ? 1 : 0;
    });
    if (!run.ran) GTEST_SKIP() << "cannot run as a user that file modes stop";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "cannot read " + (dir() / "secret").string() + ": Permission denied");
}

TEST_F(FileReadTest, WriteFailuresNameTheFileOnce) {
    const fs::path path = dir() / "missing" / "x.png";
    std::string error;
    // The folder "missing" is never created, so the write has nowhere to go.
    ASSERT_FALSE(psx_write_file_atomic(path, "data", &error));
    EXPECT_EQ(psx_write_failure(path, error), error) << "the writer's reason names the file already";
    EXPECT_EQ(psx_write_failure(path, "the display shows no picture"),
              "cannot write " + path.string() + ": the display shows no picture");
}

}  // namespace
}  // namespace psx_test
