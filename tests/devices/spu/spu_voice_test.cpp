// Voice timing: key on/off, loops, ENDX, pitch, volumes.
#include <gtest/gtest.h>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

// Header 0 means filter 0 and shift 0, so each sample is simply its nibble << 12: the default 4
// decodes to 0x4000. Nibbles from 8 up would come out negative.
std::vector<uint8_t> constant_block(uint8_t flags, int nibble = 4) {
    return block(0x00, flags, std::vector<int>(28, nibble));
}

// Starts each test from a reset SPU that is switched on with main volume up; the tests then set up
// the voices they need.
class SpuVoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        enable();
    }
    SpuVoice &v0() { return g_spu.voices[0]; }
};

}  // namespace

TEST_F(SpuVoiceTest, KeyOnFetchesTheFirstBlockAtTheNextFrame) {
    write_ram(0x2000, constant_block(0));
    setup_voice(0, 0x2000);
    write_kon(1);
    EXPECT_EQ(v0().active, 1);
    // Position 28 is one past the last sample of a block. Key on uses it to mark the voice as
    // needing a block, so the first rendered frame does the fetch.
    EXPECT_EQ(v0().sample_pos, 28);
    EXPECT_EQ(v0().cur_addr, 0x2000);
    EXPECT_EQ(v0().samples[0], 0);
    render(1);
    // cur_addr already points past the decoded block, 16 bytes further on.
    EXPECT_EQ(v0().cur_addr, 0x2010);
    EXPECT_EQ(v0().samples[0], 4 << 12);
    EXPECT_EQ(v0().sample_pos, 1);
    EXPECT_EQ(g_spu.key_on_count, 1u);
}

TEST_F(SpuVoiceTest, LoopStartAndRepeatingEndLoopAndSetEndx) {
    write_ram(0x3000, constant_block(4));  // loop start
    write_ram(0x3010, constant_block(3));  // loop end + repeat
    setup_voice(0, 0x3000);
    spu_write(voice_reg(0, 14), 0x100);  // overwritten by the loop-start block
    write_kon(1);
    render(1);
    // Address registers count in units of 8 bytes, so 0x3000 reads back as 0x600.
    EXPECT_EQ(spu_read(voice_reg(0, 14)), 0x3000 >> 3);
    EXPECT_EQ(v0().repeat_addr, 0x3000);
    EXPECT_EQ(spu_read(0x1F801D9C) & 1, 0);
    // One sample is used per frame at pitch 0x1000, so frames 1 to 28 play the first block and
    // frame 29 fetches the second.
    render(28);  // second block decoded
    EXPECT_EQ(spu_read(0x1F801D9C) & 1, 1);
    // The jump to repeat_addr waits for the next fetch; until then cur_addr simply runs on.
    EXPECT_EQ(v0().cur_addr, 0x3020);
    render(28);  // back at the loop start
    EXPECT_EQ(v0().active, 1);
    // Frame 57 decoded the block at 0x3000 again, which leaves cur_addr one block after it.
    EXPECT_EQ(v0().cur_addr, 0x3010);
    // ENDX is cleared only by key on, never by writing it.
    spu_write(0x1F801D9C, 0);
    EXPECT_EQ(spu_read(0x1F801D9C) & 1, 1);
    write_kon(1);
    EXPECT_EQ(spu_read(0x1F801D9C) & 1, 0);
}

TEST_F(SpuVoiceTest, LoopEndWithoutRepeatSilencesAtOnce) {
    write_ram(0x4000, constant_block(1));
    setup_voice(0, 0x4000);
    write_kon(1);
    render(1);
    EXPECT_EQ(spu_read(0x1F801D9C) & 1, 1);  // set when the block is decoded
    // Together with the first frame this plays all 28 samples; the end flag has no effect on the
    // sound until another block is needed.
    render(27);
    EXPECT_EQ(v0().active, 1);
    EXPECT_GT(v0().env_level, 0);
    // Frame 29 needs a new block, and there the voice stops with its level forced to 0 instead of
    // fading out.
    auto out = render(1);
    EXPECT_EQ(v0().active, 0);
    EXPECT_EQ(v0().env_level, 0);
    EXPECT_EQ(v0().env_phase, SPU_RELEASE);
    EXPECT_EQ(out[0], 0);
}

TEST_F(SpuVoiceTest, PitchAdvancesSamplesAndClampsAbove0x4000) {
    struct Case {
        uint16_t pitch;
        int frames;
        int pos;
        uint32_t counter;
    };
    // Position and counter are frames * pitch split at 12 bits: 5 * 0x0800 = 0x2800 gives position
    // 2 and rest 0x800. Pitches 0x5000 and 0x7FFF act as 0x4000, so 3 frames advance 12 samples.
    const Case cases[] = {
        {0x1000, 5, 5, 0},  {0x0800, 5, 2, 0x800}, {0x4000, 3, 12, 0},
        {0x5000, 3, 12, 0}, {0x7FFF, 3, 12, 0},    {0x0000, 5, 0, 0},
    };
    for (const Case &c : cases) {
        reset();
        enable();
        write_ram(0x2000, constant_block(0));
        write_ram(0x2010, constant_block(0));
        setup_voice(0, 0x2000, c.pitch);
        write_kon(1);
        render(c.frames);
        EXPECT_EQ(v0().sample_pos, c.pos) << std::hex << c.pitch;
        EXPECT_EQ(v0().pitch_counter, c.counter) << std::hex << c.pitch;
    }
}

TEST_F(SpuVoiceTest, PitchStopsAtTheBlockEndAndKeepsTheRest) {
    write_ram(0x2000, constant_block(0));
    setup_voice(0, 0x2000, 0x4000);
    write_kon(1);
    // Seven frames of four samples land exactly on the block end.
    render(7);
    EXPECT_EQ(v0().sample_pos, 28);
    v0().sample_pos = 27;
    v0().pitch_counter = 0;
    spu_write(voice_reg(0, 4), 0x3800);  // 3.5 samples: stops after one
    render(1);
    EXPECT_EQ(v0().sample_pos, 28);
    // Of the 0x3800 step only 0x1000 is used up to reach the end; the remaining 0x2800 stays in
    // the counter for later.
    EXPECT_EQ(v0().pitch_counter, 0x2800u);
}

TEST_F(SpuVoiceTest, FixedVolume0x4000IsPhaseInvertedFullScale) {
    write_ram(0x2000, constant_block(0, 4));
    setup_voice(0, 0x2000);
    spu_write(voice_reg(0, 0), 0x4000);
    spu_write(voice_reg(0, 2), 0x3FFF);
    // With bit 15 clear, the register holds half the volume: 0x4000 doubles to 0x8000, which is
    // -32768 as a signed value, and 0x3FFF doubles to 0x7FFE.
    EXPECT_EQ(spu_read(0x1F801E00), 0x8000);
    EXPECT_EQ(spu_read(0x1F801E02), 0x7FFE);
    write_kon(1);
    auto out = render(8);
    // Output is interleaved left and right, so 14 and 15 are the two sides of the eighth frame.
    EXPECT_LT(out[14], 0);
    EXPECT_GT(out[15], 0);
}

TEST_F(SpuVoiceTest, KeyOffEntersReleaseOnlyForActiveVoices) {
    write_ram(0x2000, constant_block(2));
    setup_voice(0, 0x2000);
    spu_write(voice_reg(0, 10), 0x1FC0 | 0x0000);  // release rate 0: immediate
    write_kon(1);
    render(4);
    spu_write(KOFF_LO, 3);  // voice 1 is not playing
    EXPECT_EQ(v0().env_phase, SPU_RELEASE);
    // Attack is the phase an untouched voice has here, so the key off left voice 1 alone.
    EXPECT_EQ(g_spu.voices[1].env_phase, SPU_ATTACK);
    EXPECT_EQ(g_spu.voices[1].active, 0);
    render(3);
    EXPECT_EQ(v0().active, 0);
    EXPECT_EQ(spu_read(voice_reg(0, 12)), 0);
}

TEST_F(SpuVoiceTest, HighKeyOnWordReachesVoices16To23) {
    for (int v = 16; v < 24; v++) setup_voice(v, 0x2000);
    // Bit 0 of the high word stands for voice 16, hence 0x00FF selects voices 16 to 23. They are
    // active right after the write, without a rendered frame.
    spu_write(KON_LO + 2, 0x00FF);
    for (int v = 0; v < 24; v++) EXPECT_EQ(g_spu.voices[v].active, v >= 16 ? 1 : 0) << v;
    EXPECT_EQ(g_spu.kon_latch, 0x00FF0000u);
}

TEST_F(SpuVoiceTest, NoiseVoicePlaysThePreviousFramesGenerator) {
    write_ram(0x2000, constant_block(0));
    setup_voice(0, 0x2000);
    spu_write(0x1F801D94, 1);                           // NON voice 0
    spu_write(SPUCNT, 0x8000 | (15 << 10) | (3 << 8));  // noise every frame
    write_kon(1);
    render(4);  // level up to full
    uint16_t before = g_spu.noise_lfsr;
    int32_t expect = spu_clamp16(((int16_t)before * v0().env_level) >> 15);
    // Calling the voice directly leaves the generator where it is, so the LFSR value read above is
    // the one used. It is taken as a signed sample and scaled by the envelope level.
    int32_t got = spu_voice_sample(0, 1);
    EXPECT_EQ(got, expect);
}

TEST(SpuNoise, FirstStepsShiftInOnes) {
    reset();
    spu_write(SPUCNT, 0x8000 | (15 << 10) | (3 << 8));
    render(3);
    // The feedback is inverted, so a zero register shifts in ones: 0, 1, 3, 7.
    EXPECT_EQ(g_spu.noise_lfsr, 7);
    reset();
    spu_write(SPUCNT, 0x8000);  // step 4, shift 0: one new bit per 32,768 frames
    render(1);
    EXPECT_EQ(g_spu.noise_lfsr, 1);
    // The first frame took the timer from 0 to -4 and reloaded it to 131068. Another 32767 frames
    // of 4 bring it to exactly 0, which is not yet negative, so the step comes one frame later.
    render(32767);
    EXPECT_EQ(g_spu.noise_lfsr, 1);
    render(1);
    EXPECT_EQ(g_spu.noise_lfsr, 3);
}

TEST(SpuNoise, GeneratorFollowsItsFeedbackAndTimer) {
    // The three settings step once in the whole run, on every frame, and about every six frames
    // (reload 32, step 5).
    for (uint16_t bits : {(uint16_t)0, (uint16_t)((15 << 10) | (3 << 8)), (uint16_t)((12 << 10) | (1 << 8))}) {
        reset();
        spu_write(SPUCNT, (uint16_t)(0x8000 | bits));
        uint16_t lfsr = 0;
        int32_t timer = 0;
        for (int f = 0; f < 3000; f++) {
            timer -= (int32_t)((bits >> 8) & 3) + 4;
            if (timer < 0) {
                int bit = ((lfsr >> 15) ^ (lfsr >> 12) ^ (lfsr >> 11) ^ (lfsr >> 10) ^ 1) & 1;
                lfsr = (uint16_t)(lfsr << 1 | bit);
                int32_t add = 0x20000 >> ((bits >> 10) & 15);
                timer += add;
                // One reload may not be enough: with step 7 and reload 4 the timer goes 0, -7, -3
                // and needs the second one to reach 1.
                if (timer < 0) timer += add;
            }
        }
        render(3000);
        EXPECT_EQ(g_spu.noise_lfsr, lfsr) << bits;
        EXPECT_EQ(g_spu.noise_timer, timer) << bits;
    }
}
