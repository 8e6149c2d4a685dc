/*
 * Checks the on-screen display: toasts, the status line, the volume bar, and when a present is
 * needed to show or remove them. The pictures are compared pixel by pixel with ones computed here.
 * The display's state is global and its expiry runs on a fake clock, so the fixture resets the
 * state around each test and moves time by hand. A presenter asks whether a present is needed and
 * reports it as done afterwards, and that report lets the display settle once its last element has
 * gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/present/host_osd.h"
#include "frontend/present/host_osd_internal.h"
#include "platform/osd_font.h"
#include "tests/frontend/fake_clock.h"

namespace {

class HostOsdTest : public ::testing::Test {
protected:
    void SetUp() override { host_osd_reset(); }
    void TearDown() override { host_osd_reset(); }
    // The fake clock counts microseconds.
    void advance_ms(uint64_t ms) { clock.now += ms * 1000; }
    FakeClock clock;
};

// The expected text image, drawn independently from the font table.
std::vector<uint32_t> expected_text(const std::string &text) {
    // Each 8 x 8 glyph is doubled to 16 x 16 and the text has a border of 4 pixels on each side,
    // hence 16 * n + 8 by 24. The lowest bit of a glyph row is its leftmost pixel.
    int n = int(text.size());
    int w = 16 * n + 8;
    std::vector<uint32_t> img(size_t(w) * 24, 0xFF202020);
    for (int i = 0; i < n; i++) {
        // The cast keeps a character above 0x7F from becoming a negative number where char is
        // signed.
        const uint8_t *g = osd_font_glyph((unsigned char)text[i]);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                if (g[y / 2] & (1u << (x / 2))) img[size_t(4 + y) * w + 4 + 16 * i + x] = 0xFFFFFFFF;
    }
    return img;
}

// Copies the pixels out, so a result stays valid when the display draws its next text. An empty
// vector means that there is nothing to show.
std::vector<uint32_t> text_image(int *w = nullptr) {
    const uint32_t *px = nullptr;
    int iw = 0, ih = 0;
    if (!host_osd_image(&px, &iw, &ih)) return {};
    EXPECT_EQ(ih, 24);
    if (w) *w = iw;
    return std::vector<uint32_t>(px, px + size_t(iw) * ih);
}

TEST_F(HostOsdTest, ToastMatchesTheFontPixelForPixel) {
    host_osd_push("Saved slot 1: OK?", 500);
    int w = 0;
    EXPECT_EQ(text_image(&w), expected_text("Saved slot 1: OK?"));
    EXPECT_EQ(w, 16 * 17 + 8);
    // Characters outside printable ASCII draw as '?'.
    host_osd_push("a\x01\x7f", 500);
    EXPECT_EQ(text_image(), expected_text("a??"));
}

TEST_F(HostOsdTest, LongToastKeepsSixtyThreeCharacters) {
    std::string text(70, 'W');
    host_osd_push(text.c_str(), 1000);
    int w = 0;
    EXPECT_EQ(text_image(&w), expected_text(std::string(63, 'W')));
    // 63 * 16 + 8; the other seven characters are dropped.
    EXPECT_EQ(w, 1016);
}

TEST_F(HostOsdTest, ToastExpiresAndTheStatusLineComesBack) {
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    // An empty or null toast is ignored and asks for no present.
    host_osd_push("", 100);
    host_osd_push(nullptr, 100);
    EXPECT_EQ(host_osd_needs_present(), 0);

    host_osd_set_status("Paused");
    host_osd_push("Fast forward", 0);  // 0 ms means 2000
    EXPECT_EQ(text_image(), expected_text("Fast forward"));
    // The toast is still there at 1999 ms and gone at exactly 2000. The status line was set before
    // it and kept underneath, so it returns without being set again.
    advance_ms(1999);
    EXPECT_EQ(text_image(), expected_text("Fast forward"));
    advance_ms(1);
    EXPECT_EQ(text_image(), expected_text("Paused"));
    // The result tells whether the status changed: clearing "Paused" does, while null on an
    // already empty line does not.
    EXPECT_EQ(host_osd_set_status(""), 1);
    EXPECT_EQ(host_osd_set_status(nullptr), 0);
    EXPECT_TRUE(text_image().empty());
}

TEST_F(HostOsdTest, PresentsOnceMoreAfterTheLastElementGoes) {
    host_osd_push("hello", 100);
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 1);
    advance_ms(100);
    EXPECT_EQ(host_osd_needs_present(), 1);  // expired: one present clears it
    // Asking does not use up the pending present. It stays due until host_osd_present_done()
    // reports it, and the 0 returned there says that nothing is left on screen.
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsdTest, VolumeBarFillsFromTheBottom) {
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(150);
    EXPECT_EQ(host_volume_get(), 100);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);  // set does not show the bar
    // The steps add up from 100, and the sum is held within 0 to 100. The bar has 232 inner rows,
    // filled by volume * 232 / 100 rounded down: 50 gives 116 and 1 gives 2.
    struct Case {
        int delta, volume, rows;
    } cases[] = {{-100, 0, 0}, {50, 50, 116}, {50, 100, 232}, {-99, 1, 2}, {-500, 0, 0}};
    for (const Case &k : cases) {
        EXPECT_EQ(host_volume_adjust(k.delta), k.volume);
        const uint32_t *px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 240);
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 32; x++) {
                uint32_t want = 0xFFE0E0E0;
                // The inside spans rows 4 to 235 and fills upwards from 235: two filled rows are
                // 234 and 235, and with none the comparison is true for no row.
                if (x >= 4 && x <= 27 && y >= 4 && y <= 235) want = y > 235 - k.rows ? 0xFFFFFFFF : 0xFF202020;
                ASSERT_EQ(px[y * 32 + x], want) << "volume " << k.volume << " at " << x << "," << y;
            }
    }
    EXPECT_EQ(host_osd_needs_present(), 1);
    advance_ms(2000);
    EXPECT_EQ(host_osd_needs_present(), 1);  // the bar's last present
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsdTest, ScaleAndMarginFollowTheOutputHeight) {
    // The scale is the height divided by 480, rounded down and held within 1 to 8, and the margin
    // is 8 times that. 1080 gives 2 and 16, while 4320 would give 9 and is capped.
    struct Case {
        int h, scale, margin;
    } cases[] = {{400, 1, 8}, {479, 1, 8}, {480, 1, 8}, {1080, 2, 16}, {4319, 8, 64}, {4320, 8, 64}, {9000, 8, 64}};
    for (const Case &k : cases) {
        OsdPlacement p = host_osd_placement(k.h);
        EXPECT_EQ(p.scale, k.scale) << k.h;
        EXPECT_EQ(p.margin, k.margin) << k.h;
    }
}

TEST_F(HostOsdTest, PanelsAskForPresents) {
    // Static, so that the lambda can read it without a capture, and changing it later changes the
    // answer of the panel already registered.
    static int rewind_wants = 1;
    OsdPanels panels{};
    panels.rewind_needs_present = [] { return rewind_wants; };
    host_osd_set_panels(&panels);
    EXPECT_EQ(host_osd_needs_present(), 1);
    rewind_wants = 0;
    EXPECT_EQ(host_osd_needs_present(), 0);
}

}  // namespace
