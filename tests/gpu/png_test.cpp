// PNG pictures of VRAM and the display, for people to look at.
#include "gpu_test_support.h"

#include "gpu/gpu_png.h"
#include "tests/support/temp_dir.h"

#include <stb/stb_image.h>
#include <sys/stat.h>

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

TEST_F(GpuPng, UnwritablePathFails) {
    EXPECT_EQ(gpu_png_write_vram("no/such/folder/vram.png"), 0);
}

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
