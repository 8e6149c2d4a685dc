// Small scenes drawn through GP0 and compared pixel for pixel with pictures
// that were checked by eye once. PSX_UPDATE_GOLDEN=1 rewrites the pictures.
#include "tests/gpu/gpu_test_support.h"

#include "gpu/processor/gpu_png.h"
#include "gpu/software/sw_renderer.h"

#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Packs a GP0 vertex or size word, Y in the upper half. Masking to 11 bits turns negatives into
// two's complement: xy(-1, 0) is 0x7FF.
uint32_t xy(int x, int y) { return (uint32_t)((y & 0x7FF) << 16 | (x & 0x7FF)); }

class Golden : public GpuTest {
protected:
    // Compares the top-left 256x256 of VRAM with the named picture.
    void expect_matches(const char *name) {
        std::filesystem::path path = std::filesystem::path(PSX_GPU_GOLDEN_DIR) / (std::string(name) + ".png");
        std::vector<uint32_t> argb(256 * 256);
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) argb[y * 256 + x] = sw_pixel_argb(vram[y][x]);
        const char *update = getenv("PSX_UPDATE_GOLDEN");
        // Only a value beginning with 1 rewrites. That path returns before comparing, so an update
        // run accepts whatever was drawn.
        if (update && update[0] == '1') {
            ASSERT_EQ(gpu_png_write_argb(path.c_str(), argb.data(), 256, 256, 256), 1);
            return;
        }
        int w, h, n;
        // Asks for three channels whatever the file holds, which fixes the step of 3 bytes per
        // pixel used below; n receives the file's own count.
        unsigned char *px = stbi_load(path.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << path;
        // The size must be settled first, as the loop indexes 256 x 256 pixels without looking at
        // w or h.
        ASSERT_EQ(w, 256);
        ASSERT_EQ(h, 256);
        int mismatches = 0;
        // Stops after five differing pixels, so one misplaced shape does not flood the report.
        for (int i = 0; i < 256 * 256 && mismatches < 5; i++) {
            uint32_t want = 0xFF000000u | px[3 * i] << 16 | px[3 * i + 1] << 8 | px[3 * i + 2];
            if (argb[i] != want) {
                ADD_FAILURE() << name << ": pixel (" << i % 256 << ", " << i / 256 << ")";
                mismatches++;
            }
        }
        stbi_image_free(px);
    }
};

// A 16x16 4-bit checker texture at page X 512 (page 8) with a 16-entry CLUT at (512, 300).
void upload_checker() {
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(xy(512, 0));
    // Four VRAM pixels hold 16 texels of 4 bits each.
    gpu_write_gp0(xy(4, 16));
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 4; x += 2) {
            // x is even here, so only y / 4 decides the parity: rows 0 to 3 alternate index 2 and
            // 1 every four texels, rows 4 to 7 alternate 1 and 3.
            uint16_t a = (y / 4 + x) & 1 ? 0x1111 : 0x2222, b = (y / 4 + x + 1) & 1 ? 0x1111 : 0x3333;
            if (y == 5 && x == 0) a = 0x0000;  // a transparent hole
            gpu_write_gp0(a | (uint32_t)b << 16);
        }
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(xy(512, 300));
    // Four entries are enough, since the texels above use only indices 0 to 3.
    gpu_write_gp0(xy(4, 1));
    gpu_write_gp0(0x00000000u | 0x7C1Fu << 16);  // 0 transparent, 1 magenta
    gpu_write_gp0(0x03E0u | 0xFFE0u << 16);      // 2 green, 3 cyan with bit 15
}

}  // namespace

TEST_F(Golden, ShadedAndFlatPolygons) {
    // The draw area ends at (255, 255), the corner of the region that is compared.
    gp0({0xE3000000, 0xE4000000 | (255 << 10) | 255, 0xE5000000});
    gp0({0x02202020, 0, xy(256, 256)});
    gp0({0x300000FF, xy(10, 10), 0x0000FF00, xy(240, 30), 0x00FF0000, xy(60, 200)});
    gp0({0x2800FFFF, xy(150, 120), xy(250, 110), xy(140, 250), xy(245, 240)});
    // Must come before the next triangle, whose untextured command has no page word to carry a
    // blend mode.
    gp0({0xE1000040});  // blend mode 2 (subtract)
    gp0({0x22404040, xy(20, 150), xy(200, 60), xy(120, 250)});
    gp0({0x38FF0000, xy(0, 230), 0x000000FF, xy(80, 230), 0x0000FF00, xy(0, 255), 0x00FFFFFF, xy(80, 255)});
    expect_matches("polygons");
}

TEST_F(Golden, TexturesLinesAndSprites) {
    gp0({0xE3000000, 0xE4000000 | (255 << 10) | 255, 0xE5000000 | (4 << 11) | 4});
    gp0({0x02000000, 0, xy(256, 256)});
    upload_checker();
    // CLUT X counts in steps of 16 and Y starts at bit 6: 300 << 6 | 32 is 0x4B20, placed in the
    // upper half of a texture-coordinate word.
    uint32_t clut = (uint32_t)((300 << 6) | (512 / 16)) << 16;
    uint32_t page = (uint32_t)(8 | 0 << 7) << 16;
    // A rotated textured quad, a blended sprite, a windowed 16x16 sprite, lines.
    gp0({0x2C808080, xy(20, 40), clut | 0x0000, xy(110, 10), page | 0x000F, xy(50, 130), 0x0F00, xy(140, 100), 0x0F0F});
    // Sprites carry no page word, so page 8 and blend mode 1 are set here for them.
    gp0({0xE1000000 | 8 | 1 << 5});
    gp0({0x66604020, xy(150, 20), clut | 0x0000, xy(64, 48)});
    // Window mask 1 in both axes with offset 0 clears bit 3 of u and v, so texels 8 to 15 repeat 0
    // to 7. The last word removes the window again, or it would also affect the textured triangle
    // below.
    gp0({0xE2000000 | 1 | 1 << 5, 0x7CFFFFFF, xy(170, 150), clut | 0x0000, 0xE2000000});
    gp0({0x48FFFFFF, xy(0, 250), xy(60, 180), xy(120, 240), xy(250, 170), 0x55555555});
    gp0({0x5A0000FF, xy(10, 5), 0x00FF0000, xy(245, 245), 0x55555555});
    gp0({0x340000FF, xy(180, 200), clut | 0x0000, 0x0000FF00, xy(250, 190), page | 0x000F, 0x00FF0000, xy(200, 250),
         0x0F08});
    expect_matches("textures");
}
