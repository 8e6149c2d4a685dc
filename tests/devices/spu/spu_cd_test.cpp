// CD audio ring: push, pull by the mixer, overflow, underflow, capture.
#include <gtest/gtest.h>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

// Builds interleaved stereo in which each frame carries its own number, positive on the left and
// negated on the right, so a sample tells which frame it came from. Numbers past 32767 wrap: frame
// 47200 reads as -18336.
std::vector<int16_t> ramp(int frames, int start = 0) {
    std::vector<int16_t> v(2 * (size_t)frames);
    for (int i = 0; i < frames; i++) {
        v[2 * i] = (int16_t)(start + i);
        v[2 * i + 1] = (int16_t) - (start + i);
    }
    return v;
}

// Sets both CD volumes to 0x7FFF. The default argument turns CD audio on in the control register;
// passing 0 leaves the SPU running with CD audio off.
void enable_cd(uint16_t extra = 1) {
    enable(extra);
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x7FFF);
}

}  // namespace

TEST(SpuCdAudio, MixerTakesOneFramePerOutputFrame) {
    reset();
    enable_cd();
    auto in = ramp(100, 1000);
    spu_cd_audio_push(in.data(), 100);
    EXPECT_EQ(g_spu_cd.frame_count, 100u);
    auto out = render(40);
    EXPECT_EQ(g_spu_cd.frame_count, 60u);
    // (1000 × 0x7FFF) >> 15 = 999, then × main level 0x7FFE >> 15 = 998
    EXPECT_EQ(out[0], 998);
    EXPECT_EQ(out[1], -1000);  // arithmetic shifts round toward minus infinity
    // The tap counts the 100 frames pushed, not the 40 mixed.
    EXPECT_EQ(audio_trace_tap_total(1), 100u);
}

// Without the enable call the mixer gives silence and pulls nothing, so all ten frames wait until
// the SPU is switched on.
TEST(SpuCdAudio, DisabledSpuLeavesTheRingAlone) {
    reset();
    auto in = ramp(10);
    spu_cd_audio_push(in.data(), 10);
    auto out = render(5);
    EXPECT_EQ(g_spu_cd.frame_count, 10u);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    enable_cd();
    render(5);
    EXPECT_EQ(g_spu_cd.frame_count, 5u);
}

TEST(SpuCdAudio, WithCdDisabledFramesAreConsumedAndOnlyCaptured) {
    reset();
    enable_cd(0);
    auto in = ramp(4, 0x100);
    spu_cd_audio_push(in.data(), 4);
    auto out = render(4);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_EQ(g_spu_cd.frame_count, 0u);
    for (int i = 0; i < 4; i++) {
        // Left is captured from address 0 and right from 0x400, low byte first. The values are
        // taken before the CD volume applies: 0x100 scaled by 0x7FFF would have become 0xFF.
        EXPECT_EQ((int16_t)(spu_ram[2 * i] | spu_ram[2 * i + 1] << 8), 0x100 + i);
        EXPECT_EQ((int16_t)(spu_ram[0x400 + 2 * i] | spu_ram[0x401 + 2 * i] << 8), -(0x100 + i));
    }
}

TEST(SpuCdAudio, OverflowKeepsTheNewestFrames) {
    reset();
    auto big = ramp(400000);
    spu_cd_audio_push(big.data(), 400000);
    EXPECT_EQ(g_spu_cd.frame_count, (uint32_t)SPU_CD_RING_FRAMES);
    // 400000 pushed less 47200 lost leaves 352800, the ring's capacity. The total pushed still
    // counts the lost frames.
    EXPECT_EQ(g_spu_cd.overflow_frames, 47200u);
    EXPECT_EQ(g_spu_cd.push_frames, 400000u);
    int16_t l, r;
    ASSERT_TRUE(spu_cd_audio_pull(&l, &r));
    EXPECT_EQ(l, (int16_t)47200);
    // A push into a nearly full ring drops the oldest frames.
    auto more = ramp(10, 7);
    spu_cd_audio_push(more.data(), 10);
    // The pull above freed one place, so ten new frames push out nine old ones and the next frame
    // read moves from 47201 to 47210.
    EXPECT_EQ(g_spu_cd.overflow_frames, 47200u + 9);
    ASSERT_TRUE(spu_cd_audio_pull(&l, &r));
    EXPECT_EQ(l, (int16_t)(47201 + 9));
}

TEST(SpuCdAudio, UnderflowCountsOnlyWhenEnabledAfterAPush) {
    reset();
    enable_cd();
    render(10);
    EXPECT_EQ(g_spu_cd.underflow_frames, 0u);
    auto in = ramp(3);
    spu_cd_audio_push(in.data(), 3);
    render(10);
    // Ten frames wanted, three available. The earlier render counted nothing because no frame had
    // been pushed yet.
    EXPECT_EQ(g_spu_cd.underflow_frames, 7u);
    spu_write(SPUCNT, 0x8000);  // CD audio off
    render(10);
    EXPECT_EQ(g_spu_cd.underflow_frames, 7u);
    spu_cd_audio_reset();
    EXPECT_EQ(g_spu_cd.underflow_frames, 0u);
    EXPECT_EQ(g_spu_cd.push_frames, 0u);
    EXPECT_EQ(g_spu_cd.frame_count, 0u);
}

TEST(SpuCdAudio, PushWrapsAroundTheRingEnd) {
    reset();
    enable_cd(0);
    auto big = ramp(SPU_CD_RING_FRAMES - 2);
    spu_cd_audio_push(big.data(), SPU_CD_RING_FRAMES - 2);
    // Frames are consumed even with CD audio off, which brings the read position close to the end
    // as well. Of the six frames pushed next, two fit before the end and four continue at the
    // start.
    render(SPU_CD_RING_FRAMES - 4);  // leaves two frames, write position near the end
    auto tail = ramp(6, 5000);
    spu_cd_audio_push(tail.data(), 6);
    EXPECT_EQ(g_spu_cd.frame_count, 8u);
    int16_t l, r;
    for (int i = 0; i < 2; i++) spu_cd_audio_pull(&l, &r);
    for (int i = 0; i < 6; i++) {
        ASSERT_TRUE(spu_cd_audio_pull(&l, &r));
        EXPECT_EQ(l, 5000 + i);
    }
}
