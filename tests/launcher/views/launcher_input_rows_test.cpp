// The per-row input settings: sources, pad modes (each row its own), the
// button count by pad mode, deadzone, mouse and gyro.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/views/launcher_input_rows.h"

namespace psx_test {
namespace {

// Both flags are on so that pad modes can be changed; a test that wants them locked turns
// analog_allowed off again. All other fields start at zero.
std::unique_ptr<LauncherModel> psx_model() {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->pad_modes_offered = m->analog_allowed = true;
    return m;
}

// A row cycles none, keyboard, gamepad and back to none, and the cycling sets the pad mode along
// with the source.
TEST(LauncherInputRowsTest, SourcesAndTheirLabels) {
    auto m = psx_model();
    EXPECT_EQ(launcher_model_cycle_player_src(m.get(), 2), 1);
    EXPECT_EQ(m->settings.pad_mode[2], 2);  // a keyboard row is digital
    EXPECT_EQ(launcher_model_cycle_player_src(m.get(), 2), 2);
    EXPECT_EQ(m->settings.pad_mode[2], 1);  // a gamepad row analog
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "Gamepad");
    EXPECT_EQ(launcher_model_cycle_player_src(m.get(), 2), 0);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "None");

    // With no name the label is the plain "Gamepad". The generic name "Gamepad" gives way to the
    // GUID, which tells two such pads apart, and a real name is shown as it is.
    struct Case {
        const char *name, *guid, *label;
    } cases[] = {
        {nullptr, nullptr, "Gamepad"},
        {"Gamepad", "03000000de280000ff11000001000000", "03000000de280000ff11000001000000"},
        {"Arcade Stick", "0300", "Arcade Stick"},
    };
    for (const Case &c : cases) {
        launcher_model_set_source(m.get(), 9, 5, 42, c.name, c.guid);  // row 7, kind capped at 2
        EXPECT_EQ(m->settings.source[7], 2);
        EXPECT_EQ(m->pad_instance[7], 42);
        EXPECT_STREQ(launcher_model_player_src_label(m.get(), 7), c.label);
    }
    // Texts that are too long are cut and stay terminated: 100 letters become 63, and 60 become
    // 39.
    launcher_model_set_source(m.get(), 7, 2, 1, std::string(100, 'n').c_str(), std::string(60, 'g').c_str());
    EXPECT_EQ(strlen(m->pad_name[7]), 63u);
    EXPECT_EQ(strlen(m->settings.pad_guid[7]), 39u);
    launcher_model_set_source(m.get(), 7, 1, 5, "x", "y");  // the keyboard clears the pad
    EXPECT_EQ(m->pad_instance[7], 0);
    EXPECT_STREQ(m->settings.pad_guid[7], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 7), "Keyboard");
    // A negative kind is raised to 0. With 5 lowered to 2 above, a stored source stays within 0 to
    // 2.
    launcher_model_set_source(m.get(), 7, -1, 5, "x", "y");
    EXPECT_EQ(m->settings.source[7], 0);

    // Player 1 on keyboard and mouse.
    launcher_model_set_mouse_source(m.get(), 1);  // not offered
    EXPECT_EQ(m->settings.mouse_enabled, 0);
    m->mouse_offered = true;
    // Player 1 starts on a gamepad here so that the mouse source can be seen to move the row to
    // the keyboard and drop the pad's GUID.
    launcher_model_set_source(m.get(), 0, 2, 3, "Pad", "abc");
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.source[0], 1);
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
}

// On a PlayStation row the mode is clamped to 1 or 2, so 9 becomes 2 and -4 becomes 1. The row is
// clamped as well, which turns 12 into 7. Row 7 has no source and still takes a mode.
TEST(LauncherInputRowsTest, EachRowKeepsItsOwnPadMode) {
    auto m = psx_model();
    for (int row = 0; row < 4; row++) m->settings.source[row] = 2;
    launcher_model_set_pad_mode(m.get(), 1, 2);
    launcher_model_set_pad_mode(m.get(), 2, 1);
    launcher_model_set_pad_mode(m.get(), 3, 9);
    launcher_model_set_pad_mode(m.get(), 12, -4);  // row 7
    EXPECT_EQ(m->settings.pad_mode[1], 2);
    EXPECT_EQ(m->settings.pad_mode[2], 1);
    EXPECT_EQ(m->settings.pad_mode[3], 2);
    EXPECT_EQ(m->settings.pad_mode[7], 1);

    m->settings.source[5] = 1;  // a keyboard row takes digital only
    m->settings.pad_mode[5] = 2;
    // Asking a keyboard row for analog is ignored, and mode 2 stays.
    launcher_model_set_pad_mode(m.get(), 5, 1);
    EXPECT_EQ(m->settings.pad_mode[5], 2);

    m->analog_allowed = false;  // locked: nothing changes
    launcher_model_set_pad_mode(m.get(), 1, 1);
    EXPECT_EQ(m->settings.pad_mode[1], 2);

    // A profile list accepts its own ids only, and sets the row's button count.
    m = psx_model();
    m->profile = &kSystemProfileGenesis;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 1), 8);  // mode 0: 3-Button
    launcher_model_set_pad_mode(m.get(), 1, 1);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 1), 12);
    // Mode 2 is not in this profile's list. It is refused and mode 1 stays, where a PlayStation
    // row would clamp a value out of range.
    launcher_model_set_pad_mode(m.get(), 1, 2);
    EXPECT_EQ(m->settings.pad_mode[1], 1);
    // Stored directly, because the setter would refuse an id outside the list.
    m->settings.pad_mode[0] = 7;  // no list entry: the profile's count
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 12);
    m->profile = nullptr;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 12);
    // Mode 7 is still stored, yet the count is 24: this profile's count does not come from a mode
    // list.
    m->profile = &kSystemProfilePsx;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 24);
}

// Values out of range are clamped, while settings that are not offered and buttons that do not
// exist are left alone.
TEST(LauncherInputRowsTest, DeadzoneMouseAndGyroClamps) {
    auto m = psx_model();
    launcher_model_deadzone_delta(m.get(), 3, 150);
    EXPECT_EQ(m->settings.deadzone[3], 100);
    // Starting from the clamped 100 gives 95. Had the sum been stored unclamped, this step would
    // end above 95.
    launcher_model_deadzone_delta(m.get(), 3, -5);
    EXPECT_EQ(m->settings.deadzone[3], 95);
    EXPECT_FLOAT_EQ(launcher_model_set_mouse_sensitivity(m.get(), 2.0f), 0.5f);
    // NaN compares false with every number, so a plain range check can let it through. It must end
    // at the lower limit.
    EXPECT_FLOAT_EQ(launcher_model_set_mouse_sensitivity(m.get(), NAN), 0.01f);
    // Any negative bind is stored as -1.
    launcher_model_set_mouse_bind(m.get(), 2, -7);
    launcher_model_set_mouse_bind(m.get(), 3, 5);  // no fourth button
    EXPECT_EQ(m->settings.mouse_bind[2], -1);
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f);  // not offered
    m->gyro_offered = true;
    // The same call had no effect before gyro_offered was set; now 9 is clamped to 4.
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
    launcher_model_toggle_mouse_invert_y(m.get());
    EXPECT_EQ(m->settings.mouse_invert_y, 1);
}

}  // namespace
}  // namespace psx_test
