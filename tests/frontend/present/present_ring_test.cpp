// The present and load-transition rings and the stack profile text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/present/present_ring.h"
#include "gpu/processor/gpu.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "runtime/machine/psx_services.h"

namespace {

// The rings, the widescreen engine and the frame counter are globals shared with other tests, so
// they are reset on both sides of each test and the counter is put back.
class PresentRing : public ::testing::Test {
protected:
    void SetUp() override {
        gpu_init();  // the power-on display (256 wide, 15-bit) whatever a test before left
        present_ring_reset();
        gpu_ws_engine_reset();
        saved_frame_ = s_frame_count;
    }
    void TearDown() override {
        present_ring_reset();
        gpu_ws_engine_reset();
        s_frame_count = saved_frame_;
    }
    uint64_t saved_frame_ = 0;
};

TEST_F(PresentRing, RecordsTheWidescreenStatusAndKeepsTheLast4096) {
    // Frame 500, a sprite tag at 400, 70000 GTE vertices and 12 overhanging
    // polygons in the frame before; gated open by full 2D.
    s_frame_count = 500;
    gpu_ws_set_full_2d(1);
    ws_last_tag_stamp = 400;
    ws_gte_frame = 499;
    ws_gte_count = 70000;
    // This vertex belongs to frame 500 while the counter still stands at frame 499, so the 70000
    // becomes the count of the frame before.
    psx_ws_note_gte_project(1);
    ws_ovh_prev = 12;
    gpu_ws_configure(16, 9, 0, 0, 2);  // native-wide: 43 columns each side of the power-on 256
    PresentRingEntry *rec = present_ring_commit(PRESENT_PATH_WIDE, 320, 240, 416);
    EXPECT_EQ(rec->frame, 500u);
    EXPECT_EQ(rec->out_width, 416);
    // Both sides together: 256 columns widened from 4:3 to 16:9 are about 341.3, which is 42.7
    // more per side, rounded to 43.
    EXPECT_EQ(rec->nw_extra, 86);
    EXPECT_EQ(rec->path, PRESENT_PATH_WIDE);
    EXPECT_EQ(rec->fallback, 0);
    EXPECT_EQ(rec->gameplay_gate, 1);
    EXPECT_EQ(rec->since_tag, 100);
    EXPECT_EQ(rec->gte_prev_verts, 0xFFFF);  // clamped
    EXPECT_EQ(rec->ovh_prev, 12);
    // The distance to tag stamp 0 is now 2^31, one more than a signed 32-bit field holds, so it is
    // clamped to 0x7FFFFFFF.
    s_frame_count = 0x80000000u;
    ws_last_tag_stamp = 0;
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(present_ring_commit(PRESENT_PATH_BLANK, 0, 0, 0)->since_tag, 0x7FFFFFFF);

    for (int i = 0; i < 5000; i++) present_ring_commit(PRESENT_PATH_NATIVE_43, i & 0xFFF, 240, 320);
    const uint64_t total = present_ring_total();
    // The two commits above plus 5000 here. The last has i = 4999, stored as width 903.
    ASSERT_EQ(total, 5002u);
    PresentRingEntry e{};
    ASSERT_EQ(present_ring_get(total - 1, &e), 1);
    EXPECT_EQ(e.width, 4999 & 0xFFF);
    // Entry 906 is the oldest of the 4096 kept; 905 has been overwritten, and index 5002 is not
    // written yet.
    EXPECT_EQ(present_ring_get(total - 4096, &e), 1);
    EXPECT_EQ(present_ring_get(total - 4097, &e), 0);
    EXPECT_EQ(present_ring_get(total, &e), 0);

    for (uint32_t i = 0; i < 600; i++)
        load_transition_record(LoadTransitionEntry{i, i * 2, 3, LOAD_TRANSITION_LOADING, 1});
    LoadTransitionEntry l{};
    ASSERT_EQ(load_transition_get(599, &l), 1);
    EXPECT_EQ(l.host_ms, 1198u);
    // This ring holds 512 entries: of 0 to 599, entry 88 is the oldest left and 87 is gone.
    EXPECT_EQ(load_transition_get(599 - 511, &l), 1);
    EXPECT_EQ(load_transition_get(599 - 512, &l), 0);
}

TEST_F(PresentRing, StackProfileJson) {
    // Samples are kept at multiples of 128 frames, where f / 128 gives 41, 42 and 43 KB. The peak
    // of 90 at frame 200 falls between them and shows only in max_kb.
    for (uint32_t f = 1; f <= 384; f++) stack_profile_note(f, f == 200 ? 90 : 40 + f / 128);
    char buf[512];
    const std::string full =
        "{\"now\":{\"f\":384,\"kb\":43},\"max_kb\":90,\"stride\":128,\"count\":3,"
        "\"samples\":[{\"f\":128,\"kb\":41},{\"f\":256,\"kb\":42},{\"f\":384,\"kb\":43}]}";
    EXPECT_EQ(stack_profile_json(buf, sizeof buf), int(full.size()));
    EXPECT_EQ(std::string(buf), full);
    // A short buffer gets fewer samples, still closed; the result is the full length.
    const size_t head = full.find('[') + 1;
    char small[256];
    ASSERT_LT(head + 48 + 20, sizeof small);
    // Two samples and the closing would take 37 characters, yet only one is expected in these 60
    // bytes: the writer stops while it still has a margin for closing the text.
    EXPECT_EQ(stack_profile_json(small, head + 60), int(full.size()));
    EXPECT_EQ(std::string(small), full.substr(0, head) + "{\"f\":128,\"kb\":41}]}");
}

}  // namespace
