// The overlay's software renderer: glyphs against the font table, the scale
// and panel size, the stride refusal, the palettes, the blend, the text
// rules, and a reference picture of a drawn menu.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/runtime_ui/tovrel_runtime_ui.h"
#include "launcher/runtime_ui/tovrel_runtime_ui_sw.h"

namespace psx_test {
namespace {

using namespace runtime_ui_sw;

// A tightly packed picture of 0xAARRGGBB words to draw into. The stride is in bytes, four per
// pixel, as the drawing functions take it.
struct Buffer {
    int w, h, stride;
    std::vector<uint32_t> px;
    Buffer(int width, int height, uint32_t fill = 0xFF000000u) : w(width), h(height), stride(width * 4) {
        px.assign(size_t(width) * size_t(height), fill);
    }
    // Indexes by width, which equals the stride in pixels here. There is no bounds check, so
    // callers keep x and y inside the picture.
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

TEST(RuntimeUiSoftwareTest, GlyphsMatchTheFontTable) {
    for (int c = 0x20; c <= 0x5F; c++) {
        // The 5 x 7 glyph drawn at (1, 1) covers columns 1 to 5 and rows 1 to 7. The return value
        // is the next pen position: 1 + 5 columns + 1 gap = 7.
        Buffer b(8, 8);
        const char text[2] = {char(c), 0};
        EXPECT_EQ(draw_text(b.px.data(), b.w, b.h, b.stride, 1, 1, 1, 0xFFFFFF, text, 8), 7) << c;
        for (int r = 0; r < 7; r++)
            for (int col = 0; col < 5; col++) {
                // A glyph packs 35 bits, five per row from the top row down, with the leftmost
                // column in the highest bit of its row. Row 0 column 0 is bit 4, and row 6 column
                // 0 is bit 34, so an entry needs more than 32 bits.
                const bool set = kFont5x7[c - 0x20] >> (5 * r + 4 - col) & 1u;
                EXPECT_EQ(b.at(1 + col, 1 + r), set ? 0xFFFFFFFFu : 0xFF000000u) << c << " " << r << " " << col;
            }
    }
}

// What a text leaves in a row of pixels, for comparing two texts.
std::vector<uint32_t> drawn(const char *text, int scale = 1) {
    Buffer b(64, 16);
    draw_text(b.px.data(), b.w, b.h, b.stride, 0, 0, scale, 0xABCDEF, text, 64);
    return b.px;
}

TEST(RuntimeUiSoftwareTest, TextRules) {
    // Whole buffers are compared, so the position and spacing of the glyphs count as well as their
    // shapes.
    EXPECT_EQ(drawn("abc xyz"), drawn("ABC XYZ")) << "lower case as capitals";
    // The question-mark glyph (0x100420A2E, also what '"' carries), not the table's own '?' shape.
    EXPECT_EQ(drawn("~`{"), drawn("\"\"\"")) << "the other codes from 0x60 as question marks";
    EXPECT_NE(drawn("~"), drawn("?"));
    // Both bytes of the accented letter are 0x80 or above and are skipped without moving the pen.
    // The hex escape ends at Z because Z is no hex digit; a letter from A to F there would be read
    // as part of it.
    EXPECT_EQ(drawn("A\xC3\xA9Z"), drawn("AZ")) << "UTF-8 bytes leave no gap and no glyph";
    EXPECT_EQ(glyph_for('"'), kQuestionGlyph) << "codes without a shape carry the question mark";
    // A glyph that would pass the right limit is not drawn.
    Buffer b(64, 8);
    // The glyphs would cover 0 to 4, 6 to 10 and 12 to 16. The third needs a limit of 17, so
    // drawing stops and the pen position 12 is returned.
    EXPECT_EQ(draw_text(b.px.data(), b.w, b.h, b.stride, 0, 0, 1, 0xFFFFFF, "HHHH", 16), 12);
    EXPECT_EQ(draw_text(b.px.data(), b.w, b.h, b.stride, 0, 0, 2, 0xFFFFFF, "H", 9), 0) << "scale 2 needs 10";
}

TEST(RuntimeUiSoftwareTest, RectClipsAndBlends) {
    Buffer b(4, 4, 0xFF204060u);
    // Three pixels from -2 reach -2, -1 and 0, so (0, 0) is the one pixel left inside the picture.
    rect(b.px.data(), b.w, b.h, b.stride, -2, -2, 3, 3, 0x123456, 255);
    EXPECT_EQ(b.at(0, 0), 0xFF123456u);
    EXPECT_EQ(b.at(1, 0), 0xFF204060u) << "a negative x shortens the rectangle";
    // The size of 10 is cut at the picture's edge, leaving columns and rows 2 and 3. With alpha
    // 130 the channels become 37150 / 255 = 145, 24640 / 255 = 96 and 12000 / 255 = 47, rounded
    // down.
    rect(b.px.data(), b.w, b.h, b.stride, 2, 2, 10, 10, 0xFF8000, 130);
    // (dst * 125 + src * 130) / 255 per channel.
    EXPECT_EQ(b.at(3, 3), 0xFF000000u | ((0x20 * 125 + 0xFF * 130) / 255) << 16 |
                              ((0x40 * 125 + 0x80 * 130) / 255) << 8 | ((0x60 * 125) / 255));
    EXPECT_EQ(b.at(1, 3), 0xFF204060u);
}

TEST(RuntimeUiSoftwareTest, Palettes) {
    struct Case {
        const char *id;
        uint32_t accent;
    } cases[] = {{"psx", 0x2D7CFF},     {"PS2", 0x2D7CFF}, {"gba", 0x766CF0},   {"GBC", 0x9A5CFF}, {"gb", 0x9A5CFF},
                 {"genesis", 0x16A1E6}, {"nds", 0x5392EC}, {"n64", 0x3473DF},   {"N64", 0x3473DF}, {"nes", 0xE43127},
                 {"snes", 0x9A5CFF},    {"", 0x9A5CFF},    {nullptr, 0x9A5CFF}, {"p", 0x9A5CFF}};
    // Ids match in either case and as whole names: "snes" does not get the accent of "nes", and
    // "p" falls back to the same accent as null.
    for (const Case &c : cases) EXPECT_EQ(palette_for(c.id).accent, c.accent) << (c.id ? c.id : "null");
    // "gb" and "gbc" share the fallback's accent, so the panel colour is what tells them apart.
    EXPECT_EQ(palette_for("gb").panel, 0x141A0Fu);
    EXPECT_EQ(palette_for("gbc").panel, 0x1A121Du);
}

// A host of four items over fixed values.
int fixed_get_value(void *, const TovrelRuntimeUiItem *it, int *out) {
    *out = std::strcmp(it->key, "graphics.fmv_filter") == 0 ? 9 : std::strcmp(it->key, "audio.volume") == 0 ? 75 : 1;
    return 1;
}
// strcmp gives 0 on a match, so "system.reset" is the one item reported as disabled.
int disabled_reset(void *, const TovrelRuntimeUiItem *it) { return std::strcmp(it->key, "system.reset") != 0; }

TovrelRuntimeUi *menu(const char *subtitle) {
    TovrelRuntimeUiStandardConfig c{};
    c.base.title = "Settings";
    c.base.subtitle = subtitle;
    c.base.console = "psx";
    c.base.get_value = fixed_get_value;
    c.base.is_enabled = disabled_reset;
    // These bits decide which sections exist and so the section numbers the picture test uses:
    // Graphics is 1 and System is 3.
    c.features = 0x1 | 0x10000 | 0x800 | 0x8000 | 0x1000;
    return tovrel_runtime_ui_create_standard(&c);
}

TEST(RuntimeUiSoftwareTest, ScaleAndPanelSize) {
    TovrelRuntimeUi *ui = menu(nullptr);
    ASSERT_NE(ui, nullptr);
    const uint32_t accent = 0xFF2D7CFFu;
    struct Case {
        // `u` is the scale in pixels and `pw` the panel width: 244 x 4 = 976 at 1920 x 1080, while
        // the 200 wide screen leaves 200 - 2 x 6 = 188.
        int w, h, u, pw;
    } cases[] = {{320, 240, 1, 244}, {1920, 1080, 4, 976}, {200, 150, 1, 188}};
    for (const Case &c : cases) {
        Buffer b(c.w, c.h);
        tovrel_runtime_ui_render_argb8888(ui, b.px.data(), b.w, b.h, b.stride);
        EXPECT_EQ(b.px[0], 0xFF000000u) << "closed: nothing drawn";
        tovrel_runtime_ui_open(ui);
        tovrel_runtime_ui_render_argb8888(ui, b.px.data(), b.w, b.h, b.stride);
        const int x0 = (c.w - c.pw) / 2;
        // The panel starts 6 units from the top. At 1920 x 1080 its left edge is (1920 - 976) / 2
        // = 472 and its top row is 24, so the frame fills rows 24 to 27 and row 28 is already
        // inside.
        EXPECT_EQ(b.at(x0, 6 * c.u), accent) << c.w;
        EXPECT_EQ(b.at(x0 + c.pw - 1, c.h / 2), accent) << c.w;
        EXPECT_NE(b.at(x0 - 1, c.h / 2), accent) << c.w;
        EXPECT_NE(b.at(x0 + c.pw, c.h / 2), accent) << c.w;
        EXPECT_EQ(b.at(x0 + c.pw / 2, 6 * c.u + c.u - 1), accent) << "the frame is u thick: " << c.w;
        EXPECT_NE(b.at(x0 + c.pw / 2, 6 * c.u + c.u), accent) << c.w;
        // Closed again so that the next size also starts with the check that a closed overlay
        // draws nothing.
        tovrel_runtime_ui_close(ui);
    }
    // A stride below 4 x width draws nothing.
    tovrel_runtime_ui_open(ui);
    Buffer b(320, 240, 0xFF102030u);
    // Three calls that must be refused: a stride of 1279 bytes where 1280 are needed, no pixel
    // buffer, and a width of 0.
    tovrel_runtime_ui_render_argb8888(ui, b.px.data(), b.w, b.h, b.w * 4 - 1);
    tovrel_runtime_ui_render_argb8888(ui, nullptr, b.w, b.h, b.stride);
    tovrel_runtime_ui_render_argb8888(ui, b.px.data(), 0, b.h, b.stride);
    // ASSERT stops at the first changed pixel instead of reporting up to 76800 of them.
    for (uint32_t p : b.px) ASSERT_EQ(p, 0xFF102030u);
    tovrel_runtime_ui_destroy(ui);
}

// The section list, then inside Graphics with its out-of-list value, then
// System with its disabled current item, against reference pictures.
TEST(RuntimeUiSoftwareTest, MenusMatchTheirReferences) {
    TovrelRuntimeUi *ui = menu("A subtitle too long to share the title line");
    ASSERT_NE(ui, nullptr);
    tovrel_runtime_ui_open(ui);
    struct Shot {
        const char *name;
        int section, item;  // section -1: the section list on section `item`
    } shots[] = {{"list", -1, 1}, {"graphics", 1, 0}, {"system", 3, 1}};
    const char *update = std::getenv("PSX_UPDATE_GOLDEN");
    for (const Shot &s : shots) {
        if (s.section < 0) {
            // Puts the overlay back in the section list, where `section` is the highlighted row.
            // The cursor is set directly, without key presses.
            tovrel_runtime_ui_leave_section(ui);
            ui->section = size_t(s.item);
        } else {
            tovrel_runtime_ui_enter_section(ui, size_t(s.section));
            // `item` counts within the current section, so the section is entered first.
            ui->item = size_t(s.item);
        }
        Buffer b(320, 240, 0xFF3A5F2Cu);
        tovrel_runtime_ui_render_argb8888(ui, b.px.data(), b.w, b.h, b.stride);
        // ARGB words to RGB bytes.
        std::vector<unsigned char> rgb;
        for (uint32_t p : b.px) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        const std::string ref = std::string(PSX_LAUNCHER_GOLDEN_DIR) + "/overlay_sw_" + s.name + ".png";
        // Only the exact value "1" rewrites the pictures. The comparison below then reads the file
        // just written, so an updating run compares the drawing with itself.
        if (update && std::strcmp(update, "1") == 0) stbi_write_png(ref.c_str(), b.w, b.h, 3, rgb.data(), b.w * 3);
        int w = 0, h = 0, n = 0;
        // The last argument makes stb return three channels whatever the file holds, which matches
        // the RGB bytes built above.
        unsigned char *want = stbi_load(ref.c_str(), &w, &h, &n, 3);
        ASSERT_NE(want, nullptr) << ref << " (PSX_UPDATE_GOLDEN=1 makes it)";
        EXPECT_EQ(w, b.w);
        EXPECT_EQ(h, b.h);
        EXPECT_EQ(std::memcmp(want, rgb.data(), rgb.size()), 0) << s.name << " differs from " << ref;
        stbi_image_free(want);
    }
    tovrel_runtime_ui_destroy(ui);
}

}  // namespace
}  // namespace psx_test
