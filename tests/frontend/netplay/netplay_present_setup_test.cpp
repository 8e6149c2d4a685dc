// The window-shaped display aspect, widescreen engagement, the netplay local
// viewport and the netplay renderer configuration.
#include <algorithm>
#include <string>
#include <vector>

#include "frontend/boot/host_bringup.h"
#include "frontend/netplay/netplay_present_setup.h"
#include "frontend/present/adaptive_view.h"
#include "frontend/present/renderer_select.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/widescreen/ws_engine.h"
#include "tests/frontend/frame_rig.h"

namespace psx_test {
namespace {

// A window size and the aspect expected for it, as a reduced fraction.
struct AspectCase {
    int w, h;
    int num, den;
};

TEST(AdaptiveView, WindowShapeGivesTheAspect) {
    // One pixel more than 4:3 still gives 4:3, while 642 x 480 is divided by 6 to 107:80. 3840 x
    // 1080 would be 32:9 and is capped at the 21:9 passed in, and a square window is raised to the
    // 4:3 floor.
    const AspectCase cases[] = {
        {640, 480, 4, 3},    {641, 480, 4, 3},    {642, 480, 107, 80}, {1920, 1080, 16, 9},
        {2560, 1080, 21, 9}, {3840, 1080, 21, 9}, {1000, 1000, 4, 3},
    };
    for (const AspectCase &c : cases) {
        DisplayAspect a = adaptive_view_aspect(c.w, c.h, 21, 9);
        EXPECT_EQ(a.num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(a.den, c.den) << c.w << "x" << c.h;
    }
}

TEST_F(FrameBodyTest, WidescreenEngagesOnceTheGameHasStarted) {
    rig.watch("refresh_ws_projection", ws_projection_chosen);
    rig.started = 0;
    frame();
    EXPECT_FALSE(g_ws_engaged);
    EXPECT_EQ(g_ws_projection_mode, -1);
    EXPECT_TRUE(std::find(rig.log.begin(), rig.log.end(), "refresh_ws_projection") == rig.log.end());
    rig.started = 1;
    frame();
    EXPECT_TRUE(g_ws_engaged);
    EXPECT_NE(g_ws_projection_mode, -1);  // engaging clears the mode, the refresh chooses it again
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "refresh_ws_projection"), 1);
    // Once engaged, every presented frame refreshes, even with the game's start undone.
    rig.started = 0;
    // Back to the unchosen state, so that a further refresh has something to choose and can be
    // seen as a second log entry.
    g_ws_projection_mode = -1;
    frame();
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "refresh_ws_projection"), 2);
}

TEST_F(FrameBodyTest, LocalViewportAspectFollowsTheGamesChoice) {
    g_netplay_local_viewport = 1;
    rig.np.local_slot = 1;
    // Choice 3 starts at 16:9 and lets the view adapt to the window up to 21 wide. Choice 2,
    // further down, is a fixed 21:9 with the adaptive view off.
    g_netplay_local_viewport_aspect = 3;
    apply_netplay_local_viewport_aspect(1);
    EXPECT_EQ(ws_local_viewport_cfg, 1);  // the widescreen engine cuts this player's half
    EXPECT_EQ(ws_local_viewport_slot, 1);
    EXPECT_EQ(g_video_aspect_num, 16);
    EXPECT_EQ(g_video_aspect_den, 9);
    EXPECT_TRUE(g_ws_adaptive_view);
    EXPECT_EQ(g_ws_adaptive_max_num, 21);

    g_netplay_local_viewport_aspect = 2;
    apply_netplay_local_viewport_aspect(1);
    EXPECT_EQ(g_video_aspect_num, 21);
    EXPECT_FALSE(g_ws_adaptive_view);

    // Switching off also clears the slot, although the session's local slot is still 1.
    apply_netplay_local_viewport_aspect(0);
    EXPECT_EQ(ws_local_viewport_cfg, 0);
    EXPECT_EQ(ws_local_viewport_slot, 0);
    // Slot 0 is a real player too, so the slot alone cannot tell on from off;
    // ws_local_viewport_cfg does.
    rig.np.local_slot = 0;
    apply_netplay_local_viewport_aspect(1);
    EXPECT_EQ(ws_local_viewport_cfg, 1);
    EXPECT_EQ(ws_local_viewport_slot, 0);
    // With choice 0 the viewport stays off even when the call asks for it.
    g_netplay_local_viewport_aspect = 0;
    apply_netplay_local_viewport_aspect(1);
    EXPECT_EQ(ws_local_viewport_cfg, 0);
}

TEST_F(FrameBodyTest, SoftwarePresentFailureLeavesTheNetplayRendererUnlockedForARetry) {
    // Without a window the software present cannot be set up, and the test depends on that
    // failure.
    ASSERT_EQ(sdl_window, nullptr);
    g_gl_active = false;
    g_vk_active = true;
    s_netplay_sw_gpu_locked = 0;
    g_video_scale = 3;
    // The second round repeats the whole attempt, which it can because the first left the lock at
    // 0. The switch itself still takes effect each time: Vulkan is off and the scale is 1 despite
    // the configured 3.
    for (int i = 0; i < 2; i++) {
        psx_frontend_netplay_force_sw_gpu();
        EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
        EXPECT_FALSE(g_vk_active);
        EXPECT_EQ(s_netplay_sim_native_scale, 1);
        EXPECT_EQ(gr_scale(), 1);
        EXPECT_EQ(g_gl_fbo_present, 0);
    }
    // The backend table and both scales are globals, so they are put back for the tests that
    // follow.
    gr_set_backend_table(nullptr);
    s_netplay_sim_native_scale = 0;
    g_video_scale = 1;
}

}  // namespace
}  // namespace psx_test
