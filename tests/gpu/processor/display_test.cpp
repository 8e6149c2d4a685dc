// Display information, pixel readout and VBlank.
#include "tests/gpu/gpu_test_support.h"

#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/machine/psx_services.h"
#include "tests/runtime/sio_steer.h"
#include "tests/support/diag_rings.h"
#include "tests/support/temp_dir.h"

using Display = GpuTest;

namespace {

// One row of the table: the register values to write and the display information they must
// produce. The name is printed when a check fails.
struct InfoCase {
    const char *name;
    uint32_t mode;            // GP1(08h) bits
    int x1, x2, y1, y2;       // display ranges
    GpuDisplayInfo expected;  // display_x/y 0, disabled 1
};

}  // namespace

TEST_F(Display, InformationCases) {
    // Fields: x, y, width, height, frame_height, frame_y, skip_y, offset, depth24, disabled.
    const InfoCase cases[] = {
        {"NTSC 320", 0x01, 608, 3168, 16, 256, {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}},
        {"PAL 256 rows", 0x09, 608, 3168, 35, 291, {0, 0, 320, 256, 256, 0, 0, 0, 0, 1}},
        {"NTSC 24-bit", 0x11, 608, 3168, 40, 264, {0, 0, 320, 216, 240, 24, 0, 12, 1, 1}},
        {"NTSC 24-bit above window", 0x11, 608, 3168, 10, 100, {0, 0, 320, 84, 240, 0, 6, -78, 1, 1}},
        {"NTSC interlaced", 0x25, 608, 3168, 16, 272, {0, 0, 320, 480, 480, 0, 0, 0, 0, 1}},
        {"NTSC interlaced 24-bit", 0x35, 608, 3168, 16, 256, {0, 0, 320, 480, 480, 0, 0, 0, 1, 1}},
        {"empty range", 0x00, 608, 3168, 100, 100, {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"empty range interlaced", 0x04, 608, 3168, 100, 50, {0, 0, 256, 480, 480, 0, 0, 0, 0, 1}},
        {"range outside window 24-bit", 0x10, 608, 3168, 300, 400, {0, 0, 256, 0, 240, 0, 0, 0, 1, 1}},
        {"hres2 368", 0x40, 0, 0, 16, 256, {0, 0, 368, 240, 240, 0, 0, 0, 0, 1}},
        {"hres 640 wide range", 0x03, 0, 4000, 16, 256, {0, 0, 640, 240, 240, 0, 0, 0, 0, 1}},
        {"tiny width becomes 4", 0x00, 100, 101, 16, 256, {0, 0, 4, 240, 240, 0, 0, 0, 0, 1}},
    };
    for (const InfoCase &c : cases) {
        // Every case writes all three registers, so no mode or range carries over from the row
        // before. The horizontal range is in video clocks: 3168 - 608 = 2560, which is 320 pixels
        // at 8 clocks each or 256 at 10. None of these writes turns the display on, hence disabled
        // is 1 throughout.
        gpu_write_gp1(0x08000000 | c.mode);
        gpu_write_gp1(0x06000000 | (uint32_t)c.x2 << 12 | (uint32_t)c.x1);
        gpu_write_gp1(0x07000000 | (uint32_t)c.y2 << 10 | (uint32_t)c.y1);
        GpuDisplayInfo info;
        int offset = gpu_get_display_info(&info);
        const GpuDisplayInfo &e = c.expected;
        // The vertical offset is checked through the return value of the call, the other fields
        // through the structure.
        EXPECT_EQ(offset, e.screen_offset_y) << c.name;
        EXPECT_EQ(info.width, e.width) << c.name;
        EXPECT_EQ(info.height, e.height) << c.name;
        EXPECT_EQ(info.frame_height, e.frame_height) << c.name;
        EXPECT_EQ(info.frame_y, e.frame_y) << c.name;
        EXPECT_EQ(info.skip_y, e.skip_y) << c.name;
        EXPECT_EQ(info.depth24, e.depth24) << c.name;
        EXPECT_EQ(info.disabled, e.disabled) << c.name;
    }
}

TEST_F(Display, FifteenBitReadoutExpandsChannelsAndWraps) {
    // X sits in the low ten bits and Y starts at bit 10, so the display begins at (1020, 500),
    // close enough to the VRAM edge for a small step to wrap both ways.
    gpu_write_gp1(0x05000000 | (500 << 10) | 1020);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    vram[500][1020] = 0x7FFF;
    vram[500][1021] = 0x8000;
    vram[500][1022] = 0x0001;
    vram[1][3] = 0x7C00;  // (1020 + 7, 500 + 13) wraps to (3, 1)
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFFFFFFFFu);
    // 0x8000 has only the mask bit set. It must not reach the colour or the alpha, so the pixel is
    // opaque black.
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF000000u);
    // Red is in the lowest bits of a VRAM pixel but in bits 16 to 23 of the result. Level 1 widens
    // to 8.
    EXPECT_EQ(gpu_display_pixel_argb(&info, 2, 0), 0xFF080000u);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 7, 13), 0xFF0000FFu);
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&info, 2, 0, &r, &g, &b);
    EXPECT_EQ(r, 8);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
}

TEST_F(Display, ScreenKindSelectsAColourTable) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    vram[0][0] = 0x7FFF;
    gpu_set_screen_kind(1);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFFF6F6F6u);
    gpu_set_screen_kind(9);  // counts as none
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFFFFFFFFu);
    {
        // The environment variable wins over the argument: 0xF9 is 249, the white of screen 3,
        // while the requested kind 2 would give 244. The variable is set only within this block.
        psx_test::ScopedEnv env("PSX_SCREEN", "trinitron");
        gpu_set_screen_kind(2);
        EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFFF9F9F9u);
    }
    // The selected kind is global, so it goes back to no table before the next test.
    gpu_set_screen_kind(0);
}

// A VRAM line is 1024 halfwords or 2048 bytes, which holds 682 whole 3-byte pixels with 2 bytes
// over. Pixel 681 uses bytes 2043 to 2045; pixel 682 would need byte 2048, beyond the line, and
// comes out black.
TEST_F(Display, TwentyFourBitLineHolds682PixelsFromColumnZero) {
    gpu_write_gp1(0x08000010);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    uint8_t *row = (uint8_t *)vram[0];
    // The step of 7 makes neighbouring bytes differ, so a wrong byte offset or channel order
    // shows. The first three bytes are 1, 8 and 15, giving 0x01080F.
    for (int i = 0; i < 2048; i++) row[i] = (uint8_t)(i * 7 + 1);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF01080Fu);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 681, 0),
              0xFF000000u | (uint32_t)row[2043] << 16 | row[2044] << 8 | row[2045]);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 682, 0), 0xFF000000u);
    uint32_t out[700];
    gpu_depth24_present_row(&info, 0, out, 700);
    EXPECT_EQ(out[681], gpu_display_pixel_argb(&info, 681, 0));
    EXPECT_EQ(out[682], 0xFF000000u);
    EXPECT_EQ(out[699], 0xFF000000u);
    gpu_write_gp1(0x05000000 | 1023);
    // The information is a snapshot, so it must be fetched again after the display start moves. At
    // X 1023 only 2 bytes of the line are left, one short of a pixel.
    gpu_get_display_info(&info);
    gpu_depth24_present_row(&info, 0, out, 4);
    EXPECT_EQ(out[0], 0xFF000000u) << "no pixel fits at X 1023";
}

TEST_F(Display, TwentyFourBitUploadSpanLimitsThePresentedPixels) {
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320) << "15-bit display: no limit";
    gpu_write_gp1(0x08000010);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
    // The upload is 256 halfwords, sent as 128 words of two pixels each. Those 512 bytes hold 170
    // whole 24-bit pixels, so the limit is 170, or the requested width when that is smaller. Until
    // something is uploaded, a 24-bit display has a limit of 0.
    gp0({0xA0000000, 0, 0x00010100});  // 256 x 1 upload at x 0
    for (int i = 0; i < 128; i++) gpu_write_gp0(0);
    EXPECT_EQ(g_gpu.s_d24_upload_x1, 256);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 170);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 100);
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
    g_gpu.s_d24_present_hold = 2;
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    // Loading a savestate drops a hold that is still running, so the next tick reports none.
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

namespace {
// The callbacks take no argument, so they count in file-level variables. Each test that uses a
// counter sets it to 0 first.
int s_presents;
void count_present() { s_presents++; }
int s_mod_vblanks = 0;
void count_mod_vblank() { s_mod_vblanks++; }
}  // namespace

TEST_F(Display, VBlankRaisesIrqZeroAndCallsTheCallback) {
    gpu_set_vblank_callback(nullptr);
    psx_cycle_count = 1234;
    // The services table is shared by the whole process, so the hook is saved here and put back
    // straight after the tick, before any check runs.
    const auto saved_mod_vblank = g_psx_services.mod_runtime_on_vblank;
    g_psx_services.mod_runtime_on_vblank = count_mod_vblank;
    s_mod_vblanks = 0;
    gpu_vblank_tick();
    g_psx_services.mod_runtime_on_vblank = saved_mod_vblank;
    EXPECT_EQ(i_stat, 1u);
    ASSERT_EQ(psx_test::device_notes().size(), 1u);
    // Source 0 is VBlank, the same number as its bit in i_stat. The note must carry the cycle
    // count at the moment of the tick.
    EXPECT_EQ(psx_test::device_notes()[0].source, 0u);
    EXPECT_EQ(psx_test::device_notes()[0].cycle, 1234u);
    EXPECT_EQ(s_mod_vblanks, 1);
    EXPECT_EQ(gpu_read_gpustat() >> 31, 1u) << "the line flag toggles";

    s_presents = 0;
    gpu_set_vblank_callback(count_present);
    gpu_vblank_tick();
    EXPECT_EQ(s_presents, 1);
    // The notes add up over the test: one from the tick without a callback and one from this tick.
    EXPECT_EQ(psx_test::device_notes().size(), 2u);
    gpu_set_vblank_callback(nullptr);
}

TEST_F(Display, InterlaceFieldFollowsTheLineFlag) {
    // Bit 5 turns interlace on. The field then changes at each VBlank, and writing a mode without
    // that bit sets it back to 0 at once, without waiting for a VBlank.
    gpu_write_gp1(0x08000020);
    gpu_vblank_tick();
    EXPECT_EQ(g_gpu.interlace_field, 0);
    gpu_vblank_tick();
    EXPECT_EQ(g_gpu.interlace_field, 1);
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(g_gpu.interlace_field, 0);
}

// With netplay on, a VBlank only records that a present is owed. The flush is tried under one
// blocking condition after another, and each refusal must leave the present pending, since the
// last flush still has to run it. Two VBlanks lead to a single callback.
TEST_F(Display, NetplayDefersThePresentToTheSafePoint) {
    s_presents = 0;
    gpu_set_vblank_callback(count_present);
    g_psx_netplay_active = 1;
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_EQ(s_presents, 0);
    EXPECT_TRUE(gpu_vblank_present_pending());

    in_exception = 1;
    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 0) << "never inside the guest's exception handler";
    in_exception = 0;

    s_last_interrupt_check_pc = 0x8006CD54;
    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 0) << "waits out the unsafe guest address";
    // The unsafe address stays in the other variable. The flush looks at this one first, so
    // setting it lifts that block and leaves the card transaction as the only obstacle.
    s_compiled_interrupt_resume_pc = 0x80010000;  // taken first

    sio_steer::card_transaction_pending(1);
    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 0);
    // Resetting the serial port ends the pending card transaction.
    sio_init();

    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 1) << "two VBlanks owe one run";
    EXPECT_FALSE(gpu_vblank_present_pending());

    // Arming returns 0 here. Clearing then drops whatever is owed, so the flush after it must not
    // run the callback again.
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
    gpu_vblank_clear_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 1);
    gpu_set_vblank_callback(nullptr);
    s_compiled_interrupt_resume_pc = s_last_interrupt_check_pc = 0;
}

TEST_F(Display, SplitScreenAgesSaturateAndResetOnANewDisplaySize) {
    EXPECT_EQ(split_recent_left_age, 255);
    // The fields are left seen, right seen, width and height. A tick sets the age of a seen half
    // to 0, moves this record to split_trace_last and empties it for the next frame. The unseen
    // right half stays at 255 instead of wrapping to 0.
    split_trace_this = {1, 0, 320, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(split_trace_last.display_w, 320);
    EXPECT_EQ(split_trace_this.display_w, 0);
    // Nothing was recorded for this frame, so the left age grows by one. The empty record's width
    // of 0 does not count as a new display size.
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 1);
    // The width changes from 320 to 256, which makes the left age jump to 255 rather than 2. The
    // right half was seen in this frame and gets 0.
    split_trace_this = {0, 1, 256, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 0);
}
