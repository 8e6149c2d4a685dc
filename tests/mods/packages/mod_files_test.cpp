// Capped file reads, safe archive names and the hex helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "mods/packages/mod_files.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;

namespace {

// Exercises reading a whole file into memory under a size cap, judging archive entry names, and
// writing bytes and SHA-256 digests as lower-case hex. The read tests need real files and use the
// temporary folder; the name and hex tests touch no disk. Reads share one output buffer and one
// error string between calls, which shows what a success or a refusal leaves unchanged.
class ModFiles : public psx_test::TempDirTest {};

// A sparse file of `size` bytes: costs no disc space.
void make_sparse(const std::filesystem::path &path, off_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way leaves a hole that reads back as zeros.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

TEST_F(ModFiles, ReadFileWholeAndErrors) {
    psx_test::write_file(dir() / "small.bin", {1, 2, 3});
    psx_test::write_file(dir() / "empty.bin", {});
    ModBytes out;
    // A marker text: a successful read must not write to the error string.
    std::string error = "untouched";
    EXPECT_TRUE(read_file(dir() / "small.bin", out, &error));
    EXPECT_EQ(out, (ModBytes{1, 2, 3}));
    EXPECT_EQ(error, "untouched");
    // The error pointer may be null, and an empty file is a success that clears the three bytes
    // left from the read before.
    EXPECT_TRUE(read_file(dir() / "empty.bin", out, nullptr));
    EXPECT_TRUE(out.empty());

    // Every refusal names the file and why; a FIFO is refused at once (it
    // held the open for ever), a folder is not "too large".
    const std::string fifo = (dir() / "fifo").string();
    ASSERT_TRUE(psx_test::make_fifo(fifo));
    std::filesystem::create_directory(dir() / "folder");
    const struct {
        const char *name;
        std::string error;
    } refused[] = {
        {"missing.bin", "cannot read " + (dir() / "missing.bin").string() + ": No such file or directory"},
        {"folder", (dir() / "folder").string() + " is a folder, not a file"},
        {"fifo", fifo + " is not a regular file (a FIFO)"},
    };
    for (const auto &c : refused) {
        // Refilled for each case, so a refusal that cleared or partly filled the buffer would
        // show.
        out = {9};
        EXPECT_TRUE(psx_test::returns_without_blocking(
            fifo, [&] { EXPECT_FALSE(read_file(dir() / c.name, out, &error)) << c.name; }));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out, ModBytes{9});
    }
}

TEST_F(ModFiles, ReadFileCapIsExact) {
    // The cap itself is allowed: 268435456 bytes (256 MiB) are read, 268435457 are refused.
    make_sparse(dir() / "over.bin", MOD_FILE_MAX_BYTES + 1);
    ModBytes out;
    std::string error;
    EXPECT_FALSE(read_file(dir() / "over.bin", out, &error));
    EXPECT_EQ(error, "cannot read " + (dir() / "over.bin").string() + ": the file is larger than 256 MiB");

    make_sparse(dir() / "cap.bin", MOD_FILE_MAX_BYTES);
    EXPECT_TRUE(read_file(dir() / "cap.bin", out, &error));
    EXPECT_EQ(out.size(), MOD_FILE_MAX_BYTES);
}

TEST(ModFileNames, SafeArchiveName) {
    // Both slashes separate parts, and ".." may climb only as far as the start: "a/../b" goes down
    // one and back up, while "a/../.." ends one above. A letter with a colon counts as a drive, so
    // "C:x" fails and "1:x" passes. Names that end without a file, such as "dir/" or "a/..", are
    // refused, and 512 characters is the longest accepted.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"dir/file.bin", true},
        {"a/../b", true},
        {"a//b", true},
        {"./a", true},
        {"a\\b", true},
        {"file", true},
        {"1:x", true},
        {"", false},
        {"/x", false},
        {"\\x", false},
        {"C:x", false},
        {"c:", false},
        {"../b", false},
        {"a/../..", false},
        {".", false},
        {"dir/", false},
        {"a/..", false},
        {"a\\..\\..\\b", false},
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
    };
    for (const auto &c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << "'" << c.name << "'";
}

TEST(ModFileNames, HexAndFingerprint) {
    // Each byte gives two digits, so 0x01 keeps its leading zero.
    EXPECT_EQ(hex_bytes({0xAB, 0x01}), "ab01");
    EXPECT_EQ(hex_bytes({}), "");
    // FIPS 180-4 examples: the empty message and "abc".
    EXPECT_EQ(fingerprint_text(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
