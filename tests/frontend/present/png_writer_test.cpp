// The screenshot PNG writer: the stored-block layout, a picture any PNG reader
// decodes, and failures that leave no partial file.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc/hash/crc32.h"
#include "frontend/present/png_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using PngWriter = psx_test::TempDirTest;

// Reads a PNG length or CRC, which are stored high byte first: 00 00 00 0D gives 13. The bytes are
// widened before the shift, so one of 0x80 or more does not move into the sign bit of an int. No
// bounds check: the caller needs at + 4 <= s.size().
uint32_t be32(const std::string &s, size_t at) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The LEN and NLEN fields of a stored deflate block are low byte first, unlike the PNG fields
// around them: 04 00 gives 4.
uint16_t le16(const std::string &s, size_t at) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data() + at);
    return uint16_t(p[0] | p[1] << 8);
}

struct Chunk {
    std::string type, data;
};

// Splits a PNG into its chunks, checking each CRC.
std::vector<Chunk> chunks_of(const std::string &png) {
    std::vector<Chunk> out;
    // Skips the 8-byte PNG signature, which is not a chunk.
    size_t at = 8;
    // Length, type and CRC take 4 bytes each, so 12 is the size of a chunk without data, such as
    // IEND.
    while (at + 12 <= png.size()) {
        const uint32_t len = be32(png, at);
        Chunk c{png.substr(at + 4, 4), png.substr(at + 8, len)};
        // The CRC covers the type and the data but not the length field, hence the start at `at +
        // 4` and the 4 + len bytes.
        EXPECT_EQ(be32(png, at + 8 + len), crc32_compute(png.data() + at + 4, 4 + len)) << c.type;
        out.push_back(c);
        at += 12 + len;
    }
    // Stray bytes after the last chunk, too few to form another, would leave `at` short of the
    // size.
    EXPECT_EQ(at, png.size());
    return out;
}

std::vector<uint8_t> gradient(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // Wraps at 256 and adds the pixel index i / 3, so channels and neighbouring pixels differ: 0,
    // 7, 14, then 22, 29, 36. Swapped channels or shifted rows therefore show up in a comparison.
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 7 + i / 3);
    return rgb;
}

// Runs `body` in a child process, as an unprivileged user when we are root
// (permissions do not stop root), with a file size limit when `fsize` is not
// 0; returns the child's exit code.
int in_child(const std::function<int()> &body, rlim_t fsize = 0) {
    chmod(std::filesystem::current_path().c_str(), 0755);  // the child may enter the test folder
    // Output still buffered here would be copied into the child by fork and could be written
    // twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (fsize) {
            std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
            rlimit lim{fsize, fsize};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // Exit code 90 marks a failed switch of user, apart from the 0, 1 and 2 that the bodies
        // below return.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(90);
        // _exit skips destructors and exit handlers, so the child does not tear down test state
        // that belongs to the parent.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code; 99 keeps it from looking like a pass.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Counts entries of whatever name, so a temporary file left by a failed save is noticed too.
size_t files_in(const std::filesystem::path &dir) {
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator(dir)) (void)e, n++;
    return n;
}

TEST_F(PngWriter, OnePixelIsOneStoredBlockOfFourBytes) {
    const uint8_t px[3] = {0x12, 0x34, 0x56};
    const std::string png = png_encode_rgb(px, 1, 1);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<Chunk> c = chunks_of(png);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].type, "IHDR");
    // Width 1, height 1, 8 bits per channel, colour type 2 (RGB), then three zero bytes. The
    // explicit length 13 is needed because the literal holds zero bytes.
    EXPECT_EQ(c[0].data, std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13));
    EXPECT_EQ(c[2].type, "IEND");
    EXPECT_TRUE(c[2].data.empty());
    const std::string &z = c[1].data;
    ASSERT_EQ(c[1].type, "IDAT");
    // zlib header 2, block header 5 (flag byte, LEN, NLEN), one row of 4 bytes (filter byte and
    // RGB), Adler-32 4: 15 in all.
    ASSERT_EQ(z.size(), 2u + 5 + 4 + 4);
    EXPECT_EQ(z.substr(0, 2), "\x78\x01");
    EXPECT_EQ(uint8_t(z[2]), 1);  // the last block
    EXPECT_EQ(le16(z, 3), 4);
    // NLEN is the one's complement of LEN: 0xFFFB for 4.
    EXPECT_EQ(le16(z, 5), uint16_t(~4));
    EXPECT_EQ(z.substr(7, 4), std::string("\0\x12\x34\x56", 4));
    // Adler-32 of the raw row, big-endian.
    uint32_t a = 1, b = 0;
    // a runs 1, 19, 71, 157 and b runs 1, 20, 91, 248, giving 0x00F8009D. The sums stay far below
    // 65521, so the modulo step of Adler-32 is left out.
    for (uint8_t v : {0x00, 0x12, 0x34, 0x56}) a += v, b += a;
    EXPECT_EQ(be32(z, 11), b << 16 | a);
}

TEST_F(PngWriter, RawImageOf65536BytesTakesTwoBlocks) {
    // 1 + 3 * 21845 = 65,536 bytes in one row.
    const std::vector<uint8_t> rgb = gradient(21845, 1);
    const std::string png = png_encode_rgb(rgb.data(), 21845, 1);
    const std::string z = chunks_of(png)[1].data;
    // A stored block's length has 16 bits, so 65,535 bytes is the most one can hold. The first
    // block is full and not marked as last; the one byte left over goes into a second block.
    EXPECT_EQ(uint8_t(z[2]), 0);
    EXPECT_EQ(le16(z, 3), 65535);
    const size_t second = 2 + 5 + 65535;
    EXPECT_EQ(uint8_t(z[second]), 1);
    EXPECT_EQ(le16(z, second + 1), 1);
    EXPECT_EQ(z.size(), second + 5 + 1 + 4);
}

TEST_F(PngWriter, ReadersDecodeThePicture) {
    // At 640 x 480 the raw image is 480 * (1 + 1920) = 922,080 bytes, at least 15 stored blocks,
    // so block borders fall inside rows.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{640, 480}}) {
        const std::vector<uint8_t> rgb = gradient(w, h);
        const std::filesystem::path path = dir() / "shot.png";
        std::string error;
        ASSERT_EQ(png_save_rgb(path, rgb.data(), w, h, &error), 1) << error;
        int dw = 0, dh = 0, n = 0;
        // Asking for 3 channels makes the decoded buffer the same layout and size as `rgb`.
        unsigned char *px = stbi_load(path.c_str(), &dw, &dh, &n, 3);
        ASSERT_NE(px, nullptr) << stbi_failure_reason();
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), px)) << w << "x" << h;
        stbi_image_free(px);
    }
}

TEST_F(PngWriter, BadSizesAndStreamErrorsFail) {
    const uint8_t px[3] = {};
    EXPECT_TRUE(png_encode_rgb(px, 0, 1).empty());
    EXPECT_TRUE(png_encode_rgb(px, 1, 0).empty());
    EXPECT_TRUE(png_encode_rgb(nullptr, 1, 1).empty());
    std::string error;
    EXPECT_EQ(png_save_rgb(dir() / "x.png", px, 0, 0, &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir() / "x.png"));
    FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // The file is only 72 bytes and can sit in the stdio buffer, where no error shows yet. The
    // result must be 0 before fclose, so the writer has to flush to learn of the failure.
    EXPECT_EQ(png_write_rgb(full, px, 1, 1), 0);
    std::fclose(full);
    EXPECT_EQ(png_write_rgb(nullptr, px, 1, 1), 0);
}

TEST_F(PngWriter, AFullFolderFailsAndLeavesNoPartialFile) {
    const std::filesystem::path folder = dir() / "full";
    std::filesystem::create_directory(folder);
    // The child may run as another user and must be able to create files here, or it would fail
    // for lack of permission instead of room.
    chmod(folder.c_str(), 0777);
    // The file system takes 4 KiB of a 1 MB picture, then reports no room.
    const std::vector<uint8_t> rgb = gradient(640, 480);
    const int rc = in_child(
        [&] {
            std::string error;
            if (png_save_rgb(folder / "shot.png", rgb.data(), 640, 480, &error)) return 1;
            // 1 means the save wrongly succeeded, 2 that it failed with another message than the
            // one for EFBIG.
            return error.find("File too large") != std::string::npos ? 0 : 2;
        },
        4096);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(files_in(folder), 0u);
}

TEST_F(PngWriter, AReadOnlyFolderFailsAndKeepsTheOldFile) {
    const std::filesystem::path folder = dir() / "ro";
    std::filesystem::create_directory(folder);
    psx_test::write_text(folder / "shot.png", "old");
    chmod(folder.c_str(), 0555);
    const std::vector<uint8_t> rgb = gradient(8, 8);
    const int rc = in_child([&] {
        std::string error;
        if (png_save_rgb(folder / "shot.png", rgb.data(), 8, 8, &error)) return 1;
        return error.find("Permission denied") != std::string::npos ? 0 : 2;
    });
    // Gives back write permission so that the folder's contents can be deleted after the test.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(files_in(folder), 1u);
    EXPECT_EQ(psx_test::read_text(folder / "shot.png"), "old");
}

}  // namespace
