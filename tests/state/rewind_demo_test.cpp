// Rewind on the running demo: captures every 4 frames at the safe point, the
// panel goes back 15 snapshots (60 frames), and after the load the demo shows
// the same pictures as the first time it passed that point; the newer
// snapshots are dropped and capturing goes on from there.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "disc/hash/crc32.h"
#include "gpu/processor/gpu.h"
#include "state/rewind/psx_rewind.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

constexpr uint64_t kOpenAt = 200, kFollow = 60;  // after the demo has read its assets from the disc
constexpr uint32_t kStepsBack = 15;

uint32_t vram_hash() { return crc32_compute(vram, sizeof vram); }

class RewindDemo : public ::testing::Test {
protected:
    void TearDown() override { psx_rewind_reset(); }
};

TEST_F(RewindDemo, GoingBack60FramesReplaysTheSamePictures) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    psx_rewind_reset();
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(4);
    psx_rewind_configure(0x0B105000, 0x80010000);
    ASSERT_EQ(1, psx_rewind_status().configured);

    std::map<uint32_t, uint64_t> captured_at;  // rewind frame -> VBlank it was seen captured
    std::vector<uint32_t> hashes;              // VRAM hash at each VBlank
    int64_t last_seen = -1;
    uint32_t load_tick = 0, count_before = 0;
    uint64_t loaded_at = 0;
    guest_runner_run(kOpenAt + kFollow + 10, [&](uint64_t vblank) {
        hashes.resize(vblank + 1);
        hashes[vblank] = vram_hash();
        const RewindStatus st = psx_rewind_status();
        if (!load_tick && st.last_capture_frame != last_seen && st.last_capture_frame >= 0) {
            last_seen = st.last_capture_frame;
            captured_at[uint32_t(last_seen)] = vblank;
        }
        if (vblank == kOpenAt) {  // open, release, 15 steps left, accept
            count_before = st.count;
            ASSERT_EQ(1, psx_rewind_toggle());
            uint32_t t = 1000;
            psx_rewind_nav_held(0, 0, 0, 0, t);
            for (uint32_t i = 0; i < kStepsBack; i++) {
                psx_rewind_nav_held(1, 0, 0, 0, t += 8);
                psx_rewind_nav_held(0, 0, 0, 0, t += 8);
            }
            psx_rewind_nav_held(0, 0, 1, 0, t += 8);
            ASSERT_EQ(1, psx_rewind_status().load_pending);
            load_tick = psx_rewind_thumb_frame(psx_rewind_status().selected);
        } else if (load_tick && !loaded_at && !st.load_pending) {
            loaded_at = vblank;
            EXPECT_EQ(load_tick, st.frame);
            EXPECT_EQ(count_before - kStepsBack, st.count) << "newer snapshots dropped";
            EXPECT_EQ(load_tick, psx_rewind_thumb_frame(st.count - 1));
        }
        if (loaded_at)
            psx_rewind_note_frame();
        else if (vblank != kOpenAt)
            psx_rewind_note_frame();
    });

    ASSERT_NE(loaded_at, 0u) << "the load never ran";
    ASSERT_TRUE(captured_at.count(load_tick));
    const uint64_t first = captured_at[load_tick];
    int compared = 0;
    for (uint64_t k = 0; k < kFollow && loaded_at + k < hashes.size(); k++, compared++)
        ASSERT_EQ(hashes[first + k], hashes[loaded_at + k]) << k << " VBlanks after the snapshot";
    EXPECT_EQ(compared, int(kFollow));
    EXPECT_NE(hashes[first], hashes[kOpenAt]) << "the picture had moved on";
    // The next capture comes one interval after the loaded frame.
    uint32_t i = 0;
    while (i < psx_rewind_status().count && psx_rewind_thumb_frame(i) != load_tick) i++;
    ASSERT_LT(i + 1, psx_rewind_status().count) << "the loaded snapshot is kept and followed by new ones";
    EXPECT_EQ(load_tick + 4, psx_rewind_thumb_frame(i + 1));
}

}  // namespace
