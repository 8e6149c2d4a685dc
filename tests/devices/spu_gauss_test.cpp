// Properties of the interpolation table and of interpolated playback.
#include <gtest/gtest.h>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

TEST(SpuGauss, TableHasTheConsoleTablesShape) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(spu_gauss_table[i], -1) << i;
    EXPECT_EQ(spu_gauss_table[511], 0x59B3);
    for (int i = 16; i < 511; i++) EXPECT_LE(spu_gauss_table[i], spu_gauss_table[i + 1]) << i;
    for (int i = 0; i < 256; i++) {
        // These are the four weights used together at phase i. Their sum sets the gain, so it has
        // to stay nearly the same for every phase, just under 32768.
        int sum = spu_gauss_table[255 - i] + spu_gauss_table[511 - i] + spu_gauss_table[256 + i] + spu_gauss_table[i];
        EXPECT_TRUE(sum == 32639 || sum == 32640) << "phase " << i << " sum " << sum;
    }
}

TEST(SpuGauss, ConstantInputPlaysAtAlmostUnityForEveryPhase) {
    reset();
    enable();
    setup_voice(0, 0x2000);
    write_kon(1);
    SpuVoice &v = g_spu.voices[0];
    // History, samples and level are set by hand and nothing is rendered, so only the phase
    // changes between calls. The expected output is 10000 * 32640 / 32768 = 9960, give or take 2.
    v.env_level = 0x7FFF;
    for (int i = 0; i < 3; i++) v.history[i] = 10000;
    for (int i = 0; i < 28; i++) v.samples[i] = 10000;
    v.sample_pos = 5;
    for (uint32_t phase = 0; phase < 0x1000; phase += 0x10) {
        v.pitch_counter = phase;
        int32_t out = spu_voice_sample(0, 0);
        EXPECT_NEAR(out, 10000 * 32640 / 32768, 2) << phase;
    }
}
