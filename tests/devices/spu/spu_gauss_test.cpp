// Properties of the interpolation table and of interpolated playback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

// The table is the published one, read here straight from the data file the
// build makes it from.
TEST(SpuGauss, TableEqualsThePublishedData) {
    std::ifstream in(PSX_SPU_GAUSS_DATA);
    ASSERT_TRUE(in) << PSX_SPU_GAUSS_DATA;
    std::vector<int> published;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        int v;
        while (fields >> v) published.push_back(v);
    }
    ASSERT_EQ(published.size(), 512u);
    for (int i = 0; i < 512; i++) EXPECT_EQ(spu_gauss_table[i], published[i]) << "entry " << i;
}

TEST(SpuGauss, TableHasTheConsoleTablesShape) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(spu_gauss_table[i], -1) << i;
    EXPECT_EQ(spu_gauss_table[511], 0x59B3);
    for (int i = 16; i < 511; i++) EXPECT_LE(spu_gauss_table[i], spu_gauss_table[i + 1]) << i;
    // The published weights of a phase sum to 32639, 32640 or 32641.
    for (int i = 0; i < 256; i++) {
        int sum = spu_gauss_table[255 - i] + spu_gauss_table[511 - i] + spu_gauss_table[256 + i] + spu_gauss_table[i];
        EXPECT_TRUE(sum >= 32639 && sum <= 32641) << "phase " << i << " sum " << sum;
    }
    // Entries that a derivation from the sums gets wrong by one.
    EXPECT_EQ(spu_gauss_table[391], 16592);
    EXPECT_EQ(spu_gauss_table[393], 16773);
}

TEST(SpuGauss, ConstantInputPlaysAtAlmostUnityForEveryPhase) {
    reset();
    enable();
    setup_voice(0, 0x2000);
    write_kon(1);
    SpuVoice &v = g_spu.voices[0];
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
