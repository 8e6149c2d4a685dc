// The shadow mixer on the demo's tune: after its first 1.5 s the verifier has
// passed it and the shadow is what the run keeps; the machine stays the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/wav_file.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

constexpr uint64_t kVblanks = 92;  // 67,620 frames: past the first verdict at 65,536
constexpr size_t kFramesPerVblank = 564480 / 768;

class AudioShadowDemo : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
    void TearDown() override {
        spu_shadow_set_enabled(0);
        TempDirTest::TearDown();
    }
    // Runs the demo with the shadow on or off; returns its sound and sound RAM.
    PcmAudio run(bool shadow, std::vector<uint8_t> *spu_ram) {
        spu_shadow_set_enabled(shadow);
        std::string error;
        EXPECT_TRUE(psx_test::demo_boot(error)) << error;
        guest_runner_run(kVblanks, {});
        const std::string wav = (dir() / (shadow ? "shadow.wav" : "canon.wav")).string();
        EXPECT_EQ(guest_runner_write_audio(wav, error), (int64_t)(kVblanks * kFramesPerVblank)) << error;
        PcmAudio audio;
        EXPECT_TRUE(wav_read(wav, audio, error)) << error;
        spu_ram->assign(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
        return audio;
    }
};

TEST_F(AudioShadowDemo, TheTunePassesTheVerifierAndTheShadowIsHeard) {
    std::vector<uint8_t> canon_ram, shadow_ram;
    const PcmAudio canon = run(false, &canon_ram);
    const PcmAudio shadow = run(true, &shadow_ram);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.in_use, 1);
    EXPECT_EQ(info.degrade_count, 0u);
    EXPECT_GE(info.last_correlation, 0.7f);
    EXPECT_GE(info.last_level_ratio, 0.85f);
    EXPECT_LE(info.last_level_ratio, 1.15f);
    EXPECT_EQ(canon_ram, shadow_ram) << "the shadow never touches the machine";
    // Up to the VBlank whose render held the verdict the run kept the canonical mix.
    ASSERT_EQ(canon.samples.size(), shadow.samples.size());
    const size_t canonical = 2 * kFramesPerVblank * (65536 / kFramesPerVblank);
    EXPECT_TRUE(std::equal(canon.samples.begin(), canon.samples.begin() + canonical, shadow.samples.begin()));
    size_t differing = 0;
    for (size_t i = canonical; i < canon.samples.size(); i++) differing += canon.samples[i] != shadow.samples[i];
    EXPECT_GT(differing, (canon.samples.size() - canonical) / 2) << "the shadow mix is heard";
}

}  // namespace
