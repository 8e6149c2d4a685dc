// Pad sampling: SDL2 virtual game controllers and an injected keyboard stand
// in for the host's devices; the port is read back the way the guest polls it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "devices/pads/controller_settings.h"
#include "devices/pads/pad_capture.h"
#include "devices/pads/pad_devices.h"
#include "devices/pads/pad_input_map.h"
#include "devices/pads/psx_keybinds.h"
#include "frontend/frame/input_guard.h"
#include "frontend/frame/pad_sampling.h"
#include "frontend/frame/vblank_frame.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/mod_settings.h"
#include "tests/devices/sio_test_util.h"
#include "tests/frontend/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Button words are active low: a cleared bit is a held button and 0xFFFF means nothing is held.
// Expected values are therefore written as 0xFFFF & ~bit.
constexpr uint16_t kCross = 0x4000, kUp = 0x0010, kStart = 0x0008;
constexpr int kKeyX = SDL_SCANCODE_X;    // player 1's Cross by default
constexpr int kKeyUp = SDL_SCANCODE_UP;  // player 1's Up and left stick up

// The last policy request and the answer to give.
PsxPadPolicyRequest s_request;
int s_policy_calls;
// Answers 2 (digital) while the d-pad is held and 1 (analog) otherwise. It copies the request
// first, so a test can check what the sampler passed in; with several players sampled, the copy
// holds the last one asked.
uint32_t dpad_means_digital(PsxPadPolicyRequest *r) {
    s_request = *r;
    s_policy_calls++;
    return r->dpad_active ? 2 : 1;
}
// 7 is neither of the two valid modes, which forces the sampler onto its fallback.
uint32_t answers_nonsense(PsxPadPolicyRequest *r) {
    s_request = *r;
    return 7;
}

// Gives each test a known input state: default player settings, an idle keyboard array, a reset
// port and no policy or guard left from an earlier test. Tests change g_players or a virtual
// device, call refresh_player_devices() to open devices and set the port up, sample, and then read
// the port with poll().
class PadSamplingTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // Bindings come from the fixture's own directory, so a configuration saved on the host
        // cannot change the expected keys.
        load_input_config(dir());
        psx_keybinds_set_mouse_override(1, 0);
        // The sampler reads this member array through the pointer, so a test presses a key by
        // writing to it. TearDown has to withdraw the pointer before the fixture is destroyed.
        pad_set_keyboard_state(keys);
        sio_test::sio_reset();
        sio_set_legacy_cfg(0);
        controller_policy_reset();
        host_input_guard_reset();
        // About a tenth of the full axis range of 32767. The stick values used in the tests are
        // either 0 or far beyond it.
        controller_deadzone = 3277;
        controller_anti_deadzone = 0;
        g_offline_pad_count = 2;
        for (PlayerInput &p : g_players) p = PlayerInput{};
        dev_any_input_set(0);
    }
    void TearDown() override {
        dev_any_input_set(-1);
        // The players' handles are closed before the virtual devices are detached and before SDL's
        // controller subsystem shuts down.
        close_player_gamepads();
        // The cast keeps the index signed: with no controllers attached it starts at -1 and the
        // loop is skipped, where an unsigned size would wrap round.
        for (int i = int(joys.size()) - 1; i >= 0; i--) detach(i);
        pad_set_keyboard_state(nullptr);
        psx_keybinds_set_mouse_override(0, 0);
        controller_policy_reset();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        TempDirTest::TearDown();
    }
    // Attaches a virtual controller; returns its number in `joys`.
    int attach() {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick *j = SDL_JoystickOpen(index);  // our handle to drive it
        joys.push_back(j);
        // SDL learns of the new device, and later of its button and axis values, during an update,
        // so each helper that changes a device ends with one.
        SDL_GameControllerUpdate();
        return int(joys.size()) - 1;
    }
    // Device indices shift when a device goes away, so the index is looked up afresh from the
    // stable instance ID. The entry in joys is set to null rather than erased: other controllers
    // keep their numbers, and TearDown can call this again for the same one.
    void detach(int n) {
        if (!joys[n]) return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joys[n]);
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickClose(joys[n]);
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        joys[n] = nullptr;
        SDL_GameControllerUpdate();
    }
    int32_t instance(int n) { return SDL_JoystickInstanceID(joys[n]); }
    void button(int n, int b, int down) {
        SDL_JoystickSetVirtualButton(joys[n], b, Uint8(down));
        SDL_GameControllerUpdate();
    }
    void axis(int n, int a, int v) {
        SDL_JoystickSetVirtualAxis(joys[n], a, Sint16(v));
        SDL_GameControllerUpdate();
    }
    // Mode 1 is analog and 2 is digital. This changes the settings alone; the device is opened by
    // the next refresh_player_devices().
    void gamepad_player(int index, int mode) {
        g_players[index].source = kPlayerSourceGamepad;
        g_players[index].pad_mode = mode;
    }
    // What the guest reads with a 0x42 poll of slot 0.
    Bytes poll(int slot = 0) {
        // The reply is 0xFF, the pad ID (0x73 analog, 0x41 digital), 0x5A, the button word low
        // byte first, then right X, right Y, left X, left Y. A digital pad leaves the last four
        // bytes at 0xFF.
        return sio_test::replies(sio_test::transaction({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, slot));
    }

    uint8_t keys[SDL_NUM_SCANCODES] = {};
    std::vector<SDL_Joystick *> joys;
};

TEST_F(PadSamplingTest, HotPlugOpensEachDeviceForOnePlayerOnly) {
    gamepad_player(0, 1);
    gamepad_player(1, 1);
    refresh_player_devices();
    EXPECT_EQ(g_player_devices[0].gamepad, nullptr);
    EXPECT_EQ(sio_get_pad_connected(0), 1) << "a gamepad player is plugged in even without a device";

    // Captured before the first attach so that the message printed on opening a controller can be
    // checked.
    testing::internal::CaptureStdout();
    const int a = attach();
    refresh_player_devices();
    const int b = attach();
    refresh_player_devices();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxtovrel runtime: opened controller for slot: "), std::string::npos);
    ASSERT_NE(g_player_devices[0].gamepad, nullptr);
    ASSERT_NE(g_player_devices[1].gamepad, nullptr);
    EXPECT_EQ(g_player_devices[0].joystick_id, instance(a));
    EXPECT_EQ(g_player_devices[1].joystick_id, instance(b)) << "both pads share a GUID; each opens once";
    // A GUID is 16 bytes, written as 32 hex digits.
    EXPECT_EQ(std::strlen(g_players[0].device_name), 32u) << "the GUID string is kept";

    // A removed pad of a player closes all four; the refresh reopens what is left.
    detach(a);
    player_gamepad_gone(instance(b) + 1000);  // not a player's: nothing happens
    EXPECT_NE(g_player_devices[1].gamepad, nullptr);
    // The ID is taken from the player's own handle, because detach() has already closed the test's
    // handle and cleared its entry.
    player_gamepad_gone(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_player_devices[0].gamepad)));
    // Players are served in order, so the surviving pad moves from player 2 to player 1 and player
    // 2 is left without one.
    EXPECT_EQ(g_player_devices[0].joystick_id, instance(b));
    EXPECT_EQ(g_player_devices[1].gamepad, nullptr);

    // A player switched to the keyboard releases its device.
    g_players[0].source = kPlayerSourceKeyboard;
    refresh_player_devices();
    EXPECT_EQ(g_player_devices[0].gamepad, nullptr);
    EXPECT_EQ(g_player_devices[0].joystick_id, -1);
}

TEST_F(PadSamplingTest, GamepadSampledIntoTheBytesTheGuestPolls) {
    gamepad_player(0, 1);
    const int a = attach();
    refresh_player_devices();
    button(a, SDL_CONTROLLER_BUTTON_A, 1);
    axis(a, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    axis(a, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    sample_pad_into_sio();
    // Cross clears bit 0x4000, which turns the high button byte into 0xBF. Left X at its maximum
    // becomes 0xFF and right Y at its minimum becomes 0x00; the two untouched axes stay at 0x80.
    EXPECT_EQ(poll(), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xBF, 0x80, 0x00, 0xFF, 0x80}));

    // Analog with only the d-pad: the d-pad in the word, sticks centred.
    button(a, SDL_CONTROLLER_BUTTON_A, 0);
    axis(a, SDL_CONTROLLER_AXIS_LEFTX, 0);
    axis(a, SDL_CONTROLLER_AXIS_RIGHTY, 0);
    button(a, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    sample_pad_into_sio();
    EXPECT_EQ(poll(), (Bytes{0xFF, 0x73, 0x5A, 0xEF, 0xFF, 0x80, 0x80, 0x80, 0x80}));
    button(a, SDL_CONTROLLER_BUTTON_DPAD_UP, 0);

    // Digital: the left stick pushed up presses Up; no stick bytes.
    g_players[0].pad_mode = 2;
    refresh_player_devices();
    axis(a, SDL_CONTROLLER_AXIS_LEFTY, -30000);
    sample_pad_into_sio();
    // -30000 is well past the deadzone, so Up is held: 0xFFFF & ~0x0010 gives the bytes 0xEF,
    // 0xFF.
    EXPECT_EQ(poll(), (Bytes{0xFF, 0x41, 0x5A, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // The player's keyboard bindings act on a gamepad player too.
    keys[kKeyX] = 1;
    sample_pad_into_sio();
    // The stick is still pushed up, so the two sources are merged: Up from the pad and Cross from
    // the key give 0xBFEF.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~kUp & ~kCross);
}

TEST_F(PadSamplingTest, KeyboardPlayerIsDigitalAndRefusesConfiguration) {
    g_players[0].source = kPlayerSourceKeyboard;
    g_players[0].pad_mode = 1;  // asked for analog: a keyboard pad cannot be
    refresh_player_devices();
    keys[kKeyUp] = 1;
    keys[kKeyX] = 1;
    sample_pad_into_sio();
    EXPECT_EQ(poll(), (Bytes{0xFF, 0x41, 0x5A, 0xEF, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF}));
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    // sio_get_pad_sticks() puts the left stick first, as left X, left Y, right X, right Y, unlike
    // the poll reply. Index 1 is therefore left Y, the axis the arrow key is bound to.
    EXPECT_EQ(sticks[1], 0x80) << "the arrow key's stick binding does not reach a digital pad";
    // Enter configuration mode: not answered past the header.
    const Bytes cfg = sio_test::replies(sio_test::transaction({0x01, 0x43, 0x00, 0x01, 0x00}));
    // In configuration mode 0x44 with 0x01, 0x03 selects analog and locks it. The pad never
    // entered that mode, so the command must have no effect.
    sio_test::transaction({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "the guest cannot switch it to analog";
    EXPECT_EQ(poll()[1], 0x41) << cfg.size();

    // A slot without a source keeps what it had; slots past the pad count too.
    sio_set_pad_state_slot(1, 0x1234);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
}

TEST_F(PadSamplingTest, PolicySwitchesDigitalAndAnalog) {
    gamepad_player(0, 1);
    const int a = attach();
    // The last two arguments are the initial mode and whether the guest may configure the pad.
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, dpad_means_digital, 1, 1), 1);
    refresh_player_devices();
    sample_pad_into_sio();
    EXPECT_EQ(poll()[1], 0x73);
    EXPECT_EQ(s_request.size, 48u);
    // The request counts players from 1 and slots from 0.
    EXPECT_EQ(s_request.player, 1u);
    EXPECT_EQ(s_request.slot, 0u);
    EXPECT_EQ(s_request.default_mode, 1u);
    EXPECT_EQ(s_request.analog_active, 0u);

    // The d-pad switches it to digital at the next transaction.
    button(a, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    sample_pad_into_sio();
    EXPECT_EQ(s_request.dpad_active, 1u);
    // Left is bit 0x0080, and 0xFFFF & ~0x0080 is 0xFF7F.
    EXPECT_EQ(s_request.buttons, 0xFF7Fu);
    EXPECT_EQ(poll()[1], 0x41);
    button(a, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0);

    // The stick brings it back, and the policy sees the stick.
    axis(a, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    // The d-pad was released first; while it was held the policy would go on answering digital
    // whatever the stick did.
    sample_pad_into_sio();
    EXPECT_EQ(s_request.analog_active, 1u);
    EXPECT_GT(s_request.lx, 0x80u);
    EXPECT_EQ(poll()[1], 0x73);

    // A keyboard player's d-pad keys count for the policy too.
    g_players[1].source = kPlayerSourceKeyboard;
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(1, dpad_means_digital, 1, 1), 1);
    keys[SDL_SCANCODE_I] = 1;  // not bound
    sample_pad_into_sio();
    // Player 2 is sampled after player 1, so the saved request is player 2's. Its default mode is
    // 2 because a keyboard pad is digital.
    EXPECT_EQ(s_request.player, 2u);
    EXPECT_EQ(s_request.default_mode, 2u);
    EXPECT_EQ(s_request.dpad_active, 0u);
}

TEST_F(PadSamplingTest, PolicyRegistrationAndInvalidAnswers) {
    testing::internal::CaptureStderr();
    // Refused in turn: a player index past the last one (0 to 3 are valid), a null callback, and
    // an initial mode other than 1 or 2. Each returns 0 and leaves no policy behind.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(4, dpad_means_digital, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, dpad_means_digital, 3, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, answers_nonsense, 2, 5), 1);
    // The nonzero 5 is stored as 1.
    EXPECT_EQ(g_mod_controller_policy[0].config_capable, 1);
    gamepad_player(0, 1);
    refresh_player_devices();
    // Read before any sampling, so this is still the initial mode 2 given at registration,
    // although the player asked for mode 1.
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "the policy's initial mode beats the player's";
    sample_pad_into_sio();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psxtovrel: mod rejected controller-presentation policy (player 4, initial mode 1)\n"),
              std::string::npos);
    // This message counts players from 1, so index 0 appears as player 1, while the rejection
    // above shows the index it was given.
    EXPECT_NE(err.find("psxtovrel: mod controller policy returned invalid mode 7 (player 1)\n"), std::string::npos);
    EXPECT_EQ(poll()[1], 0x73) << "an invalid answer falls back to the player's mode";
}

TEST_F(PadSamplingTest, SavestateGuardHoldsInputUntilReleased) {
    // The guard measures its age with the host clock, so the test can step past its time limits
    // without waiting.
    FakeClock clock;
    gamepad_player(0, 1);
    const int a = attach();
    refresh_player_devices();
    button(a, SDL_CONTROLLER_BUTTON_A, 1);
    frame_arm_input_guard();
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "a held Cross is not seen";
    // The clock counts microseconds, so this is 200 ms. The minimum time alone does not end the
    // guard; the buttons must be released as well.
    clock.now += 200 * 1000;  // past the minimum, still held
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    button(a, SDL_CONTROLLER_BUTTON_A, 0);
    sample_pad_into_sio();
    EXPECT_FALSE(host_input_guard_armed()) << "releasing everything ends the guard";
    button(a, SDL_CONTROLLER_BUTTON_A, 1);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~kCross);

    // A confirm key held past the maximum: the guard ends anyway.
    button(a, SDL_CONTROLLER_BUTTON_A, 0);
    // The guard watches the keyboard too, so a held Return keeps it armed at 200 ms.
    keys[SDL_SCANCODE_RETURN] = 1;
    frame_arm_input_guard();
    clock.now += 200 * 1000;
    sample_pad_into_sio();
    EXPECT_TRUE(host_input_guard_armed());
    // The guard is now 800 ms old, which is past its maximum. The sample that ends it already lets
    // the held keys through: 0xFFFF without 0x4000 and 0x0008 is 0xBFF7.
    clock.now += 600 * 1000;
    keys[kKeyX] = 1;
    sample_pad_into_sio();
    EXPECT_FALSE(host_input_guard_armed());
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~kCross & ~kStart) << "Return is Start";
}

TEST_F(PadSamplingTest, InputOverrideDrivesSlotZero) {
    gamepad_player(0, 1);
    refresh_player_devices();
    // The override word is active low like the pad's. On an analog pad its d-pad bits also push
    // the left stick to its ends, here right (0xFF) and up (0x00), while the right stick stays
    // centred.
    apply_input_override_to_sio(0xFFFF & ~0x0020 & ~kUp);  // Right and Up
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(Bytes(st, st + 4), (Bytes{0xFF, 0x00, 0x80, 0x80}));
    EXPECT_EQ(poll(), (Bytes{0xFF, 0x73, 0x5A, 0xCF, 0xFF, 0x80, 0x80, 0xFF, 0x00}));
    apply_input_override_to_sio(0xFFFF & ~0x0080 & ~0x0040);  // Left and Down
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(Bytes(st, st + 4), (Bytes{0x00, 0xFF, 0x80, 0x80}));

    g_players[0].source = kPlayerSourceKeyboard;
    refresh_player_devices();
    apply_input_override_to_sio(0xFFFF & ~kUp);
    // A keyboard player's pad is digital, so Up shows in the button word and no stick bytes are
    // sent.
    EXPECT_EQ(poll(), (Bytes{0xFF, 0x41, 0x5A, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // A policy is asked with the word's d-pad.
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, dpad_means_digital, 1, 1), 1);
    g_players[0].source = kPlayerSourceGamepad;
    // Cross is not a d-pad direction, so the policy answers analog and the ID returns to 0x73
    // without another refresh.
    apply_input_override_to_sio(0xFFFF & ~kCross);
    EXPECT_EQ(s_request.dpad_active, 0u);
    EXPECT_EQ(s_request.default_mode, 1u);
    EXPECT_EQ(poll()[1], 0x73);
}

TEST_F(PadSamplingTest, NetplayCaptureReadsOnlyThePlayersOwnDevice) {
    PsxNetPad pad{};
    // A null destination is refused. In the next call the player has no source, so it also returns
    // 0 but fills the pad with the neutral state.
    EXPECT_EQ(capture_pad_slot_exclusive(0, nullptr, 0), 0);
    EXPECT_EQ(capture_pad_slot_exclusive(0, &pad, 0), 0);
    EXPECT_EQ(std::memcmp(&pad, &kPsxNetPadNone, sizeof pad), 0);

    gamepad_player(0, 1);
    const int a = attach();
    refresh_player_devices();
    button(a, SDL_CONTROLLER_BUTTON_START, 1);
    axis(a, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    keys[kKeyX] = 1;  // a gamepad player's keyboard is not merged here
    ASSERT_EQ(capture_pad_slot_exclusive(0, &pad, 0), 1);
    // The held X key would have cleared the Cross bit here if the keyboard were merged, as
    // sample_pad_into_sio() does.
    EXPECT_EQ(pad.buttons, 0xFFFF & ~kStart);
    EXPECT_EQ(pad.lx, 0x80);
    EXPECT_EQ(pad.ly, 0xFF);
    EXPECT_EQ(pad.analog, 1);
    EXPECT_EQ(pad.valid, 1);
    EXPECT_EQ(netplay_sdl_start_held(0), 1);
    // An index past the four players returns 0.
    EXPECT_EQ(netplay_sdl_start_held(4), 0);

    // Capture reads the mode from g_players on each call, so no refresh is needed. Left Y at 32767
    // becomes Down (0x0040), giving 0xFFB7.
    g_players[0].pad_mode = 2;  // digital: the stick moves the d-pad, sticks centred
    ASSERT_EQ(capture_pad_slot_exclusive(0, &pad, 0), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF & ~kStart & ~0x0040);
    EXPECT_EQ(pad.ly, 0x80);
    EXPECT_EQ(pad.analog, 0);

    g_players[1].source = kPlayerSourceKeyboard;
    // Start is still held on player 1's controller, but that must not count for a keyboard player.
    EXPECT_EQ(netplay_sdl_start_held(1), 0);
    ASSERT_EQ(capture_pad_slot_exclusive(1, &pad, 1), 1);
    EXPECT_EQ(pad.analog, 0);
}

TEST_F(PadSamplingTest, GamepadHotkeyBindings) {
    EXPECT_EQ(hotkey_pad_binding_down(11), 0) << "no gamepad";
    gamepad_player(0, 1);
    const int a = attach();
    refresh_player_devices();
    // Codes from 1 up name button code - 1 and need BACK held as well, so code 11 is button 10
    // plus BACK. Code 0 is no binding.
    button(a, 10, 1);
    EXPECT_EQ(hotkey_pad_binding_down(11), 0) << "button 10 alone";
    button(a, SDL_CONTROLLER_BUTTON_BACK, 1);
    EXPECT_EQ(hotkey_pad_binding_down(11), 1);
    EXPECT_EQ(hotkey_pad_binding_down(0), 0);
    EXPECT_EQ(hotkey_pad_binding_down(1000), 0);
    EXPECT_EQ(hotkey_pad_binding_down(26), 0) << "buttons 21..25 never occur under SDL2";
    axis(a, 0, 20000);
    // Axis codes are 100 + 2 * axis, plus 1 for the positive direction: axis 0 pushed positive is
    // 101, axis 3 pushed negative is 106. Code 112 would be axis 6, while SDL's controller axes
    // end at 5.
    EXPECT_EQ(hotkey_pad_binding_down(101), 1);
    EXPECT_EQ(hotkey_pad_binding_down(100), 0);
    axis(a, 3, -20000);
    EXPECT_EQ(hotkey_pad_binding_down(106), 1);
    EXPECT_EQ(hotkey_pad_binding_down(107), 0);
    EXPECT_EQ(hotkey_pad_binding_down(112), 0);
    // Chords: every named button, BACK not required.
    EXPECT_EQ(hotkey_pad_binding_down(1000 + 0x50), 0);
    button(a, SDL_CONTROLLER_BUTTON_START, 1);
    // Above 1000 the rest is a mask with one bit per button. 0x50 has bits 4 and 6 set, which are
    // BACK and START, so letting go of either one ends the chord.
    EXPECT_EQ(hotkey_pad_binding_down(1000 + 0x50), 1);
    button(a, SDL_CONTROLLER_BUTTON_BACK, 0);
    EXPECT_EQ(hotkey_pad_binding_down(1000 + 0x50), 0);
    EXPECT_EQ(hotkey_pad_binding_down(101), 0) << "axis codes need BACK";
    EXPECT_EQ(hotkey_pad_binding_down(1000 + (1 << 27)), 0) << "a chord naming no button never fires";
}

TEST_F(PadSamplingTest, DeveloperInputLetsPlayerOneListenToEveryGamepad) {
    // In this mode the sampler reads every attached gamepad itself, so the controllers attached
    // below work without another refresh.
    dev_any_input_set(1);
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_connected(0), 1) << "player 1 is plugged in without a source of its own";
    EXPECT_EQ(sio_get_pad_connected(1), 0);
    const int a = attach();
    const int b = attach();
    button(a, SDL_CONTROLLER_BUTTON_A, 1);
    button(b, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    axis(b, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    sample_pad_into_sio();
    // Buttons from both pads are merged into one word: Cross from a and Up from b give 0xBFEF.
    // Left X comes from b, the one pad with that stick moved.
    EXPECT_EQ(poll(), (Bytes{0xFF, 0x73, 0x5A, 0xEF, 0xBF, 0x80, 0x80, 0x00, 0x80}));
    axis(a, SDL_CONTROLLER_AXIS_LEFTX, 32767);   // both off-centre: the last in SDL's order wins
    axis(a, SDL_CONTROLLER_AXIS_RIGHTY, 32767);  // a's right stick is the only one off-centre
    sample_pad_into_sio();
    // Left X stays 0x00 because b, attached later, overrides a's 0xFF. Right Y is a's 0xFF, since
    // b's centred right stick does not replace it.
    EXPECT_EQ(poll(), (Bytes{0xFF, 0x73, 0x5A, 0xEF, 0xBF, 0x80, 0xFF, 0x00, 0x80}));

    // The every-gamepad check tells a policy about any stick.
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, dpad_means_digital, 1, 1), 1);
    sample_pad_into_sio();
    EXPECT_EQ(s_request.analog_active, 1u);
    EXPECT_EQ(s_request.dpad_active, 1u);
    // Stick and d-pad are both active, and this policy looks at the d-pad alone, so it answers
    // digital.
    EXPECT_EQ(poll()[1], 0x41);
    dev_any_input_set(0);
}

// Rumble the virtual controller was sent; `refuse` makes it fail.
struct RumbleLog {
    std::vector<std::pair<int, int>> sent;
    bool refuse = false;
};
// Global because SDL takes the rumble callback as a plain function pointer, so the lambda below
// cannot capture a local log.
RumbleLog s_rumble;

TEST_F(PadSamplingTest, RumbleFollowsThePortsMotors) {
    s_rumble = RumbleLog{};
    // Built by hand instead of through attach(), because the rumble callback can only be supplied
    // in a full description. Adding the handle to joys lets TearDown remove the device as usual.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.Rumble = [](void *, Uint16 low, Uint16 high) {
        s_rumble.sent.emplace_back(low, high);
        // SDL_SetError() returns -1, SDL's failure value, and its text is what the error message
        // at the end quotes.
        return s_rumble.refuse ? SDL_SetError("no motors") : 0;
    };
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    joys.push_back(SDL_JoystickOpen(index));
    gamepad_player(0, 1);
    refresh_player_devices();
    ASSERT_NE(g_player_devices[0].gamepad, nullptr);

    // The game maps the motors, then drives them with its polls.
    sio_test::transaction({0x01, 0x43, 0x00, 0x01, 0x00});
    // Inside configuration mode, 0x4D assigns the first motor byte of a poll to the small motor
    // (0x00) and the second to the large one (0x01). The 0x43 that follows leaves the mode again.
    sio_test::transaction({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    sio_test::transaction({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    sio_test::transaction({0x01, 0x42, 0x00, 0x01, 0xC0});
    update_controller_rumble();
    ASSERT_EQ(s_rumble.sent.size(), 1u);
    // Multiplying by 257 stretches a byte over 16 bits: 0xC0 becomes 0xC0C0, and 0xFF would become
    // 0xFFFF. The large motor drives SDL's low-frequency side; the small one is on or off, so it
    // is sent as 0xFFFF.
    EXPECT_EQ(s_rumble.sent[0], std::make_pair(0xC0 * 257, 0xFFFF));
    sio_test::transaction({0x01, 0x42, 0x00, 0x00, 0x00});
    update_controller_rumble();
    update_controller_rumble();
    ASSERT_EQ(s_rumble.sent.size(), 2u) << "one stop, then nothing until the motors start again";
    EXPECT_EQ(s_rumble.sent[1], std::make_pair(0, 0));

    // A refusal is reported once per device.
    s_rumble.refuse = true;
    testing::internal::CaptureStderr();
    sio_test::transaction({0x01, 0x42, 0x00, 0x00, 0x40});
    update_controller_rumble();
    // A different strength makes this a new request, which is refused as well. Comparing the whole
    // captured text shows that it adds no second message.
    sio_test::transaction({0x01, 0x42, 0x00, 0x00, 0x80});
    update_controller_rumble();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "psxtovrel runtime: controller for slot 1 rejected rumble: no motors\n");
}

}  // namespace
