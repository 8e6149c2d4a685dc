// The shadow mixer on the demo's tune: turned on once the demo's CD audio (the
// XA music, then the CD audio track, which the shadow does not mix) is over,
// after 1.5 s of the tune alone the verifier has passed it and the shadow is
// what the run keeps; the machine stays the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "devices/spu/spu.h"
#include "devices/spu/spu_shadow.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/wav_file.h"
#include "tools/psxtovrel_run/guest_harness.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

constexpr uint64_t kVerdictVblanks = 92;   // 67,620 frames: past the first verdict at 65,536
constexpr uint64_t kLongestCdAudio = 720;  // VBlanks by which the CD audio has surely ended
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
    static uint32_t result(int i) { return guest_harness_word(kGuestResultsAddress + 4 * i); }
    // Runs the demo for `vblanks` VBlanks, turning the shadow on at VBlank
    // `shadow_from` (0: never); returns its sound. `cd_over` gets the first
    // VBlank at which the CD audio track has played and ended, `spu_ram` the
    // sound RAM `kVerdictVblanks` after it.
    PcmAudio run(uint64_t vblanks, uint64_t shadow_from, std::vector<uint8_t> *spu_ram, uint64_t *cd_over) {
        spu_shadow_set_enabled(0);
        std::string error;
        EXPECT_TRUE(psx_test::demo_boot(error)) << error;
        *cd_over = 0;
        guest_runner_run(vblanks, [&](uint64_t vblank) {
            if (vblank == shadow_from) spu_shadow_set_enabled(1);
            if (!*cd_over && result(7) > 0 && !result(9)) *cd_over = vblank;
            if (*cd_over && vblank == *cd_over + kVerdictVblanks)
                spu_ram->assign(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
        });
        const std::string wav = (dir() / (shadow_from ? "shadow.wav" : "canon.wav")).string();
        EXPECT_EQ(guest_runner_write_audio(wav, error), (int64_t)(vblanks * kFramesPerVblank)) << error;
        PcmAudio audio;
        EXPECT_TRUE(wav_read(wav, audio, error)) << error;
        return audio;
    }
};

TEST_F(AudioShadowDemo, TheTunePassesTheVerifierAndTheShadowIsHeard) {
    std::vector<uint8_t> canon_ram, shadow_ram;
    uint64_t from = 0, again = 0;
    PcmAudio canon = run(kLongestCdAudio, 0, &canon_ram, &from);
    ASSERT_GT(from, 0u) << "the CD audio track played and ended";
    const uint64_t vblanks = from + kVerdictVblanks;
    canon.samples.resize(2 * kFramesPerVblank * vblanks);
    const PcmAudio shadow = run(vblanks, from, &shadow_ram, &again);
    EXPECT_EQ(again, from);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.in_use, 1);
    EXPECT_EQ(info.degrade_count, 0u);
    EXPECT_GE(info.last_correlation, 0.7f);
    EXPECT_GE(info.last_level_ratio, 0.85f);
    EXPECT_LE(info.last_level_ratio, 1.15f);
    ASSERT_EQ(canon_ram.size(), size_t(SPU_RAM_BYTES));
    EXPECT_EQ(canon_ram, shadow_ram) << "the shadow never touches the machine";
    // Up to the VBlank whose render held the verdict the run kept the canonical mix.
    ASSERT_EQ(canon.samples.size(), shadow.samples.size());
    const size_t canonical = 2 * kFramesPerVblank * (from + 65536 / kFramesPerVblank);
    EXPECT_TRUE(std::equal(canon.samples.begin(), canon.samples.begin() + canonical, shadow.samples.begin()));
    size_t differing = 0;
    for (size_t i = canonical; i < canon.samples.size(); i++) differing += canon.samples[i] != shadow.samples[i];
    EXPECT_GT(differing, (canon.samples.size() - canonical) / 2) << "the shadow mix is heard";
}

}  // namespace
