// The widescreen projection: the engine's mode and the GTE's aspect from the
// display aspect, configured only when they change.
#include <gtest/gtest.h>

#include "gpu/gte/gte_precision.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/widescreen/ws_engine.h"
#include "tests/frontend/present_fixture.h"
#include "tests/netplay/front_alone.h"

namespace {

using WsProjection = PresentTest;

TEST_F(WsProjection, ChoosesTheModeFromTheAspect) {
    // A configuration stores the anchor: clearing it shows whether the next
    // refresh configured the engine again.
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_ws_anchor_addr = 0x80012345;
    refresh_widescreen_projection();
    EXPECT_EQ(ws_anchor_addr, 0u) << "not engaged yet";

    g_ws_engaged = true;
    g_ws_hud_sprt = 1;
    refresh_widescreen_projection();
    EXPECT_EQ(ws_mode, 1);  // X-scale: the GTE projects at 16:9
    EXPECT_EQ(ws_xnum, 3);
    EXPECT_EQ(ws_xden, 4);
    int xnum = 0, xden = 0;
    gte_ws_get_display_scale(&xnum, &xden);
    EXPECT_EQ(xnum, 3);
    EXPECT_EQ(xden, 4);
    EXPECT_EQ(ws_anchor_addr, 0x80012345u);
    EXPECT_EQ(ws_hud_sprt, 1);
    ws_anchor_addr = 0;
    refresh_widescreen_projection();
    EXPECT_EQ(ws_anchor_addr, 0u) << "unchanged: not configured again";

    psx_ws_set_native_wide(1);
    EXPECT_EQ(psx_ws_get_native_wide(), 1);
    EXPECT_EQ(ws_anchor_addr, 0x80012345u);
    EXPECT_EQ(ws_mode, 2);  // native-wide keeps the GTE at 4:3
    gte_ws_get_display_scale(&xnum, &xden);
    EXPECT_EQ(xnum, 1);
    EXPECT_EQ(xden, 1);

    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    refresh_widescreen_projection();
    EXPECT_EQ(ws_mode, 0);

    // A netplay split screen at a wide aspect draws native-wide.
    psx_ws_set_native_wide(0);
    g_video_aspect_num = 21;
    g_video_aspect_den = 9;
    g_netplay_local_viewport = 1;
    ASSERT_TRUE(front_start_alone(0));                   // a netplay match
    split_recent_left_age = split_recent_right_age = 0;  // both halves drawn
    refresh_widescreen_projection();
    EXPECT_EQ(ws_mode, 2);
    EXPECT_EQ(ws_cfg_num, 21);
    psx_netplay_shutdown();
}

}  // namespace
