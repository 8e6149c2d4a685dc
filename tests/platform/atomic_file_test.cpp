#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/psx_atomic_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace psx_test {
namespace {

class AtomicFileTest : public TempDirTest {};

TEST_F(AtomicFileTest, ReplacesWholeFileAndKeepsPermissions) {
    const fs::path path = dir() / "settings.toml";
    ASSERT_TRUE(psx_write_file_atomic(path, "first"));
    EXPECT_EQ(read_text(path), "first");
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(psx_write_file_atomic(path, std::string("sec\0ond", 7)));
    EXPECT_EQ(read_text(path), std::string("sec\0ond", 7));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, FailureKeepsTheOldFileAndSaysWhy) {
    std::string error;
    EXPECT_FALSE(psx_write_file_atomic(dir() / "missing" / "x.toml", "data", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    // The target is a directory: the rename fails and the temporary file goes.
    fs::create_directories(dir() / "taken" / "inner");
    EXPECT_FALSE(psx_write_file_atomic(dir() / "taken", "data", &error));
    EXPECT_TRUE(fs::is_directory(dir() / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace psx_test
