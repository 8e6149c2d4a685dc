// The orderly shutdown: its services in order, and the game controllers closed
// with their rumble stopped.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "devices/audio/audio_output.h"
#include "devices/pads/pad_devices.h"
#include "diagnostics/server/debug_server.h"
#include "frontend/startup/runtime_shutdown.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/overlay_capture.h"
#include "state/rewind/psx_rewind.h"

namespace {

// The lambdas put into the table capture nothing, so they log through this file-level vector. A
// test that reads it has to clear it first.
std::vector<std::string> g_calls;

// The service table outlives a single test, so TearDown puts the program's own entries back.
// Without that, a later test would run the logging lambdas or meet the null entries left here.
class RuntimeShutdown : public ::testing::Test {
protected:
    void TearDown() override { shutdown_services_reset(); }
};

TEST_F(RuntimeShutdown, CallsItsServicesInOrder) {
    g_calls.clear();
    // A reference to the table that shutdown_runtime reads, so the assignments below take effect
    // without a further call. All ten services checked here are replaced, which keeps the real
    // ones from running.
    ShutdownServices &s = shutdown_services();
    s.netplay_shutdown = [] { g_calls.push_back("netplay"); };
    s.rewind_shutdown = [] { g_calls.push_back("rewind"); };
    s.memcard_flush_all = [] { g_calls.push_back("memcards"); };
    s.autocompile_shutdown = [] { g_calls.push_back("autocompile"); };
    s.overlay_autocapture_shutdown = [] { g_calls.push_back("autocapture"); };
    s.overlay_capture_wait_pending = [] { g_calls.push_back("capture wait"); };
    s.overlay_capture_write_json = [] { g_calls.push_back("capture json"); };
    s.audio_close = [] { g_calls.push_back("audio"); };
    s.gamepads_close = [] { g_calls.push_back("gamepads"); };
    s.debug_server_shutdown = [] { g_calls.push_back("debug server"); };
    shutdown_runtime();
    // The whole list is compared, so a swapped, repeated or dropped call fails. Note that the
    // capture wait comes before the capture json.
    const std::vector<std::string> expected = {"netplay",     "rewind",       "memcards",     "autocompile",
                                               "autocapture", "capture wait", "capture json", "audio",
                                               "gamepads",    "debug server"};
    EXPECT_EQ(g_calls, expected);

    // Absent layers are skipped; the rest keep their order.
    g_calls.clear();
    // A null entry stands for a layer that is not there. With two of the ten cleared, eight names
    // must remain in their old order.
    s.rewind_shutdown = nullptr;
    s.overlay_capture_write_json = nullptr;
    shutdown_runtime();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"netplay", "memcards", "autocompile", "autocapture", "capture wait",
                                                 "audio", "gamepads", "debug server"}));
}

// The table the program runs with: every service this build has is wired,
// rewind included; the services of layers it lacks stay empty.
TEST_F(RuntimeShutdown, TheProgramsTableWiresEveryBuiltService) {
    // Starts from the default table whatever ran before, so the comparisons below are about the
    // program's wiring.
    shutdown_services_reset();
    const ShutdownServices &s = shutdown_services();
    EXPECT_NE(s.netplay_shutdown, nullptr);
    // Comparing addresses, not just testing for null, catches two services wired into each other's
    // place. The netplay and memory card entries are tested for presence alone.
    EXPECT_EQ(s.rewind_shutdown, &psx_rewind_shutdown);
    EXPECT_NE(s.memcard_flush_all, nullptr);
    EXPECT_EQ(s.audio_close, &psx_audio_output_close);
    EXPECT_EQ(s.gamepads_close, &close_player_gamepads);
    EXPECT_EQ(s.autocompile_shutdown, &autocompile_shutdown);
    EXPECT_EQ(s.overlay_autocapture_shutdown, &overlay_autocapture_shutdown);
    EXPECT_EQ(s.overlay_capture_wait_pending, &overlay_capture_wait_pending);
    EXPECT_EQ(s.overlay_capture_write_json, &overlay_capture_write_json);
    EXPECT_EQ(s.debug_server_shutdown, &debug_server_shutdown);
}

TEST_F(RuntimeShutdown, ClosesEveryPlayersGamepad) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // A virtual controller lets the test run without hardware. It has all 6 standard axes, buttons
    // 0 to 14 (the D-pad's right is the last one needed, hence the + 1) and no hats.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_GameController *pad = SDL_GameControllerOpen(index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    // From here the slot holds the open handle. The test does not close it itself, because closing
    // it is the job of the shutdown under test.
    g_player_devices[1].gamepad = pad;
    // The instance id belongs to the opened device and is not the same thing as the device index
    // used to open it.
    g_player_devices[1].joystick_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    g_player_devices[1].rumble_on = 1;
    g_player_devices[1].rumble_small = 1;
    g_player_devices[1].rumble_large = 200;
    // This slot has rumble state but was given no pad here, so the reset must not depend on an
    // open controller.
    g_player_devices[3].rumble_small = 1;
    ShutdownServices &s = shutdown_services();
    // Memory cards and audio are left out by the null rule; the gamepad service stays wired and
    // does the work checked below.
    s.memcard_flush_all = nullptr;
    s.audio_close = nullptr;
    shutdown_runtime();
    // Checks all slots, not just the two that were changed. An id of -1 marks a slot without a
    // joystick, since 0 can be a real instance id.
    for (const PlayerDevice &g : g_player_devices) {
        EXPECT_EQ(g.gamepad, nullptr);
        EXPECT_EQ(g.joystick_id, -1);
        EXPECT_FALSE(g.rumble_on);
        EXPECT_EQ(g.rumble_small, 0);
        EXPECT_EQ(g.rumble_large, 0);
    }
    // Detached after the shutdown has closed the handle, and before the subsystem goes away.
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace
