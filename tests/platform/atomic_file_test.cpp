#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A file without write permission is kept even for root, whom the
// permission bits would not stop.
TEST_F(AtomicFileTest, ReadOnlyFileIsNeverReplaced) {
    const fs::path path = dir() / "frame.png";
    write_text(path, "old");
    chmod(path.c_str(), 0444);
    std::string error;
    EXPECT_FALSE(psx_write_file_atomic(path, "new", &error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(read_text(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

// Files replaced together: a failure on any of them puts back every one
// already replaced, removes the new files, and creates nothing.
TEST_F(AtomicFileTest, FilesReplacedTogetherOrNotAtAll) {
    fs::create_directory(dir() / "work");
    auto stage = [&](const char *name, const char *text) {
        write_text(dir() / "work" / name, text);
        return dir() / "work" / name;
    };
    write_text(dir() / "disc.bin", "old bin");
    write_text(dir() / "disc.cue", "old cue");
    ASSERT_TRUE(psx_replace_files_together(
        {{stage("a", "new bin"), dir() / "disc.bin"}, {stage("b", "new cue"), dir() / "disc.cue"}}, dir() / "work"));
    EXPECT_EQ(read_text(dir() / "disc.bin"), "new bin");
    EXPECT_EQ(read_text(dir() / "disc.cue"), "new cue");
    EXPECT_TRUE(fs::is_empty(dir() / "work"));

    // The last target cannot be replaced (a folder holds its name): the first is put back.
    fs::create_directories(dir() / "taken.cue" / "inner");
    std::string error;
    EXPECT_FALSE(psx_replace_files_together({{stage("a", "newer bin"), dir() / "disc.bin"},
                                             {stage("b", "fresh"), dir() / "fresh.bin"},
                                             {stage("c", "newer cue"), dir() / "taken.cue"}},
                                            dir() / "work", &error));
    EXPECT_NE(error.find("taken.cue"), std::string::npos) << error;
    EXPECT_EQ(read_text(dir() / "disc.bin"), "new bin");
    EXPECT_FALSE(fs::exists(dir() / "fresh.bin"));
    EXPECT_TRUE(fs::is_empty(dir() / "work"));

    // A read-only target refuses the whole change before anything moves.
    chmod((dir() / "disc.cue").c_str(), 0444);
    EXPECT_FALSE(psx_replace_files_together(
        {{stage("a", "newer bin"), dir() / "disc.bin"}, {stage("b", "newer cue"), dir() / "disc.cue"}}, dir() / "work",
        &error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(read_text(dir() / "disc.bin"), "new bin");
    EXPECT_EQ(read_text(dir() / "disc.cue"), "new cue");
}

// A process id that no longer runs: a child that has ended and been reaped.
pid_t ended_pid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Writers killed before their rename leave temporary files; the next write
// into the folder removes those of writers that are gone, and only those.
TEST_F(AtomicFileTest, NextWriteRemovesTemporariesOfEndedWriters) {
    const std::string dead = std::to_string(ended_pid());
    const std::string self = std::to_string(getpid());
    const std::string removed[] = {".card1.mcd.tmp." + dead + ".0", ".settings.toml.tmp." + dead + ".12",
                                   ".a.tmp.b.tmp." + dead + ".3"};
    const std::string kept[] = {".card1.mcd.tmp." + self + ".5",  // this process's own writer may be busy
                                ".card1.mcd.tmp.1.0",             // a running process
                                "card1.mcd.tmp." + dead + ".0",   // not a name the writer makes
                                ".card1.mcd.tmp." + dead + ".x",
                                ".card1.mcd.tmp." + dead,
                                ".card1.mcd.tmp..1",
                                "notes.txt"};
    for (const std::string &name : removed) write_text(dir() / name, "partial");
    for (const std::string &name : kept) write_text(dir() / name, "keep");
    fs::create_directory(dir() / (".old.tmp." + dead + ".1"));  // only files go
    ASSERT_TRUE(psx_write_file_atomic(dir() / "card2.mcd", "data"));
    for (const std::string &name : removed) EXPECT_FALSE(fs::exists(dir() / name)) << name;
    for (const std::string &name : kept) EXPECT_TRUE(fs::exists(dir() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir() / (".old.tmp." + dead + ".1")));
}

}  // namespace
}  // namespace psx_test
