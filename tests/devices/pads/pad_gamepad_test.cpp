// Pad words from an SDL virtual game controller standing in for a real pad.
#include <gtest/gtest.h>

#include <SDL.h>

#include "devices/pads/pad_gamepad.h"
#include "tests/support/temp_dir.h"

namespace {

class PadGamepadTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // Loads the defaults into the global controller_map, which the tests below rely on.
        load_input_config(dir());
        // Button numbers run from 0 to DPAD_RIGHT, hence the + 1 in the count. The result is a
        // device index, or negative on failure.
        index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                          SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        ASSERT_TRUE(SDL_IsGameController(index));
        pad = SDL_GameControllerOpen(index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        joy = SDL_GameControllerGetJoystick(pad);
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT has ended SetUp early, so it checks what was really
        // opened. The pad is closed before its device is detached, and both before SDL's subsystem
        // is shut down.
        if (pad) SDL_GameControllerClose(pad);
        if (index >= 0) SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        TempDirTest::TearDown();
    }
    void button(int b, int down) {
        // Setting the virtual button is not enough: the update makes SDL take the new state in
        // before the pad is read.
        SDL_JoystickSetVirtualButton(joy, b, down);
        SDL_GameControllerUpdate();
    }
    void axis(int a, int v) {
        SDL_JoystickSetVirtualAxis(joy, a, static_cast<Sint16>(v));
        SDL_GameControllerUpdate();
    }
    // These starting values mean "not opened yet" to TearDown.
    int index = -1;
    SDL_GameController *pad = nullptr;
    SDL_Joystick *joy = nullptr;
};

TEST_F(PadGamepadTest, ButtonsSticksAndModes) {
    // A pressed button is a 0 bit, so a missing pad reads as 0xFFFF, nothing held.
    EXPECT_EQ(controller_pad_buttons(controller_map, nullptr, true, 0), 0xFFFF);
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, true, 0), 0xFFFF);
    button(SDL_CONTROLLER_BUTTON_A, 1);
    button(SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    // A clears 0x4000 and d-pad up clears 0x0010, which leaves 0xBFEF.
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, true, 0), 0xFFFF & ~0x4000 & ~0x0010);
    button(SDL_CONTROLLER_BUTTON_A, 0);
    button(SDL_CONTROLLER_BUTTON_DPAD_UP, 0);

    // Left stick up: the d-pad in digital mode only; triggers count in both.
    axis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, true, 0), 0xFFFF);
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, false, 0), 0xFFFF & ~0x0010);
    // The last argument is the deadzone: a deflection of 20000 stays below 25000 and does not
    // count.
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, false, 25000), 0xFFFF);  // inside its deadzone
    axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, true, 0), 0xFFFF & ~0x0200);
}

TEST_F(PadGamepadTest, SticksAnalogOrBuiltFromDirections) {
    uint8_t st[4];
    controller_pad_sticks(controller_map, nullptr, 0, st);
    EXPECT_EQ(st[0], 0x80);
    // The bytes are left x, left y, right x and right y. Full range maps to 0x00 through 0xFF with
    // 0x80 at rest, so only the two moved axes leave the centre.
    axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    controller_pad_sticks(controller_map, pad, 0, st);
    EXPECT_EQ(st[0], 0xFF);
    EXPECT_EQ(st[1], 0x80);
    EXPECT_EQ(st[2], 0x80);
    EXPECT_EQ(st[3], 0x00);

    // Left stick remapped to the face buttons: built from directions.
    PsxControllerMap map = controller_map;
    // Changes a copy, so the global map keeps its defaults.
    map[kMapLsLeft].sources = {{kPadSourceButton, SDL_CONTROLLER_BUTTON_X}};
    map[kMapLsRight].sources = {{kPadSourceButton, SDL_CONTROLLER_BUTTON_B}};
    button(SDL_CONTROLLER_BUTTON_X, 1);
    // The left x axis is still at 32767 from above. Reading 0x00 here shows that the remapped
    // stick follows the buttons and no longer the axis.
    controller_pad_sticks(map, pad, 0, st);
    EXPECT_EQ(st[0], 0x00);
    button(SDL_CONTROLLER_BUTTON_B, 1);  // right beats left
    controller_pad_sticks(map, pad, 0, st);
    EXPECT_EQ(st[0], 0xFF);
    // Neither vertical direction is held, so y stays centred.
    EXPECT_EQ(st[1], 0x80);
}

}  // namespace
