// PNG pictures of VRAM and the display, for people to look at.
#include "tests/gpu/gpu_test_support.h"

#include "gpu/processor/gpu_png.h"
#include "tests/support/temp_dir.h"

#include <stb/stb_image.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

class GpuPng : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        gr_set_backend_table(nullptr);
        gpu_init();
    }
};

TEST_F(GpuPng, VramAndDisplayPicturesDecodeBack) {
    vram[0][0] = 0x001F;   // red
    vram[0][1] = 0x7C00;   // blue
    vram[10][5] = 0x03E0;  // green
    ASSERT_EQ(gpu_png_write_vram("vram.png"), 1);
    int w, h, n;
    unsigned char *px = stbi_load("vram.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[5], 255);
    EXPECT_EQ(px[(10 * 1024 + 5) * 3 + 1], 255);
    stbi_image_free(px);

    gpu_write_gp1(0x08000001);  // 320 wide
    gpu_write_gp1(0x06000000 | 3168 << 12 | 608);
    ASSERT_EQ(gpu_png_write_display("display.png"), 1);
    px = stbi_load("display.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    stbi_image_free(px);
}

TEST_F(GpuPng, UnwritablePathFails) { EXPECT_EQ(gpu_png_write_vram("no/such/folder/vram.png"), 0); }

// A failed write keeps the user's existing picture (it used to be deleted)
// and says why; no temporary file is left beside it.
TEST_F(GpuPng, FailedWriteKeepsTheExistingFile) {
    psx_test::write_text("mine.png", "the user's own picture");
    chmod("mine.png", 0444);
    std::string error;
    EXPECT_EQ(gpu_png_write_vram("mine.png", &error), 0);
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(psx_test::read_text("mine.png"), "the user's own picture");
    chmod("mine.png", 0644);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
    ASSERT_EQ(gpu_png_write_vram("mine.png", &error), 1) << error;
    EXPECT_NE(psx_test::read_text("mine.png"), "the user's own picture");
}

// Screenshots are written without compression: one IDAT of stored deflate
// blocks (zlib header 78 01) whose rows are a filter byte and 3 bytes a pixel.
TEST_F(GpuPng, StoredPictureOfThreeByTwo) {
    const uint8_t rgb[2][9] = {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    std::string png;
    ASSERT_EQ(gpu_png_encode_rgb(&rgb[0][0], 3, 2, 9, 0, &png), 1);
    ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png.substr(24, 5), std::string("\x08\x02\x00\x00\x00", 5));
    size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    EXPECT_EQ((uint8_t)png[idat + 4], 0x78);
    EXPECT_EQ((uint8_t)png[idat + 5], 0x01);
    EXPECT_EQ((uint8_t)png[idat + 6], 0x01);  // one final stored block
    uint16_t len = (uint8_t)png[idat + 7] | (uint8_t)png[idat + 8] << 8;
    EXPECT_EQ(len, 2 * (1 + 9));
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");

    ASSERT_EQ(gpu_png_write_rgb("shot.png", &rgb[0][0], 3, 2, 9, 0), 1);
    int w, h, n;
    unsigned char *px = stbi_load("shot.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::memcmp(px, rgb, sizeof rgb), 0);
    stbi_image_free(px);
    EXPECT_EQ(gpu_png_write_rgb("shot.png", nullptr, 3, 2, 9, 0), 0);
    EXPECT_EQ(gpu_png_write_rgb("no/such/folder/shot.png", &rgb[0][0], 3, 2, 9, 0), 0);
}
