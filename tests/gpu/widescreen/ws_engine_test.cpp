// Widescreen configuration, margin, displayed width and the decision whether
// a frame is engaged or shown plain 4:3.
#include <cstring>
#include <vector>

#include "devices/mdec/mdec_state.h"
#include "gpu/processor/gpu_primitives.h"
#include "gpu/widescreen/ws_frame_state.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cycles/psx_clock.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

class WsEngine : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        saved_frame_ = s_frame_count;
        // A fixed start lets tests expect exact stamps such as 1000 and 1001, and leaves room to
        // set stamps a few frames back without going below zero.
        s_frame_count = 1000;
        gp1(0x08000001);  // 320 wide, 15-bit
    }
    void TearDown() override {
        s_frame_count = saved_frame_;
        // The movie test sets this to the current cycle. Moving it to before cycle 0 keeps a later
        // test from seeing a movie that has just been decoded.
        mdec_last_color_decode_cycle = -1000;
        gpu_ws_engine_reset();
        GpuTest::TearDown();
    }
    // A frame later (the once-per-frame movie and depth check asks again).
    static void next_frame(uint32_t n = 1) { s_frame_count += n; }
    // The mask drops the segment bits and the two lowest bits, so 0x80010000 lands at offset
    // 0x10000 of the 2 MB RAM, aligned to a word.
    static void put_ram_word(uint32_t address, uint32_t v) { std::memcpy(&ram[address & 0x1FFFFC], &v, 4); }
    uint64_t saved_frame_ = 0;
};

// The ratio is 4:3 divided by the configured aspect: 16:9 gives (4 * 9) / (3 * 16) = 3/4 and 21:9
// gives 36/63 = 4/7. Native-wide keeps 1/1 because it widens the picture instead of squeezing it,
// yet has the same margin. At 256 wide, 16:9 adds 85.3 pixels, half of which rounds to 43.
TEST_F(WsEngine, RatioAndMarginPerAspectAndMode) {
    struct Case {
        int num, den, mode, guard, width_code;
        int xnum, xden, cfg_num, cfg_den, margin;
    } cases[] = {
        {16, 9, 1, 0, 1, 3, 4, 16, 9, 53},  {16, 9, 1, 7, 1, 3, 4, 16, 9, 60},
        {21, 9, 1, 0, 1, 4, 7, 21, 9, 120}, {5, 4, 1, 0, 1, 16, 15, 5, 4, -9},  // narrower than 4:3
        {5, 4, 1, 9, 1, 16, 15, 5, 4, 0},   {5, 4, 1, 10, 1, 16, 15, 5, 4, 1},
        {4, 3, 1, 5, 1, 1, 1, 4, 3, 0},     // ratio inactive: no guard either
        {0, -5, 1, 0, 1, 1, 1, 4, 3, 0},    // non-positive aspect: 4:3
        {16, 9, 2, 0, 1, 1, 1, 16, 9, 53},  // native-wide, 320 wide
        {16, 9, 2, 0, 0, 1, 1, 16, 9, 43},  // native-wide, 256 wide
        {16, 9, 2, 4, 0, 1, 1, 16, 9, 47},  {4, 3, 2, 4, 1, 1, 1, 4, 3, 0},
        {16, 9, 0, 0, 1, 1, 1, 16, 9, 0},
    };
    for (const Case &c : cases) {
        gpu_ws_engine_reset();
        // The low bits of the display mode select the width, 0 for 256 and 1 for 320, and the
        // margin is derived from that width.
        gp1(0x08000000 | uint32_t(c.width_code));
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_cull_guard_pixels(c.guard);
        const std::string name = std::to_string(c.num) + ":" + std::to_string(c.den) + " mode " +
                                 std::to_string(c.mode) + " guard " + std::to_string(c.guard);
        EXPECT_EQ(ws_xnum, c.xnum) << name;
        EXPECT_EQ(ws_xden, c.xden) << name;
        EXPECT_EQ(ws_cfg_num, c.cfg_num) << name;
        EXPECT_EQ(ws_cfg_den, c.cfg_den) << name;
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << name;
        // The activation margin never goes negative: 5:4 without a guard has an x margin of -9 but
        // an activation margin of 0.
        EXPECT_EQ(psx_ws_activation_margin(), c.margin > 0 ? c.margin : 0) << name;
    }
    // The last row left mode 0 in force, so the margin is 0 here and the 6 is not added. After the
    // switch to mode 1 below it becomes 53 + 6 = 59.
    gpu_ws_set_activation_guard_pixels(6);
    EXPECT_EQ(psx_ws_activation_margin(), 0) << "the guard only on a positive margin";
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_activation_margin(), 59);
}

TEST_F(WsEngine, OverrideAndPlainFramesDecideTheMargin) {
    ws_engage(1, false);  // nothing engages: every frame plain 4:3
    gpu_ws_set_cull_guard_pixels(5);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_set_margin_override(11);
    EXPECT_EQ(psx_ws_x_margin(), 11) << "an override takes no guard";
    // A negative value switches the override off, so the margin is computed again.
    gpu_ws_set_margin_override(-1);
    // The cull guard of 5 set above is still in force, hence 53 + 5 = 58, although this frame has
    // nothing that would engage it.
    ws_engage(2, false);
    EXPECT_EQ(psx_ws_x_margin(), 58) << "native-wide does not ask the 4:3 decision";
}

// The width is the horizontal range divided by the mode's clocks per pixel, plus 2, rounded down
// to a multiple of 4. In 320 mode that is 2560 / 8 + 2 = 322, giving 320. A range of one clock
// yields 0 + 2 = 2, which rounds to 0 and is then raised to 4.
TEST_F(WsEngine, DisplayedWidthFollowsTheDisplayRegisters) {
    struct Case {
        uint32_t mode, x1, x2;
        int width;
    } cases[] = {
        {0x40, 100, 50, 368},    // 368 mode, empty range
        {0x40, 512, 3072, 364},  // 2560/7 + 2 = 367, down to a multiple of 4
        {0x00, 512, 3072, 256},  // divider 10
        {0x01, 512, 3072, 320},  // 8
        {0x02, 512, 3072, 512},  // 5
        {0x03, 512, 3072, 640},  // 4
        {0x02, 700, 700, 512},   // empty range: the nominal width
        {0x03, 512, 513, 4},     // 0 becomes 4
        {0x03, 0, 4000, 640},    // above 640
    };
    for (const Case &c : cases) {
        gp1(0x08000000 | c.mode);
        // The start of the range sits in the low 12 bits and the end above it.
        gp1(0x06000000 | c.x2 << 12 | c.x1);
        EXPECT_EQ(ws_disp_w(), c.width) << c.mode << " " << c.x1 << ".." << c.x2;
    }
}

TEST_F(WsEngine, EngagesOnlyWithActivityGateOrFull2d) {
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "mode 0 is never plain 4:3";
    ws_engage(1, false);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no gate, no game mode, no tags";

    // GTE game mode: three projected vertices engage 45 frames.
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(3);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // Frame 1045 is 45 frames after the projection and still counts; frame 1046 is the first that
    // does not.
    next_frame(45);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_set_gte_game_mode(0);

    // A sprite tag within 2 frames, without the game mode, also needs a
    // sustained overhang within 6 frames.
    ws_last_tag_stamp = uint32_t(s_frame_count);
    ws_sust_ovh_stamp = uint32_t(s_frame_count) - 7;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // After the two frames below, the tag is 2 frames old and the overhang 6, so both sit exactly
    // on their limits and still count.
    ws_sust_ovh_stamp = uint32_t(s_frame_count) - 4;
    next_frame(2);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the tag is 3 frames old";
    ws_last_tag_stamp = uint32_t(s_frame_count);
    gpu_ws_set_gte_game_mode(1);
    // Clears the overhang, so the tag is the one thing left that can engage the frame.
    ws_sust_ovh_stamp = uint32_t(WS_STAMP_PAST);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "with the game mode a tag alone engages";
    gpu_ws_set_gte_game_mode(0);

    gpu_ws_set_full_2d(1);
    // Ten frames age the tag far past its limit of 2, so the engagement checked next comes from
    // full 2D alone.
    next_frame(10);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

// Winding the frame counter back (as the self-check's replays do) with the
// engine's frame-keyed record of that frame: the frames after it are judged
// as they were, not by stamps of frames that never happened.
TEST_F(WsEngine, FrameStateGoesBackWithTheFrameCounter) {
    ws_engage(1, false);
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(3);  // frame 1000 projects: engaged
    // The engine reports the size of its own record, so the test needs no knowledge of what it
    // contains.
    std::vector<uint8_t> at_1000(gpu_ws_frame_state_bytes());
    gpu_ws_frame_state_save(at_1000.data());
    for (int f = 0; f < 20; f++) {  // frames 1001..1020 go on projecting
        next_frame();
        psx_ws_note_gte_project(3);
    }
    // Marks state that belongs to frame 1020. The restore has to remove it along with the
    // projection stamps.
    ws_tags[7] = WsTag{0x1C, uint32_t(s_frame_count), 0};
    ws_sust_ovh_stamp = uint32_t(s_frame_count);

    s_frame_count = 1001;  // back to the frame after the snapshot, before it projects
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the abandoned frames' stamp lies in the future";
    gpu_ws_frame_state_restore(at_1000.data());
    // Saving again right after the restore must give the same bytes, so the record has to cover
    // the state it restores and hold no undefined bytes.
    std::vector<uint8_t> again(at_1000.size());
    gpu_ws_frame_state_save(again.data());
    EXPECT_TRUE(again == at_1000);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "projected one frame ago";
    EXPECT_EQ(ws_tags[7].addr, 0u) << "the tag of an abandoned frame is gone";
    EXPECT_EQ(ws_sust_ovh_stamp, uint32_t(WS_STAMP_PAST));
}

TEST_F(WsEngine, GameplayGateReadsTheGuestWord) {
    const uint32_t gate = 0x80010000;
    // One value more than the gate can hold: 100 to 115 are kept and 116 is dropped, so a guest
    // word of 116 leaves the gate closed.
    std::vector<uint32_t> values(17);
    for (uint32_t i = 0; i < 17; i++) values[i] = 100 + i;
    ws_engage(1, false);
    gpu_ws_set_gameplay_state_gate(gate, values.data(), 17);
    EXPECT_EQ(ws_gameplay_state_value_count, 16);
    put_ram_word(gate, 116);  // the 17th value was dropped
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(ws_gameplay_gate_open(), 0);
    put_ram_word(gate, 103);
    next_frame();
    EXPECT_EQ(ws_gameplay_gate_open(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no full 2D, no game mode, no sustained overhang";
    // An open gate does not engage a frame by itself. It needs an activity sign as well, here an
    // overhang 6 frames old, the oldest that still counts.
    ws_sust_ovh_stamp = uint32_t(s_frame_count) - 6;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    ws_sust_ovh_stamp = uint32_t(WS_STAMP_PAST);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_ws_set_gameplay_state_gate(gate, nullptr, 0);  // no values: no gate
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsEngine, MoviesAndTrueColourAreShownPlain) {
    ws_engage(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // Bit 4 selects 24-bit colour while the low bits keep the width at 320, so the colour depth is
    // the one thing that changes.
    gp1(0x08000011);  // 24-bit
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "asked once per frame";
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gp1(0x08000001);
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // The movie check works in CPU cycles, not frames, so a decode happening now is stamped with
    // the current cycle count.
    mdec_last_color_decode_cycle = int64_t(psx_cycle_count);
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "a movie decoded just now";
}

// Calls within one frame add up, 3 + 45 = 48. One busy frame sets the world stamp, but the
// sustained stamp waits for a second busy frame directly after it.
TEST_F(WsEngine, GteNoteKeepsThePreviousFrameAndSustained3d) {
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(3);
    psx_ws_note_gte_project(45);
    EXPECT_EQ(ws_gte_count, 48u);
    EXPECT_EQ(ws_last_world3d_stamp, 1000u);
    EXPECT_EQ(ws_sust_world3d_stamp, uint32_t(WS_STAMP_PAST));
    next_frame();
    psx_ws_note_gte_project(48);
    EXPECT_EQ(ws_gte_prev_verts, 48u);
    EXPECT_EQ(ws_sust_world3d_stamp, 1001u);
    // Skips frame 1002 entirely, so the previous frame's count must read 0 and not the 48 of frame
    // 1001.
    next_frame(2);
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_gte_prev_verts, 0u) << "the frame before had no projections";
    EXPECT_EQ(ws_last_gte_stamp, 1001u) << "fewer than 3 this frame";
}

TEST_F(WsEngine, SettersClampAndPreciseNclipFollowsItsRule) {
    gpu_ws_set_cull_guard_pixels(-5);
    // Guards are held between 0 and 256, which is why -5 becomes 0 and 300 becomes 256.
    gpu_ws_set_activation_guard_pixels(300);
    EXPECT_EQ(ws_cull_guard_pixels, 0);
    EXPECT_EQ(ws_activation_guard_pixels, 256);

    const uint32_t w[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten widths are cut to the 8 the list can hold. The null heights list is ignored despite its
    // count of 3, so the two built-in heights stay.
    gpu_ws_set_cull_imms(w, 10, nullptr, 3);
    EXPECT_EQ(ws_cull_w_imm_count(), 8);
    EXPECT_EQ(ws_cull_h_imm_count(), 2) << "a null list keeps the heights";
    EXPECT_EQ(ws_cull_h_imm(1), 241u);
    gpu_ws_set_cull_imms(w, 0, w, 1);
    EXPECT_EQ(ws_cull_w_imm_count(), 8) << "a zero count keeps the widths";
    EXPECT_EQ(ws_cull_h_imm_count(), 1);

    // Texture correction is switched off first so that it cannot keep PGXP on; what pgxp_enabled
    // returns below then follows the precise NCLIP setting.
    gpu_texture_correction_set(0);
    gpu_ws_set_precise_nclip(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "ratio inactive";
    ws_engage(1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    gpu_ws_set_full_2d(0);
    // The plain 4:3 decision is settled per frame, so turning full 2D off is checked in a new
    // frame.
    next_frame();
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "a plain 4:3 frame";
    gpu_ws_set_precise_nclip(0);
    EXPECT_EQ(pgxp_enabled(), 0);

    gpu_ws_set_auto_ui_squash(1);
    EXPECT_EQ(ws_auto_ui_squash, 1);
}

TEST_F(WsEngine, StatusRecordDescribesTheEngine) {
    ws_engage(1);
    // This guard affects the activation margin alone: 53 + 4 = 57, while the x margin stays 53.
    gpu_ws_set_activation_guard_pixels(4);
    GpuWsDebug d{};
    // A null record must be accepted without a write.
    gpu_ws_get_debug(nullptr);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.ratio_active, 1);
    EXPECT_EQ(d.engaged, 1);
    // With no gate configured, the gate reads as open.
    EXPECT_EQ(d.gameplay_gate, 1);
    EXPECT_EQ(d.native_43, 0);
    EXPECT_EQ(d.x_margin, 53);
    EXPECT_EQ(d.activation_margin, 57);
    EXPECT_EQ(d.xnum, 3);
    EXPECT_EQ(d.xden, 4);
    EXPECT_EQ(d.mode, 1);
    EXPECT_EQ(d.frame, 1000u);
    EXPECT_EQ(d.last_tag_stamp, uint32_t(WS_STAMP_PAST));
    EXPECT_EQ(d.ui_prepass_rank, -1);
}

}  // namespace
