// The savestate menu picture: three cards around the selection with their
// thumbnails and save times, the page line, the footer icons; compared with
// a golden picture checked by eye once (PSX_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/present/rgba_image_file.h"
#include "gpu/processor/gpu_png.h"
#include "state/savestate/psx_savestate_menu.h"
#include "state/savestate/savestate.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
// Draws the savestate menu into its 640 by 480 ARGB picture and checks it, whole against a golden
// file or by single pixels. The fixture points the slots at a temporary folder and fixes the time
// zone; make_slot puts files there, psx_savestate_menu_set_state opens the menu on a slot, and
// image fetches the picture. The menu keeps its picture until its state changes or it is told that
// slots changed, so files must exist before the first image call to be seen.
constexpr uint32_t kMenuBios = 0x1234ABCD, kMenuEntry = 0x80012345;

// 2026-12-01 10:20 UTC, one minute per slot.
constexpr std::time_t kBaseTime = 1796120400;

// The file is a 12-byte header (magic, width, height) and 128 * 96 pixels of 4 bytes, 49164 bytes
// in all. The pixels are a gradient, red along x and green along y, so a shifted or flipped
// thumbnail shows.
void write_thumb(const fs::path &path, uint32_t tint) {
    std::vector<uint8_t> bytes(kSavestateThumbBytes);
    // Writes the low byte first, whatever the host's byte order.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) bytes[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, kSavestateThumbMagic);
    put(4, 128);
    put(8, 96);
    for (int y = 0; y < 96; y++)
        for (int x = 0; x < 128; x++)
            put(12 + 4 * size_t(y * 128 + x), 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | tint);
    psx_test::write_file(path, bytes);
}

class SavestateMenu : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The value is copied because setenv may invalidate the pointer getenv returned; had_tz_
        // tells an unset TZ from an empty one, so TearDown can restore either.
        old_tz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
        had_tz_ = std::getenv("TZ") != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ, so the save times on the cards do not depend on
        // the host's zone.
        tzset();
        savestate_reset();
        psx_savestate_menu_reset();
        savestate_configure((dir() / "m").c_str(), kMenuBios, kMenuEntry, "openbios", 0);
    }
    void TearDown() override {
        psx_savestate_menu_reset();
        savestate_reset();
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        TempDirTest::TearDown();
    }
    // A slot file with a fixed time, and optionally its thumbnail.
    void make_slot(int slot, bool thumb) {
        char path[512];
        ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
        psx_test::write_file(path, {1, 2, 3});
        // Set after the write, which would otherwise leave the current time on the file. Slot 1
        // gets 10:21.
        utimbuf times{kBaseTime + 60 * slot, kBaseTime + 60 * slot};
        utime(path, &times);
        if (thumb) write_thumb(fs::path(path).replace_extension(".thumb"), uint32_t(0x40 + 0x30 * slot));
    }
    // The pixels belong to the menu. RedrawsOnlyAfterAChange keeps one pointer across several
    // calls and so relies on the picture staying at the same address.
    const uint32_t *image() {
        const uint32_t *px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        return px;
    }
    std::string old_tz_;
    bool had_tz_ = false;
};

// Slot 1 (card 02, selected) with a thumbnail, slot 0 with a file but no
// thumbnail, slot 2 empty.
TEST_F(SavestateMenu, PictureMatchesTheGolden) {
    make_slot(0, false);
    make_slot(1, true);
    psx_savestate_menu_set_state(1, 1);
    const uint32_t *px = image();
    const fs::path golden = fs::path(PSX_STATE_GOLDEN_DIR) / "savestate_menu.png";
    const char *update = std::getenv("PSX_UPDATE_GOLDEN");
    // An update run writes the picture and returns without comparing anything.
    if (update && update[0] == '1') {
        ASSERT_EQ(gpu_png_write_argb(golden.c_str(), px, 640, 480, 640), 1);
        return;
    }
    RgbaImage want;
    ASSERT_TRUE(rgba_image_read(golden, want)) << golden;
    ASSERT_EQ(want.w, 640);
    ASSERT_EQ(want.h, 480);
    int mismatches = 0;
    // Stops after five wrong pixels, so that a changed layout does not print 307200 failures.
    for (int i = 0; i < 640 * 480 && mismatches < 5; i++) {
        const unsigned char *p = want.px.get() + 4 * i;
        // The file's bytes are R, G, B, A; its alpha is ignored, and the menu's own must be opaque
        // to match.
        const uint32_t argb = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (px[i] != argb) {
            ADD_FAILURE() << "pixel (" << i % 640 << ", " << i / 640 << ")";
            mismatches++;
        }
    }
}

TEST_F(SavestateMenu, TheSelectionSitsInTheMiddleExceptAtTheEnds) {
    // The selected card's frame is gold at its top-left corner: cards start at
    // y 58, 172 and 286.
    struct Case {
        int slot;
        int card;
    };
    for (const Case &c : {Case{0, 0}, Case{5, 1}, Case{11, 2}, Case{15, 2}}) {
        psx_savestate_menu_set_state(1, c.slot);
        const uint32_t *px = image();
        // All three corners are read, so a second gold frame fails as well as a missing one.
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(px[(58 + 114 * k) * 640 + 28] == 0xFFFFD24Du, k == c.card) << "slot " << c.slot << " card " << k;
    }
    EXPECT_EQ(psx_savestate_menu_selected(), 11) << "slot 15 selects slot 11";
}

TEST_F(SavestateMenu, RedrawsOnlyAfterAChange) {
    psx_savestate_menu_set_state(1, 4);
    const uint32_t *px = image();
    // Slot 4 sits on the middle card, which starts at y 172; this pixel lies in its thumbnail
    // area.
    const uint32_t thumb_pixel = px[(172 + 50) * 640 + 200];
    EXPECT_EQ(thumb_pixel, 0xFF242A35u) << "no thumbnail: the placeholder box";
    make_slot(4, true);
    image();
    EXPECT_EQ(px[(172 + 50) * 640 + 200], thumb_pixel) << "nothing changed: the old picture";
    psx_savestate_menu_note_slots_changed();
    image();
    EXPECT_NE(px[(172 + 50) * 640 + 200], thumb_pixel) << "after a save the thumbnail is read";

    psx_savestate_menu_set_state(0, 4);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    // The outputs start non-null and non-zero, so the checks below prove that the refused call
    // clears them.
    const uint32_t *none = px;
    int w = 1, h = 1;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&none, &w, &h), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(w, 0);
}

}  // namespace
