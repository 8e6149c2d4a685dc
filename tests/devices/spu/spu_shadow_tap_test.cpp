// The per-frame voice tap the shadow mixer reads, and the trace taps.
#include <gtest/gtest.h>

#include "devices/spu/spu_shadow.h"
#include "tests/devices/spu_test_util.h"

using namespace spu_test;

// Keys on one voice and checks what rendering leaves in the tap with the shadow off, on, and on
// while the SPU is disabled. The three renders share one state, so the trace totals at the end
// cover them all.
TEST(SpuShadowTap, FilledOnlyWhileTheShadowIsOn) {
    reset();
    enable();
    write_ram(0x2000, block(0x00, 2, std::vector<int>(28, 3)));
    setup_voice(2, 0x2000);
    write_kon(1 << 2);
    render(10);
    EXPECT_EQ(s_shadow_tap_on, 0);
    EXPECT_EQ(s_shadow_tap_frame, 0);
    spu_shadow_set_enabled(1);
    render(5);
    ASSERT_EQ(s_shadow_tap_frame, 5);
    const SpuShadowFrame &f = s_shadow_tap[4];
    EXPECT_EQ(f.spu_enabled, 1);
    EXPECT_EQ(f.main_l, 0x3FFF);
    EXPECT_EQ(f.voices[2].active, 1);
    EXPECT_EQ(f.voices[0].active, 0);
    EXPECT_EQ(f.voices[2].vol_l, 0x3FFF);
    EXPECT_EQ(f.voices[2].s[1], 3 << 12);
    EXPECT_EQ(f.voices[2].env_level, 0x7FFF);
    spu_write(SPUCNT, 0);
    render(3);
    // Each render fills the tap from slot 0 again, so this is 3, not 5 + 3.
    EXPECT_EQ(s_shadow_tap_frame, 3);
    EXPECT_EQ(s_shadow_tap[0].spu_enabled, 0);
    EXPECT_EQ(spu_shadow_tap_count(), 3);
    // 10 + 5 + 3 frames, including those rendered with the shadow off.
    EXPECT_EQ(audio_trace_tap_total(0), 18u);
    EXPECT_EQ(audio_trace_tap_total(3), 15u) << "dry voices only while enabled";
}
