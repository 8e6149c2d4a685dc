// The envelope step rule, ADSR phases and volume sweeps.
#include <gtest/gtest.h>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

// One run of the envelope rule. The table fills these fields by position, so their order must stay
// as it is.
struct RuleCase {
    const char *what;
    int rate;
    bool decrease, exponential;
    int32_t level;
    int max_rate;
    int calls;       // steps taken
    int32_t result;  // level after the calls
};

// The counter lives across the calls because slow rates need several of them to make one step. A
// negative return means no step was due, and the level is kept.
int32_t run_rule(const RuleCase &c) {
    int32_t level = c.level, counter = 0;
    for (int i = 0; i < c.calls; i++) {
        int32_t next = spu_envelope_rule(c.rate, c.decrease, c.exponential, level, &counter, c.max_rate);
        if (next >= 0) level = next;
    }
    return level;
}

}  // namespace

TEST(SpuEnvelopeRule, StepsAndIncrements) {
    // The low two bits of the rate shrink the step, from 7 when rising (rate 3 gives 4) and from 8
    // when falling (rate 2 gives 6). Every four rates halve the speed, first through a smaller
    // shift, down to the plain 7 at rate 44, then through more calls per step, two at rate 48. A
    // rate equal to max_rate never moves, which is why 124 stands still in one row and moves in
    // another.
    const RuleCase cases[] = {
        {"fastest linear increase", 0, false, false, 0, 127, 1, 7 << 11},
        {"rate 3 step 4 << 11", 3, false, false, 0, 127, 1, 4 << 11},
        {"rate 44 plain step", 44, false, false, 100, 127, 1, 107},
        {"rate 48 needs two calls", 48, false, false, 100, 127, 1, 100},
        {"rate 48 second call", 48, false, false, 100, 127, 2, 107},
        {"rate 51: step 4, every 2nd", 51, false, false, 0, 127, 4, 8},
        {"rate 127 never moves", 127, false, false, 100, 127, 100000, 100},
        {"release max 124 never moves", 124, true, false, 100, 124, 100000, 100},
        {"rate 124 of a 7-bit rate moves", 124, false, false, 100, 127, 0x8000, 107},
        {"exp increase above 0x5FFF, rate 0", 0, false, true, 0x6000, 127, 1, 0x6000 + (14336 >> 2)},
        {"exp increase below 0x6000 unchanged", 0, false, true, 0x5FFF, 127, 1, 0x7FFF},
        {"exp increase rate 40: half step", 40, false, true, 0x6000, 127, 2, 0x6000 + 7},
        {"exp increase rate 40: half increment", 40, false, true, 0x6000, 127, 1, 0x6000},
        {"exp increase rate 44: quarter increment", 44, false, true, 0x6000, 127, 4, 0x6000 + 7},
        {"exp increase rate 44: not before", 44, false, true, 0x6000, 127, 3, 0x6000},
        {"exp decrease scales by level", 0, true, true, 0x4000, 127, 1, 0x2000},
        {"linear decrease clamps at 0", 0, true, false, 100, 127, 1, 0},
        {"increase clamps at 0x7FFF", 0, false, false, 0x7F00, 127, 1, 0x7FFF},
        {"decrease rate 2 step", 2, true, false, 0x7000, 127, 1, 0x7000 - (6 << 11)},
    };
    for (const RuleCase &c : cases) EXPECT_EQ(run_rule(c), c.result) << c.what;
}

namespace {

// Keeps voice 0 ready but not keyed on, so that each test can write its ADSR registers first.
// Tests reach the live voice through v() to read its state or force a phase.
class SpuAdsrTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        enable();
        write_ram(0x2000, block(0x00, 2, std::vector<int>(28, 1)));
        setup_voice(0, 0x2000);
    }
    SpuVoice &v() { return g_spu.voices[0]; }
};

}  // namespace

TEST_F(SpuAdsrTest, AttackReachingFullSwitchesToDecayWithADecayStepNextFrame) {
    // attack rate 0 linear; decay rate 0 (exponential halving); sustain level 7 (0x4000)
    spu_write(voice_reg(0, 8), 0x0007);
    write_kon(1);
    const int32_t levels[] = {14336, 28672, 0x7FFF};
    for (int32_t l : levels) {
        render(1);
        EXPECT_EQ(v().env_level, l);
        EXPECT_EQ(v().env_phase, SPU_ATTACK);
    }
    // Full level was reached in the frame before, with the phase still attack. This one frame
    // switches to decay, takes the halving step, finds 16383 below 0x4000 and moves on to sustain.
    render(1);
    EXPECT_EQ(v().env_level, 0x7FFF - 16384);  // (-16384 × 0x7FFF) >> 15 = -16384
    EXPECT_EQ(v().env_phase, SPU_SUSTAIN);     // 16383 < (7 + 1) × 0x800
}

TEST_F(SpuAdsrTest, DecayEndsOnlyStrictlyBelowTheSustainLevel) {
    spu_write(voice_reg(0, 8), 0x0003);  // decay rate 0, sustain level 3 → 0x2000
    write_kon(1);
    render(1);
    // Places the voice in decay at a level that halves exactly onto the threshold of (3 + 1) ×
    // 0x800 = 0x2000. Being equal is not enough to end the phase; the next step to 0x1000 is.
    v().env_phase = SPU_DECAY;
    v().env_level = 0x4000;
    v().env_counter = 0;
    render(1);
    EXPECT_EQ(v().env_level, 0x2000);
    EXPECT_EQ(v().env_phase, SPU_DECAY);
    render(1);
    EXPECT_EQ(v().env_level, 0x1000);
    EXPECT_EQ(v().env_phase, SPU_SUSTAIN);
}

TEST_F(SpuAdsrTest, SustainFollowsItsDirectionAndReleaseEndsTheVoice) {
    // Sustain level 15 puts the threshold at 0x8000, above any level, so the first decay step
    // already leads to sustain and four frames are enough.
    spu_write(voice_reg(0, 8), 0x000F);
    spu_write(voice_reg(0, 10), (uint16_t)(0x4000 | (8 << 6) | 0x1F));  // sustain decrease rate 8, release slowest
    write_kon(1);
    render(4);
    ASSERT_EQ(v().env_phase, SPU_SUSTAIN);
    int32_t l = v().env_level;
    render(1);
    EXPECT_EQ(v().env_level, l - (8 << 9));  // rate 8: step -8 << 9
    spu_write(voice_reg(0, 10), 0x0000);     // release rate 0, linear
    spu_write(KOFF_LO, 1);
    // Key-off restarts the step counter at once, before a frame is rendered, so no wait left from
    // sustain delays the release.
    EXPECT_EQ(v().env_counter, 0);
    render(2);
    EXPECT_EQ(v().env_level, 0);
    EXPECT_EQ(v().active, 0);
}

TEST(SpuSweep, MainVolumeSweepsFromTheLevelLastHeld) {
    reset();
    spu_write(SPUCNT, 0x8000);
    // A fixed volume is doubled to give the level. Switching to sweep mode below keeps that level
    // until the next frame steps it.
    spu_write(MAIN_VOL_L, 0x1000);  // fixed: level 0x2000
    EXPECT_EQ(spu_read(0x1F801DB8), 0x2000);
    spu_write(MAIN_VOL_L, 0x8000);  // sweep, linear increase, rate 0
    EXPECT_EQ(spu_read(0x1F801DB8), 0x2000);
    render(1);
    EXPECT_EQ(spu_read(0x1F801DB8), 0x2000 + 14336);
    EXPECT_EQ(spu_read(MAIN_VOL_L), 0x2000 + 14336);  // sweep mode reads the level
    render(2);
    EXPECT_EQ(spu_read(0x1F801DB8), 0x7FFF);
    // Phase-inverted decrease from a negative level moves it toward zero.
    spu_write(MAIN_VOL_L, 0x4000);  // fixed -32768
    // Sweep with decrease and inverted phase at rate 0. The magnitude 0x7FFF drops by 16384 to
    // 16383, and the sign is put back, giving -16383.
    spu_write(MAIN_VOL_L, 0x8000 | 0x2000 | 0x1000);
    render(1);
    EXPECT_EQ((int16_t)spu_read(0x1F801DB8), -(0x7FFF - 16384));  // the rule works on the level clamped to 0x7FFF
}

TEST(SpuSweep, VoiceSweepsStepOnlyWhileAVoicePlays) {
    reset();
    enable();
    spu_write(voice_reg(5, 0), 0x8000);  // sweep up, rate 0
    render(5);
    EXPECT_EQ(spu_read(0x1F801E00 + 4 * 5), 0);
    write_ram(0x2000, block(0x00, 2, std::vector<int>(28, 1)));
    setup_voice(0, 0x2000);
    write_kon(1);
    render(1);
    // Voice 5 is never keyed on; voice 0 playing is enough to move its sweep. One step of 14336
    // shows that the five idle frames were not made up for.
    EXPECT_EQ(spu_read(0x1F801E00 + 4 * 5), 14336);
}
