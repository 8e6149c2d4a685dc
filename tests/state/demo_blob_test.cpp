// A raw blob of the running demo restores it bit for bit: after a different
// run, loading the blob brings back the VRAM, the sound RAM, the XA music
// queued for the mixer and the cycle count the demo had, and saving again
// gives the same blob.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/spu/spu.h"
#include "gpu/processor/gpu.h"
#include "runtime/cycles/psx_clock.h"
#include "state/blob/machine_blob.h"
#include "tests/state/blob_machine.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
    Bytes vram, spu_ram, cd_audio_queued;
    uint64_t cycles;
    bool operator==(const Picture &) const = default;
};

Picture picture() {
    const auto *v = reinterpret_cast<const uint8_t *>(vram);
    const uint8_t *s = spu_get_ram_ptr();
    Bytes queued(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(queued.data());
    return {Bytes(v, v + sizeof vram), Bytes(s, s + spu_get_ram_bytes()), queued, psx_cycle_count};
}

TEST(DemoBlob, RawBlobOfTheRunningDemoRestoresItExactly) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    // Into the intro, at the first VBlank from 100 on where the XA music has
    // frames queued for the mixer (the queue runs dry now and then between
    // sectors).
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    uint64_t at = 0;
    guest_runner_run(130, [&](uint64_t vblank) {
        if (!at && vblank >= 100 && spu_cd_snapshot_bytes() > 4) at = vblank;
    });
    ASSERT_NE(at, 0u) << "the XA music plays through the intro";
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    guest_runner_run(at, {});
    const Bytes blob = psx_test::save_raw_blob();
    const Picture at_100 = picture();

    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    guest_runner_run(40, {});
    ASSERT_FALSE(picture() == at_100);

    char why[256];
    ASSERT_EQ(
        boot_state_load_buffer(blob.data(), blob.size(), psx_test::kBlobBios, psx_test::kBlobEntry, why, sizeof why), 1)
        << why;
    EXPECT_TRUE(picture().vram == at_100.vram);
    EXPECT_TRUE(picture().spu_ram == at_100.spu_ram);
    ASSERT_GT(at_100.cd_audio_queued.size(), 4u) << "the XA music has frames waiting for the mixer";
    EXPECT_TRUE(picture().cd_audio_queued == at_100.cd_audio_queued) << "the music goes on where it was";
    EXPECT_EQ(psx_cycle_count, at_100.cycles);
    EXPECT_TRUE(psx_test::save_raw_blob() == blob);
}

}  // namespace
