// Settings device strings and the developer input switch.
#include <gtest/gtest.h>

#include "devices/pads/pad_player.h"

namespace {

// Device strings are compared after trimming blanks and ignoring case. Null or blank text gives no
// source, and a 32-digit hexadecimal id counts as a gamepad.
TEST(PadPlayer, SourceFromDeviceString) {
    using PSXTovrelV4::launcher_source_from_device;
    EXPECT_EQ(launcher_source_from_device(nullptr), kPlayerSourceNone);
    EXPECT_EQ(launcher_source_from_device("  "), kPlayerSourceNone);
    EXPECT_EQ(launcher_source_from_device(" NONE "), kPlayerSourceNone);
    EXPECT_EQ(launcher_source_from_device("Keyboard\n"), kPlayerSourceKeyboard);
    EXPECT_EQ(launcher_source_from_device("030000005e0400008e02000010010000"), kPlayerSourceGamepad);
    EXPECT_EQ(launcher_source_from_device("gamepad"), kPlayerSourceGamepad);
}

TEST(PadPlayer, DevInputValues) {
    for (const char *on : {"1", "true", " YES ", "On"}) EXPECT_EQ(dev_input_value_enabled(on), 1) << on;
    // Being nonempty or nonzero is not enough: "2" and "enabled" stay off because the value must
    // match an accepted word.
    for (const char *off : {"", "0", "off", "enabled", "2"}) EXPECT_EQ(dev_input_value_enabled(off), 0) << off;
    EXPECT_EQ(dev_input_value_enabled(nullptr), 0);
}

}  // namespace
