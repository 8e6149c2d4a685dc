// The boot's device steps: which pads are plugged in and in which mode, and
// the drive's read speed from the game, a plug-in and the instant budget.
#include <gtest/gtest.h>

#include <string>

#include "devices/pads/pad_player.h"
#include "devices/sio/sio.h"
#include "disc/cdrom/cdrom.h"
#include "frontend/boot/boot_disc.h"
#include "frontend/boot/boot_pads.h"
#include "frontend/startup/startup_state.h"
#include "mods/runtime/mod_runtime.h"

namespace {

class BootDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        sio_init();
        mod_runtime_reset_owned_switches();
    }
    void TearDown() override {
        sio_init();
        mod_runtime_reset_owned_switches();
        for (PlayerInput &p : g_players) p = PlayerInput{};
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
    }
};

TEST_F(BootDevicesTest, OfflinePadsFollowTheirSources) {
    boot_fill_player_sources({" Keyboard ", "DualSense Wireless Controller", "none", "auto"}, {1, 1, 1, 2},
                             {100, 200, 300, 400});
    EXPECT_EQ(g_players[0].source, kPlayerSourceKeyboard);
    EXPECT_STREQ(g_players[1].device_name, "DualSense Wireless Controller");
    EXPECT_EQ(g_players[3].deadzone, 400);
    boot_connect_pads(false, 2);
    // A keyboard port is a digital pad the guest cannot switch.
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    // A gamepad with mode 1 is analog; one with mode 2 digital.
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_analog(1), 1);
    EXPECT_EQ(sio_get_pad_connected(3), 1);
    EXPECT_EQ(sio_get_pad_analog(3), 0);
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(sticks[0], 128);
    EXPECT_EQ(sticks[3], 128);
    // A port without a source stays unplugged (port 0 only with developer input).
    EXPECT_EQ(sio_get_pad_connected(2), 0);
    boot_fill_player_sources({"none", "none", "none", "none"}, {1, 1, 1, 1}, {0, 0, 0, 0});
    boot_connect_pads(false, 2);
    EXPECT_EQ(sio_get_pad_connected(0), dev_any_input_enabled());
}

TEST_F(BootDevicesTest, DiscSpeedFromTheGameOrAPlugin) {
    StartupState st;
    st.disc_speed = "instant";
    st.instant_max_per_frame = 48;
    g_mod_disc_speed_divisor = 2;
    testing::internal::CaptureStdout();
    boot_apply_disc_speed(st);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "psxtovrel: disc speed divisor=2 (applied post-BIOS, instant budget 48/frame)\n");
    cdrom_notify_game_started();
    EXPECT_EQ(g_disc_speed_divisor, 2);
    // A plug-in's budget wins over the game's; the console speed says nothing.
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = 7;
    st.disc_speed.reset();
    testing::internal::CaptureStdout();
    boot_apply_disc_speed(st);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cdrom_get_instant_rate(), 7);
}

}  // namespace
